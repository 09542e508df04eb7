#include "http/IdZLibCompressorBase.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/IdException.h"
#include "platform/Streams.h"

namespace brondle {

namespace {

constexpr int64_t kGzipFixedHeader = 10;  // ID1 ID2 CM FLG MTIME(4) XFL OS
constexpr int64_t kGzipTrailer = 8;       // CRC-32 and input size
constexpr int64_t kDeflatePrefix = 10;
constexpr uint8_t kFlagHeaderCrc = 2;
constexpr uint8_t kFlagExtra = 4;
constexpr uint8_t kFlagName = 8;
constexpr uint8_t kFlagComment = 16;
constexpr const char* kBadGzip = "Invalid gzip data.";

// A truncated member must fail here rather than hand the inflater a position past the end.
void Skip(TStream& AStream, int64_t ACount) {
  EIdException::ThrowWhen(AStream.Position() + ACount > AStream.Size(), kBadGzip);
  AStream.Seek(ACount, soCurrent);
}

uint8_t ReadByte(TStream& AStream) {
  uint8_t b = 0;
  EIdException::ThrowWhen(AStream.Read(&b, 1) != 1, kBadGzip);
  return b;
}

void SkipZeroTerminated(TStream& AStream) {
  while (ReadByte(AStream) != 0) {
  }
}

// Collects the coded body and decodes it in place once it has ended, for a compressor whose
// inflater knows no other way.
class TInPlaceDecoder : public TIdContentDecoder {
 public:
  TInPlaceDecoder(TIdZLibCompressorBase& ACompressor, TIdContentCoding ACoding, TStream& ATarget)
      : TIdContentDecoder(ATarget), FCompressor(ACompressor), FCoding(ACoding) {}

 protected:
  void Decode(const uint8_t* AData, size_t ACount) override { FCoded.WriteBuffer(AData, static_cast<int64_t>(ACount)); }
  void End() override {
    FCoded.SetPosition(0);
    if (FCoding == TIdContentCoding::Gzip) {
      FCompressor.DecodeGzip(FCoded, 0);
    } else {
      FCompressor.DecodeDeflate(FCoded, 0);
    }
    const std::string_view decoded = FCoded.View();
    Deliver(decoded.data(), decoded.size());
  }

 private:
  TIdZLibCompressorBase& FCompressor;
  TIdContentCoding FCoding;
  TLargeMemoryStream FCoded;
};

}  // namespace

void TIdZLibCompressorBase::DecodeDeflate(TStream& AStream, int AOutputSize) {
  AStream.Seek(kDeflatePrefix, soCurrent);
  InflateStream(AStream, AOutputSize);
}

void TIdZLibCompressorBase::DecodeGzip(TStream& AStream, int AOutputSize) {
  EIdException::ThrowWhen(AStream.Size() - AStream.Position() < kGzipFixedHeader + kGzipTrailer, kBadGzip);
  Skip(AStream, 3);
  const uint8_t flags = ReadByte(AStream);
  Skip(AStream, 6);
  if (flags & kFlagExtra) {
    const uint8_t lo = ReadByte(AStream);
    const uint8_t hi = ReadByte(AStream);
    Skip(AStream, lo | (hi << 8));
  }
  if (flags & kFlagName) SkipZeroTerminated(AStream);
  if (flags & kFlagComment) SkipZeroTerminated(AStream);
  if (flags & kFlagHeaderCrc) Skip(AStream, 2);
  EIdException::ThrowWhen(AStream.Position() + kGzipTrailer > AStream.Size(), kBadGzip);
  // The two bytes before the deflate data become a zlib header, so the inflater needs to
  // know only one format.
  static const uint8_t kZlibHeader[2] = {0x78, 0x9C};
  AStream.Seek(-2, soCurrent);
  AStream.WriteBuffer(kZlibHeader, 2);
  AStream.Seek(-2, soCurrent);
  AStream.SetSize(AStream.Size() - kGzipTrailer);
  InflateStream(AStream, AOutputSize);
}

std::unique_ptr<TIdContentDecoder> TIdZLibCompressorBase::NewContentDecoder(TIdContentCoding ACoding,
                                                                            TStream& ATarget) {
  return std::make_unique<TInPlaceDecoder>(*this, ACoding, ATarget);
}

}  // namespace brondle
