#include "zlib/IdZLibCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brondle {

namespace {

// The fixed buffers of one pass; all memory beyond them is the output itself.
constexpr size_t kBlock = 64 * 1024;
constexpr int kWindowBits = 15;
constexpr int kGzipWindowBits = kWindowBits + 16;
constexpr int kMemLevel = 8;

enum class TFormat { Zlib, Raw, Gzip };

int WindowBitsOf(TFormat AFormat) {
  switch (AFormat) {
    case TFormat::Zlib: return kWindowBits;
    case TFormat::Raw: return -kWindowBits;
    case TFormat::Gzip: return kGzipWindowBits;
  }
  return kWindowBits;
}

[[noreturn]] void Fail(const char* AWhat, const z_stream& AStream, int ACode) {
  std::string reason = AStream.msg ? AStream.msg : zError(ACode);
  EIdZLibError::ThrowNew(std::string(AWhat) + ": " + reason);
}

// Inflates coded data fed in pieces of any size, handing every decoded block to the sink as
// it comes. Gzip members may follow one another; anything else after the end of the data is
// an error, as is data that ends early (End).
class TInflater {
 public:
  using TSink = std::function<void(const uint8_t*, size_t)>;

  TInflater(TFormat AFormat, TSink ASink) : FFormat(AFormat), FSink(std::move(ASink)), FOut(kBlock) {
    const int rc = inflateInit2(&FZ, WindowBitsOf(AFormat));
    if (rc != Z_OK) Fail("Cannot start decoding", FZ, rc);
  }
  ~TInflater() { inflateEnd(&FZ); }
  // zlib's state points back at the z_stream it lives in.
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  void Feed(const uint8_t* AData, size_t ACount) {
    while (ACount > 0) {
      const size_t piece = std::min(ACount, kMaxFeed);
      FZ.next_in = const_cast<Bytef*>(AData);
      FZ.avail_in = static_cast<uInt>(piece);
      // Also while inflate holds output it had no room for: it comes before any new input.
      while (FZ.avail_in > 0 || FOutputFull) Step();
      AData += piece;
      ACount -= piece;
    }
  }

  void End() {
    if (!FEnded) EIdZLibError::ThrowNew("Invalid compressed data: the data ends early");
  }

 private:
  // zlib counts its input in 32 bits.
  static constexpr size_t kMaxFeed = size_t{1} << 30;

