#include "zlib/IdZLibCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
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

// Hands every decoded block to ASink. The input is read through ARead (a count of at most
// kBlock, 0 at the end). Gzip members may follow one another; anything else after the end of
// the data is an error, as is data that ends early.
void Inflate(TFormat AFormat, const std::function<size_t(uint8_t*, size_t)>& ARead,
             const std::function<void(const uint8_t*, size_t)>& ASink) {
  z_stream zs{};
  int rc = inflateInit2(&zs, WindowBitsOf(AFormat));
  if (rc != Z_OK) Fail("Cannot start decoding", zs, rc);
  std::vector<uint8_t> in(kBlock), out(kBlock);
  bool ended = false;
  bool outputFull = false;  // inflate may hold more output for the same input
  try {
    for (;;) {
      if (zs.avail_in == 0 && !outputFull) {
        zs.avail_in = static_cast<uInt>(ARead(in.data(), in.size()));
        zs.next_in = in.data();
        if (zs.avail_in == 0) break;
      }
      if (ended) {
        // Another gzip member, or nothing at all.
        if (AFormat != TFormat::Gzip) EIdZLibError::ThrowNew("Invalid compressed data: data after the end");
        rc = inflateReset(&zs);
        ended = false;
      }
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Fail("Invalid compressed data", zs, rc);
      const size_t produced = out.size() - zs.avail_out;
      outputFull = zs.avail_out == 0;
      if (produced > 0) ASink(out.data(), produced);
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc == Z_BUF_ERROR && produced == 0 && zs.avail_in != 0) {
        Fail("Invalid compressed data", zs, rc);
      }
    }
    if (!ended) EIdZLibError::ThrowNew("Invalid compressed data: the data ends early");
  } catch (...) {
    inflateEnd(&zs);
    throw;
  }
  inflateEnd(&zs);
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
bool StartsWithZlibHeader(TStream& AStream) {
  const int64_t at = AStream.Position();
  uint8_t head[2] = {0, 0};
  const int64_t n = AStream.Read(head, 2);
  AStream.SetPosition(at);
  return n == 2 && (head[0] & 0x0F) == Z_DEFLATED && (head[0] >> 4) <= 7 && ((head[0] << 8) | head[1]) % 31 == 0;
}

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

}  // namespace brondle
