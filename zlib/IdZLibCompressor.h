#pragma once

// Body decoding (and encoding) on zlib, for the HTTP client's Compressor setting: gzip, and
// "deflate" both as browsers meet it, zlib-wrapped and raw.
//
// The Decode operations work in place on the body stream, from its position (where the
// response's body starts) to its end, and leave the decoded body there instead. Memory is
// a fixed buffer plus the decoded output itself: a first pass checks the data and counts
// the output, the compressed bytes are then moved behind the room the output needs, and the
// second pass writes the output into that room. A body that does not decode raises
// EIdZLibError and leaves the stream as it was.
//
// The HTTP client decodes through NewContentDecoder instead: the body passes through the
// inflater on its way to the caller's stream, which is only written forward. Memory is the
// inflater's buffers, whatever the size of the body.

#include <cstdint>
#include <memory>

#include "core/IdException.h"
#include "http/IdZLibCompressorBase.h"

namespace brondle {

BRONDLE_EXCEPTION_CLASS(EIdZLibError, EIdException);

class TIdZLibCompressor : public TIdZLibCompressorBase {
 public:
  explicit TIdZLibCompressor(TComponent* AOwner = nullptr) : TIdZLibCompressorBase(AOwner) {}

  // Raw deflate data (no header) of AInStream from its position, appended to AOutStream.
  void DeflateStream(TStream& AInStream, TStream& AOutStream, int ALevel) override;
  // In place: the zlib stream from the position of AStream becomes the bytes it encodes.
  void InflateStream(TStream& AStream, int AOutputSize) override;
  // A zlib stream (RFC 1950) of AInStream from its position, appended to AOutStream.
  void CompressStream(TStream& AInStream, TStream& AOutStream, int ALevel) override;
  // Decodes a zlib stream from AInStream's position, appended to AOutStream.
  void DecompressStream(TStream& AInStream, TStream& AOutStream) override;
  // In place: a zlib stream or raw deflate data, told apart by the zlib header.
  void DecodeDeflate(TStream& AStream, int AOutputSize) override;
  // A gzip member (RFC 1952) of AInStream from its position, appended to AOutStream.
  void CompressGZipStream(TStream& AInStream, TStream& AOutStream, int ALevel) override;
  // Decodes gzip members from AInStream's position, appended to AOutStream.
  void DecompressGZipStream(TStream& AInStream, TStream& AOutStream) override;
  // In place: one or more gzip members.
  void DecodeGzip(TStream& AStream, int AOutputSize) override;
  // Inflates as the coded bytes come; "deflate" is told apart as DecodeDeflate does it.
  std::unique_ptr<TIdContentDecoder> NewContentDecoder(TIdContentCoding ACoding, TStream& ATarget) override;
};

}  // namespace brondle
