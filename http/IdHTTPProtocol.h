#pragma once

// The per-request worker of the HTTP client and the gate before the wire. The worker owns
// one request record and the response record that answers it (http/IdHTTPRecords.h), writes
// the request and reads its answer on the connection it is handed; what to send and what an
// answer means is decided by the request cycle in http/IdHTTP.h, which calls the worker and
// is never called by it.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/IdHTTPLimits.h"
#include "http/IdHTTPRecords.h"
#include "platform/Object.h"

namespace brondle {

class TIdComponent;
class TIdIOHandler;
class TIdZLibCompressorBase;
class TStream;
class TStringList;

// The request head as it goes on the wire: the request line (none when ARequestLine is
// empty), one line per header with the continuation lines of a folded header joined to it,
// and the empty line, each ending in CR LF. This is the one gate before the wire: it raises
// EIdMalformedRequest when the request line or a header holds CR, LF or NUL, when the
// request target holds a blank or a control byte, or when a header name is not a token.
std::string ComposeRequestHead(const std::string& ARequestLine, const TStringList& AHeaderLines);

// Header lines the cycle sets on a request head after the request's own, in order: each
// replaces the line of its name or is added; an empty value removes the line of that name.
using TIdHeaderEdits = std::vector<std::pair<std::string, std::string>>;

// What reading a body works with: the connection, the component whose status and work
// events report it, the decoder of compressed bodies (none: bodies stay as they came), and
// the bounds on chunk-size lines and the trailer.
struct TIdBodyReadContext {
  TIdIOHandler& IO;
  TIdComponent& Work;
  TIdZLibCompressorBase* Compressor = nullptr;
  TIdHTTPLimits Limits{};
};

// Where the worker's exchange stands. The worker moves it on as it writes a request and reads
// the answer; the cycle ends it with its verdict on the connection, and starts the next once
// it has chosen the connection for the next request.
enum class TIdExchangePhase : uint8_t {
  Idle,      // no answer to go by: none read yet, or the next request is on its way
  HeadSent,  // the request head is on the wire; no head of an answer read since
  HeadRead,  // an answer's head is read; its body, if it carries one, is still on the wire
  BodyRead,  // the answer is read to its end
  Kept,      // the cycle's verdict: the connection stays open for the next request
};

class TIdHTTPProtocol : public TObject {
 public:
  TIdHTTPProtocol();
  ~TIdHTTPProtocol() override;
  TIdHTTPProtocol(const TIdHTTPProtocol&) = delete;
  TIdHTTPProtocol& operator=(const TIdHTTPProtocol&) = delete;

  TIdHTTPRequest& Request() { return *FRequest; }
  TIdHTTPResponse& Response() { return *FResponse; }

  // Builds the request's header lines, applies AEdits, and sends request line, header lines
  // and the empty line to AIO as one write; a head the gate refuses sends nothing.
  void WriteRequestHead(TIdIOHandler& AIO, TIdHTTPProtocolVersion AVersion, const TIdHeaderEdits& AEdits = {});
  // Sends the request's BodySource whole, for mkPost and mkPut.
  void WriteRequestBody(TIdIOHandler& AIO);
  // Reads the status line, then the header lines (ReadResponseHeaders), within ALimits.
  void ReadResponseHead(TIdIOHandler& AIO, const TIdHTTPLimits& ALimits);
  // Checks the response's StatusLine and takes its parts, then reads header lines up to the
  // empty line and lets the response parse them. A head is whole or it is refused: a status
  // line out of the grammar, an HTTP major version other than 1, and a peer that closes or
  // falls silent before the empty line raise, and nothing of the head is left to pass for a
  // body. A peer that closes before the first byte of an answer raises
  // EIdConnClosedGracefully as before; the other faults raise EIdMalformedResponse (a
  // silence, EIdReadTimeout). Every line is bounded by ALimits.MaxLineLength (the handler
  // raises past it), the head by MaxHeadBytes and MaxHeaderLines.
  void ReadResponseHeaders(TIdIOHandler& AIO, const TIdHTTPLimits& ALimits);
  // Reads the response's body by its framing into its BodyStream at the stream's position
  // (no stream: the body is not read). With a compressor in AContext, a gzip or deflate body
  // is decoded on its way there: the stream is only written forward and need not seek.
  void ReadBody(const TIdBodyReadContext& AContext);
  // The same into AStream in place of the BodyStream.
  void ReadBody(TStream& AStream, const TIdBodyReadContext& AContext);
  // Reads the response's body and drops it undecoded.
  void DiscardBody(const TIdBodyReadContext& AContext);
  // Reads the response's body as an error body, decoded like any other, and answers its
  // first AContext.Limits.MaxErrorBodyBytes bytes; the rest is read and dropped.
  std::string ReadErrorBody(const TIdBodyReadContext& AContext);
  // True once the answer whose head was read last has been read to its end: its body was
  // read whole, or it carries none. Until then the connection holds unread bytes of it.
  bool AnswerReadToEnd();

  TIdExchangePhase Phase() const { return FPhase; }
  // The cycle has chosen the connection for its next request: what the last answer said of
  // the connection is spent, and nothing is known of the next one (Idle).
  void StartExchange() { FPhase = TIdExchangePhase::Idle; }
  // The cycle's verdict on the answer it is done with: its connection stays open for the
  // next request (Kept), or not (Idle).
  void EndExchange(bool AKeepConnection);

 private:
  std::unique_ptr<TIdHTTPRequest> FRequest;
  std::unique_ptr<TIdHTTPResponse> FResponse;
  TIdExchangePhase FPhase = TIdExchangePhase::Idle;
};

}  // namespace brondle
