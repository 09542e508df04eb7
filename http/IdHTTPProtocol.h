#pragma once

// The per-request worker of the HTTP client and the two records it owns: the request that
// goes on the wire and the response read back. The worker writes a request and reads its
// answer on the connection it is handed; what to send and what an answer means is decided by
// the request cycle in http/IdHTTP.h, which calls the worker and is never called by it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/IdGlobal.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPLimits.h"
#include "platform/Object.h"

namespace brondle {

class TIdComponent;
class TIdCustomHTTP;
class TIdIOHandler;
class TIdZLibCompressorBase;
class TStream;
class TStringList;

enum TIdHTTPMethod : uint8_t { mkHead, mkGet, mkPost, mkOptions, mkTrace, mkPut, mkReserved, mkConnect };

enum TIdHTTPProtocolVersion : uint8_t { pv1_0, pv1_1 };

// Where the connection of one request goes and in which form the target is written.
enum TIdHTTPRoute : uint8_t { rtDirect, rtDirectSecure, rtProxy, rtProxyTunnel };

// Status codes a caller accepts as a normal end of the cycle instead of a failure.
using TIdHTTPAcceptedCodes = std::vector<int16_t>;

// The verb at the start of the request line, with its trailing blank ("" for mkReserved).
const char* HTTPMethodVerb(TIdHTTPMethod AMethod);
// "1.0" or "1.1".
const char* HTTPVersionText(TIdHTTPProtocolVersion AVersion);

// The request head as it goes on the wire: the request line (none when ARequestLine is
// empty), one line per header with the continuation lines of a folded header joined to it,
// and the empty line, each ending in CR LF. This is the one gate before the wire: it raises
// EIdMalformedRequest when the request line or a header holds CR, LF or NUL, when the
// request target holds a blank or a control byte, or when a header name is not a token.
std::string ComposeRequestHead(const std::string& ARequestLine, const TStringList& AHeaderLines);

// The parts of a status line: "HTTP/" DIGIT "." DIGIT, one blank, three digits, then the end
// of the line or a blank and a reason phrase (which may be empty) of blanks, tabs, visible
// bytes and bytes from 0x80 up (RFC 9112, 4).
struct TIdStatusLineParts {
  int Major = 0;
  int Minor = 0;
  int32_t Code = 0;
  std::string_view Reason;
};
// The parts of ALine, or nullopt when it is not a status line by that grammar: no sign, no
// leading blank, no lower-case "http", no code of two or four digits.
std::optional<TIdStatusLineParts> ParseStatusLine(std::string_view ALine);

// Raises EIdMalformedResponse, with AWhat and the line quoted, when ALine (a header or trailer
// line as the peer sent it, without its line end) holds a CR or a NUL.
void RefuseBareCROrNul(std::string_view ALine, const char* AWhat);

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

class TIdHTTPRequest : public TIdRequestHeaderInfo {
 public:
  explicit TIdHTTPRequest(TIdCustomHTTP* AHTTP);

  TIdCustomHTTP* HTTP() const { return FHTTP; }

  // First the URL handed to the cycle, then the target written in the request line.
  std::string RequestTarget;
  TIdHTTPMethod RequestMethod = mkGet;
  TStream* BodySource = nullptr;  // not owned; sent for mkPost and mkPut
  TIdHTTPRoute Route = rtDirect;
  TIdIPVersion IPVersion = Id_IPv4;

 private:
  TIdCustomHTTP* FHTTP;
};

class TIdHTTPResponse : public TIdResponseHeaderInfo {
 public:
  explicit TIdHTTPResponse(TIdCustomHTTP* AHTTP);

  TIdCustomHTTP* HTTP() const { return FHTTP; }

  // The status code of StatusLine as it stands (-1 when it is no status line). Read from the
  // line at each call, so it never lags a line set by hand.
  int32_t StatusCode() const;
  // Whether this answer lets its connection carry another request, by what it says alone
  // (RFC 9112, 9.3): never after "close" among the connection options or after a switch to
  // another protocol (101); an HTTP/1.1 answer to an HTTP/1.1 request does otherwise; an
  // HTTP/1.0 answer, or any answer to a request sent as HTTP/1.0, only with "keep-alive".
  // Reads the record only: whether the body was read to its end is for the cycle to know.
  bool ConnectionPersists(TIdHTTPProtocolVersion ASentVersion) const;
  // False for answers that never carry a body whatever their framing headers say: 1xx, 204,
  // 304 and any answer to a HEAD request.
  bool CarriesBody() const;

  std::string StatusLine;
  // The reason phrase of the status line the worker read last (the head reader sets it,
  // with ServerVersion and the status code).
  std::string ReasonPhrase;
  TStream* BodyStream = nullptr;  // not owned; no stream means the body is not read
  TIdHTTPProtocolVersion ServerVersion = pv1_1;

 private:
  friend class TIdHTTPProtocol;
  TIdCustomHTTP* FHTTP;
  TIdHTTPRequest* FRequest = nullptr;  // the request this response answers
};

class TIdHTTPProtocol : public TObject {
 public:
  // The records are made for AHTTP, which owns the worker.
  explicit TIdHTTPProtocol(TIdCustomHTTP* AHTTP);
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

 private:
  std::unique_ptr<TIdHTTPRequest> FRequest;
  std::unique_ptr<TIdHTTPResponse> FResponse;
  bool FBodyRead = false;
};

}  // namespace brondle
