#pragma once

// Reading one response body off a connection by its framing: a length, chunks, or up to the
// close. The worker (http/IdHTTPProtocol.h) uses it; it reads the response record
// (http/IdHTTPRecords.h) and knows nothing of the worker or the request cycle.

#include <cstdint>
#include <string>
#include <string_view>

#include "http/IdHTTPLimits.h"

namespace brondle {

class TIdComponent;
class TIdHTTPResponse;
class TIdIOHandler;
class TStream;

// The size a chunk-size line (without its line end) gives, read by RFC 9112, 7.1: one to
// AMaxDigits hexadecimal digits, then optional blanks and extensions (";" a token, optionally
// "=" and a token or a quoted string, with blanks around the ";" and "="), and nothing else.
// Any other line, and a size past the largest 64-bit length, raises EIdMalformedResponse.
int64_t ParseChunkSize(std::string_view ALine, int32_t AMaxDigits);

class TIdHTTPBodyReader {
 public:
  // Reads from AIO within ALimits (chunk-size and trailer lines, the trailer); AWork hears
  // of the body as one work span and of each chunked body's start as a status.
  TIdHTTPBodyReader(TIdIOHandler& AIO, TIdComponent& AWork, const TIdHTTPLimits& ALimits)
      : FIO(AIO), FWork(AWork), FLimits(ALimits) {}

  // The body of AResponse as it is framed on the wire, undecoded, into AStream at its
  // position; nothing for an answer that carries no body. A body cut short raises.
  void ReadFramed(TIdHTTPResponse& AResponse, TStream& AStream);

 private:
  // Where the chunked reader stands between two steps: before a size line, inside a chunk's
  // data, before the line end after the data, in the trailer, or at the end.
  enum class TChunkState { SizeLine, Data, DataEnd, Trailer, Done };

  // A chunk-size or trailer line, within the line bound.
  std::string ReadLine();
  void ReadChunked(TStream& AStream);
  // Decodes the chunk framing of the bytes already in the input buffer, from AState on, as
  // far as they reach; answers the state at the first step they do not complete.
  TChunkState DecodeBuffered(TStream& AStream, TChunkState AState, int64_t& VLeft);
  void ReadExactly(TStream& AStream, int64_t ACount);
  void ReadUntilClose(TStream& AStream);

  TIdIOHandler& FIO;
  TIdComponent& FWork;
  const TIdHTTPLimits& FLimits;
};

}  // namespace brondle
