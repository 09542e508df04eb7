#pragma once

// The per-request worker of the HTTP client and the two records it owns: the request that
// goes on the wire and the response read back. The request cycle that drives them lives in
// http/IdHTTP.h.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/IdGlobal.h"
#include "http/IdHTTPHeaderInfo.h"
#include "platform/Object.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace brondle {

class TIdCustomHTTP;
class TIdURI;

enum TIdHTTPMethod : uint8_t { mkHead, mkGet, mkPost, mkOptions, mkTrace, mkPut, mkReserved, mkConnect };

enum TIdHTTPProtocolVersion : uint8_t { pv1_0, pv1_1 };

// Where the connection of one request goes and in which form the target is written.
enum TIdHTTPRoute : uint8_t { rtDirect, rtDirectSecure, rtProxy, rtProxyTunnel };

// What the request cycle does after a response head has been evaluated.
enum TIdHTTPNextStep { nsFollow, nsFinished, nsRepeatWithCredentials };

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

// The size of a chunk-size line: the hexadecimal number before the first ";", blank or tab.
// A line without a number, or with more than 16 digits, raises EIdException.
int64_t ParseChunkSize(std::string_view ALine);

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

  // The status code parsed from StatusLine (-1 when it carries none); stored and returned.
  int32_t StatusCode();
  int32_t LastStatusCode() const { return FStatusCode; }
  // Whether the connection may stay open after this response; stored and returned.
  bool ConnectionPersists();
  bool LastConnectionPersists() const { return FPersists; }
  // False for answers that never carry a body whatever their framing headers say: 1xx, 204,
  // 304 and any answer to a HEAD request.
  bool CarriesBody();

  std::string StatusLine;
  TStream* BodyStream = nullptr;  // not owned; no stream means the body is not read
  TIdHTTPProtocolVersion ServerVersion = pv1_1;

 private:
  friend class TIdHTTPProtocol;
  TIdCustomHTTP* FHTTP;
  TIdHTTPRequest* FRequest = nullptr;  // the request this response answers
  int32_t FStatusCode = -1;
  bool FPersists = false;
};

class TIdHTTPProtocol : public TObject {
 public:
  explicit TIdHTTPProtocol(TIdCustomHTTP* AHTTP);
  ~TIdHTTPProtocol() override;
  TIdHTTPProtocol(const TIdHTTPProtocol&) = delete;
  TIdHTTPProtocol& operator=(const TIdHTTPProtocol&) = delete;

  TIdHTTPRequest& Request() { return *FRequest; }
  TIdHTTPResponse& Response() { return *FResponse; }
  TIdCustomHTTP& HTTP() { return *FHTTP; }

  // Builds the header lines and sends request line, header lines and the empty line as one
  // write. With a URI the Cookie line for it is added; the tunnel passes none.
  void WriteRequestHead(const TIdURI* AURI);
  // Reads the status line, then the header lines (ReadResponseHeaders).
  void ReadResponseHead();
  // Reads header lines up to the empty line and lets the response parse them.
  void ReadResponseHeaders();
  // Decides what happens after a response head; may raise EIdHTTPProtocolException.
  TIdHTTPNextStep EvaluateResponse(const TIdHTTPAcceptedCodes& AAcceptedCodes);
  // Reads the body into a side stream and raises unless the status code is accepted.
  void RaiseUnlessAccepted(const TIdHTTPAcceptedCodes& AAcceptedCodes);
  // Reads the body into a side stream and drops it.
  void DiscardBody();

 private:
  // The answer to a 401 (or, with AProxy, a 407): repeat with credentials, or finish.
  TIdHTTPNextStep AnswerChallenge(bool AProxy, const TIdHTTPAcceptedCodes& AAcceptedCodes);

  TIdCustomHTTP* FHTTP;
  std::unique_ptr<TIdHTTPRequest> FRequest;
  std::unique_ptr<TIdHTTPResponse> FResponse;
};

}  // namespace brondle