  void Step() {
    if (FEnded) {
      // Another gzip member, or nothing at all.
      if (FFormat != TFormat::Gzip) EIdZLibError::ThrowNew("Invalid compressed data: data after the end");
      inflateReset(&FZ);
      FEnded = false;
    }
    FZ.next_out = FOut.data();
    FZ.avail_out = static_cast<uInt>(FOut.size());
    const int rc = inflate(&FZ, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Fail("Invalid compressed data", FZ, rc);
    const size_t produced = FOut.size() - FZ.avail_out;
    // At the end of the data inflate has handed out everything, even when the last block
    // filled the buffer exactly.
    FOutputFull = FZ.avail_out == 0 && rc != Z_STREAM_END;
    if (produced > 0) FSink(FOut.data(), produced);
    if (rc == Z_STREAM_END) {
      FEnded = true;
    } else if (rc == Z_BUF_ERROR && produced == 0 && FZ.avail_in != 0) {
      Fail("Invalid compressed data", FZ, rc);
    }
  }

  TFormat FFormat;
  TSink FSink;
  z_stream FZ{};
  std::vector<uint8_t> FOut;
  bool FEnded = false;
  bool FOutputFull = false;
};

// Hands every decoded block to ASink; the input is read through ARead (a count of at most
// kBlock, 0 at the end).
void Inflate(TFormat AFormat, const std::function<size_t(uint8_t*, size_t)>& ARead,
             const std::function<void(const uint8_t*, size_t)>& ASink) {
  TInflater inflater(AFormat, ASink);
  std::vector<uint8_t> in(kBlock);
  for (size_t n = ARead(in.data(), in.size()); n > 0; n = ARead(in.data(), in.size())) inflater.Feed(in.data(), n);
  inflater.End();
}

void Deflate(TFormat AFormat, int ALevel, TStream& AIn, TStream& AOut) {
  z_stream zs{};
  int rc = deflateInit2(&zs, ALevel, Z_DEFLATED, WindowBitsOf(AFormat), kMemLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) Fail("Cannot start encoding", zs, rc);
  std::vector<uint8_t> in(kBlock), out(kBlock);
  try {
    int flush = Z_NO_FLUSH;
    do {
      if (zs.avail_in == 0 && flush == Z_NO_FLUSH) {
        zs.avail_in = static_cast<uInt>(AIn.Read(in.data(), static_cast<int64_t>(in.size())));
        zs.next_in = in.data();
        if (zs.avail_in == 0) flush = Z_FINISH;
      }
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) Fail("Encoding failed", zs, rc);
      AOut.WriteBuffer(out.data(), static_cast<int64_t>(out.size() - zs.avail_out));
    } while (rc != Z_STREAM_END);
  } catch (...) {
    deflateEnd(&zs);
    throw;
  }
  deflateEnd(&zs);
}

std::function<size_t(uint8_t*, size_t)> ReaderOf(TStream& AStream) {
  return [&AStream](uint8_t* ABuffer, size_t ACount) {
    return static_cast<size_t>(AStream.Read(ABuffer, static_cast<int64_t>(ACount)));
  };
}

void InflateTo(TFormat AFormat, TStream& AIn, TStream& AOut) {
  Inflate(AFormat, ReaderOf(AIn),
          [&AOut](const uint8_t* AData, size_t ACount) { AOut.WriteBuffer(AData, static_cast<int64_t>(ACount)); });
}

// Copies ACount bytes from AFrom to ATo (ATo > AFrom) within one stream, back to front, so
// bytes not yet copied are never overwritten.
void MoveUp(TStream& AStream, int64_t AFrom, int64_t ATo, int64_t ACount) {
  std::vector<uint8_t> buffer(kBlock);
  int64_t left = ACount;
  while (left > 0) {
    const int64_t k = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
    left -= k;
    AStream.SetPosition(AFrom + left);
    AStream.ReadBuffer(buffer.data(), k);
    AStream.SetPosition(ATo + left);
    AStream.WriteBuffer(buffer.data(), k);
  }
}

// Decodes the stream from its position to its end in place (see the header).
void InflateInPlace(TFormat AFormat, TStream& AStream) {
  const int64_t start = AStream.Position();
  const int64_t packed = AStream.Size() - start;

  // Pass 1: the data must decode, and the output needs this much room.
  int64_t unpacked = 0;
  Inflate(AFormat, ReaderOf(AStream),
          [&unpacked](const uint8_t*, size_t ACount) { unpacked += static_cast<int64_t>(ACount); });

  // Pass 2: the compressed bytes move behind the output's room; the output, written from
  // the start, never reaches the bytes still to be read.
  MoveUp(AStream, start, start + unpacked, packed);
  int64_t readAt = start + unpacked;
  const int64_t end = readAt + packed;
  int64_t writeAt = start;
  Inflate(
      AFormat,
      [&](uint8_t* ABuffer, size_t ACount) {
        const int64_t k = std::min<int64_t>(static_cast<int64_t>(ACount), end - readAt);
        if (k <= 0) return size_t{0};
        AStream.SetPosition(readAt);
        AStream.ReadBuffer(ABuffer, k);
        readAt += k;
        return static_cast<size_t>(k);
      },
      [&](const uint8_t* AData, size_t ACount) {
        AStream.SetPosition(writeAt);
        AStream.WriteBuffer(AData, static_cast<int64_t>(ACount));
        writeAt += static_cast<int64_t>(ACount);
      });
  AStream.SetSize(start + unpacked);
  AStream.SetPosition(start);
}

// A zlib header: deflate with a window of at most 32 KiB, and a check value that makes the
// two bytes a multiple of 31. Raw deflate data meets this by chance only rarely.
bool IsZlibHeader(const uint8_t AHead[2]) {
  return (AHead[0] & 0x0F) == Z_DEFLATED && (AHead[0] >> 4) <= 7 && ((AHead[0] << 8) | AHead[1]) % 31 == 0;
}

bool StartsWithZlibHeader(TStream& AStream) {
  const int64_t at = AStream.Position();
  uint8_t head[2] = {0, 0};
  const int64_t n = AStream.Read(head, 2);
  AStream.SetPosition(at);
  return n == 2 && IsZlibHeader(head);
}

// Decodes the body on its way to the target. For "deflate" the first two bytes tell a zlib
// stream from raw deflate data, so they wait until both are here (or the body ends).
class TStreamingDecoder : public TIdContentDecoder {
 public:
  TStreamingDecoder(TIdContentCoding ACoding, TStream& ATarget) : TIdContentDecoder(ATarget) {
    if (ACoding == TIdContentCoding::Gzip) Start(TFormat::Gzip);
  }

