#pragma once

// The decoding hook of the HTTP client's Compressor setting. The library has no inflater of
// its own: a subclass supplies InflateStream (and the other abstract operations), and the
// base class peels the gzip or deflate framing off so that InflateStream sees a zlib stream.
// The client decodes a body through NewContentDecoder, a stage between the body reader and
// the caller's stream.

#include <memory>

#include "core/IdComponent.h"
#include "http/IdContentDecoder.h"

namespace brondle {

class TStream;

class TIdZLibCompressorBase : public TIdBaseComponent {
 public:
  explicit TIdZLibCompressorBase(TComponent* AOwner = nullptr) : TIdBaseComponent(AOwner) {}

  virtual void DeflateStream(TStream& AInStream, TStream& AOutStream, int ALevel) = 0;
  // Inflates the zlib stream that starts at the position of AStream, in place: afterwards the
  // stream holds the decoded bytes from position 0 to its end.
  virtual void InflateStream(TStream& AStream, int AOutputSize) = 0;
  virtual void CompressStream(TStream& AInStream, TStream& AOutStream, int ALevel) = 0;
  virtual void DecompressStream(TStream& AInStream, TStream& AOutStream) = 0;
  // Skips the 10-byte prefix in front of the compressed data and inflates the rest.
  virtual void DecodeDeflate(TStream& AStream, int AOutputSize);
  virtual void CompressGZipStream(TStream& AInStream, TStream& AOutStream, int ALevel) = 0;
  virtual void DecompressGZipStream(TStream& AInStream, TStream& AOutStream) = 0;
  // Turns a gzip member (RFC 1952) into a zlib stream in place and inflates it.
  virtual void DecodeGzip(TStream& AStream, int AOutputSize);
  // A decoder of ACoding whose decoded bytes go to ATarget (see TIdContentDecoder). The
  // base class's decoder holds the coded body until it ends, decodes it in place with
  // DecodeGzip or DecodeDeflate, and only then writes the result on: it serves an inflater
  // that works in place only, at the cost of the body's memory. A subclass whose inflater
  // can be fed bytes returns a decoder that holds no more than its buffers.
  virtual std::unique_ptr<TIdContentDecoder> NewContentDecoder(TIdContentCoding ACoding, TStream& ATarget);
};

}  // namespace brondle
