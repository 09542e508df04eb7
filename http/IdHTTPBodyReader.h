#pragma once

// Reading one response body off a connection by its framing: a length, chunks, or up to the
// close. The worker (http/IdHTTPProtocol.h) uses it; it reads the response record
// (http/IdHTTPRecords.h) and knows nothing of the worker or the request cycle.

#include <cstdint>

#include "http/IdHTTPLimits.h"

namespace brondle {

class TIdComponent;
class TIdHTTPResponse;
class TIdIOHandler;
class TStream;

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
  // A chunked body, through the chunk decoder (http/IdHTTPChunkDecoder.h).
  void ReadChunked(TStream& AStream);
  void ReadExactly(TStream& AStream, int64_t ACount);
  void ReadUntilClose(TStream& AStream);

  TIdIOHandler& FIO;
  TIdComponent& FWork;
  const TIdHTTPLimits& FLimits;
};

}  // namespace brondle