 protected:
  void Decode(const uint8_t* AData, size_t ACount) override {
    if (!FInflater) {
      while (FHeadCount < 2 && ACount > 0) {
        FHead[FHeadCount++] = *AData++;
        --ACount;
      }
      if (FHeadCount < 2) return;
      Start(IsZlibHeader(FHead) ? TFormat::Zlib : TFormat::Raw);
      FInflater->Feed(FHead, FHeadCount);
    }
    FInflater->Feed(AData, ACount);
  }
  void End() override {
    if (!FInflater) {
      Start(TFormat::Raw);
      FInflater->Feed(FHead, FHeadCount);
    }
    FInflater->End();
  }

 private:
  void Start(TFormat AFormat) {
    FInflater =
        std::make_unique<TInflater>(AFormat, [this](const uint8_t* AData, size_t ACount) { Deliver(AData, ACount); });
  }

  std::unique_ptr<TInflater> FInflater;
  uint8_t FHead[2] = {0, 0};
  size_t FHeadCount = 0;
};

}  // namespace

void TIdZLibCompressor::DeflateStream(TStream& AInStream, TStream& AOutStream, int ALevel) {
  Deflate(TFormat::Raw, ALevel, AInStream, AOutStream);
}

void TIdZLibCompressor::InflateStream(TStream& AStream, int) { InflateInPlace(TFormat::Zlib, AStream); }

void TIdZLibCompressor::CompressStream(TStream& AInStream, TStream& AOutStream, int ALevel) {
  Deflate(TFormat::Zlib, ALevel, AInStream, AOutStream);
}

void TIdZLibCompressor::DecompressStream(TStream& AInStream, TStream& AOutStream) {
  InflateTo(TFormat::Zlib, AInStream, AOutStream);
}

void TIdZLibCompressor::DecodeDeflate(TStream& AStream, int) {
  InflateInPlace(StartsWithZlibHeader(AStream) ? TFormat::Zlib : TFormat::Raw, AStream);
}

void TIdZLibCompressor::CompressGZipStream(TStream& AInStream, TStream& AOutStream, int ALevel) {
  Deflate(TFormat::Gzip, ALevel, AInStream, AOutStream);
}

void TIdZLibCompressor::DecompressGZipStream(TStream& AInStream, TStream& AOutStream) {
  InflateTo(TFormat::Gzip, AInStream, AOutStream);
}

void TIdZLibCompressor::DecodeGzip(TStream& AStream, int) { InflateInPlace(TFormat::Gzip, AStream); }

std::unique_ptr<TIdContentDecoder> TIdZLibCompressor::NewContentDecoder(TIdContentCoding ACoding, TStream& ATarget) {
  return std::make_unique<TStreamingDecoder>(ACoding, ATarget);
}

}  // namespace brondle
