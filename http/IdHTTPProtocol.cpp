#include "http/IdHTTPProtocol.h"

#include <algorithm>
#include <utility>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "message/IdHeaderList.h"
#include "message/IdURI.h"
#include "net/IdIOHandler.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr int32_t kRedirectDrainTimeoutMs = 4000;
// The most of an error body the protocol exception keeps; the rest is read and dropped.
constexpr int64_t kMaxErrorBodyBytes = 1024 * 1024;

// Whether a redirect may be followed to ALocation: it names something, and its scheme (when
// it starts with one, as RFC 3986 spells schemes) is one this client speaks. Anything else
// would be fetched over http from the current host: a document the server never named.
bool FollowableLocation(const std::string& ALocation) {
  if (ALocation.empty()) return false;
  const size_t colon = ALocation.find(':');
  if (colon == std::string::npos || !IsUriScheme(std::string_view(ALocation).substr(0, colon))) {
    return true;  // a relative reference
  }
  const std::string_view scheme(ALocation.data(), colon);
  return SameTextAscii(scheme, "http") || SameTextAscii(scheme, "https");
}

bool TrimmedEqualsNoCase(const std::string& AValue, const char* AWanted) {
  return SameTextAscii(TrimView(AValue, TIdTrimSet::Space), AWanted);
}

// Keeps the first AMax bytes written to it; position and size go on counting beyond them,
// so a body reader sees every byte accepted while the memory held stays bounded.
class TCappedStream : public TStream {
 public:
  explicit TCappedStream(int64_t AMax) : FMax(AMax) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t kept = static_cast<int64_t>(FData.size());
    if (ACount <= 0 || FPosition >= kept) return 0;
    const int64_t n = std::min(ACount, kept - FPosition);
    std::copy_n(FData.data() + FPosition, n, static_cast<char*>(ABuffer));
    FPosition += n;
    return n;
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    if (FPosition < FMax) {
      const int64_t n = std::min(ACount, FMax - FPosition);
      if (static_cast<int64_t>(FData.size()) < FPosition + n) FData.resize(static_cast<size_t>(FPosition + n));
      std::copy_n(static_cast<const char*>(ABuffer), n, FData.data() + FPosition);
    }
    FPosition += ACount;
    FSize = std::max(FSize, FPosition);
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : FSize;
    if (base + AOffset < 0) EIdException::ThrowNew("Invalid stream position");
    return FPosition = base + AOffset;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t ANewSize) override {
    FSize = std::max<int64_t>(0, ANewSize);
    if (static_cast<int64_t>(FData.size()) > FSize) FData.resize(static_cast<size_t>(FSize));
    FPosition = std::min(FPosition, FSize);
  }
  std::string ReleaseData() { return std::move(FData); }

 private:
  int64_t FMax;
  std::string FData;
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

// Puts a side stream in place of the response's body stream for the lifetime of the guard.
// A handler's read timeout for one scope, put back however the scope ends.
class TReadTimeoutScope {
 public:
  TReadTimeoutScope(TIdIOHandler& AIO, int32_t ATimeout) : FIO(AIO), FSaved(AIO.ReadTimeout) {
    FIO.ReadTimeout = ATimeout;
  }
  ~TReadTimeoutScope() { FIO.ReadTimeout = FSaved; }
  TReadTimeoutScope(const TReadTimeoutScope&) = delete;
  TReadTimeoutScope& operator=(const TReadTimeoutScope&) = delete;

 private:
  TIdIOHandler& FIO;
  int32_t FSaved;
};

class TBodyStreamSwap {
 public:
  TBodyStreamSwap(TIdHTTPResponse& AResponse, TStream* AReplacement)
      : FResponse(AResponse), FSaved(AResponse.BodyStream) {
    FResponse.BodyStream = AReplacement;
  }
  ~TBodyStreamSwap() { FResponse.BodyStream = FSaved; }
  TBodyStreamSwap(const TBodyStreamSwap&) = delete;
  TBodyStreamSwap& operator=(const TBodyStreamSwap&) = delete;

 private:
  TIdHTTPResponse& FResponse;
  TStream* FSaved;
};

constexpr const char* kLineBreakInRequestLine = "Request line contains a line break or NUL.";
constexpr const char* kBlankInRequestTarget = "Request target contains a blank or a control character.";
constexpr const char* kLineBreakInHeader = "Request header contains a line break or NUL.";
constexpr const char* kHeaderNameNotToken = "Request header name is not a token.";

bool HoldsLineBreakOrNul(std::string_view AText) {
  return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// tchar of RFC 9110, 5.6.2.
bool IsTokenChar(char AChar) {
  const auto c = static_cast<unsigned char>(AChar);
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(AChar) != std::string_view::npos;
}

void CheckRequestLine(const std::string& ALine) {
  EIdMalformedRequest::ThrowWhen(HoldsLineBreakOrNul(ALine), kLineBreakInRequestLine);
  // "VERB target HTTP/x.y": the target is what lies between the first and the last blank.
  const size_t first = ALine.find(' ');
  const size_t last = ALine.rfind(' ');
  if (first == std::string::npos || first == last) return;
  for (size_t i = first + 1; i < last; ++i) {
    const auto c = static_cast<unsigned char>(ALine[i]);
    EIdMalformedRequest::ThrowWhen(c <= ' ' || c == 0x7F, kBlankInRequestTarget);
  }
}

void CheckHeaderLine(std::string_view ALine) {
  EIdMalformedRequest::ThrowWhen(HoldsLineBreakOrNul(ALine), kLineBreakInHeader);
  const size_t colon = ALine.find(':');
  EIdMalformedRequest::ThrowWhen(colon == 0 || colon == std::string_view::npos, kHeaderNameNotToken);
  for (size_t i = 0; i < colon; ++i) EIdMalformedRequest::ThrowUnless(IsTokenChar(ALine[i]), kHeaderNameNotToken);
}

// Makes a header list write one line per value while the request record fills it, whatever
// the list's own setting: a folded request header is refused by current servers, and
// folding would cut a value at a line break inside it, out of the gate's sight.
class TFoldingOff {
 public:
  explicit TFoldingOff(TIdHeaderList& AList) : FList(AList), FSaved(AList.FoldOnWrite) {
    FList.FoldOnWrite = false;
  }
  ~TFoldingOff() { FList.FoldOnWrite = FSaved; }
  TFoldingOff(const TFoldingOff&) = delete;
  TFoldingOff& operator=(const TFoldingOff&) = delete;

 private:
  TIdHeaderList& FList;
  bool FSaved;
};

constexpr const char* kHeadTooLarge = "Response head too large.";
constexpr const char* kBlankBeforeColon = "Invalid response header: white space between field name and colon.";

// Lines end at LF, so a CR inside a line is a lone one. Made a blank it can never be taken
// for a line end further on (RFC 9112, 2.2).
void ReplaceLoneCRs(std::string& ALine) {
  for (char& c : ALine) {
    if (c == '\r') c = ' ';
  }
}

// RFC 9112, 5.1: a server that puts white space between a field name and its colon may
// mean something else by the line than we would (a smuggled "Transfer-Encoding :").
void CheckReceivedFieldName(const std::string& ALine) {
  if (InTrimSet(ALine.front(), TIdTrimSet::SpaceAndTab)) return;  // a continuation line
  const size_t colon = ALine.find(':');
  EIdMalformedResponse::ThrowWhen(
      colon != std::string::npos && colon > 0 && InTrimSet(ALine[colon - 1], TIdTrimSet::SpaceAndTab),
      kBlankBeforeColon);
}

}  // namespace

std::string ComposeRequestHead(const std::string& ARequestLine, const TStringList& AHeaderLines) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(AHeaderLines.Count()));
  for (int i = 0; i < AHeaderLines.Count(); ++i) {
    const std::string& line = AHeaderLines[i];
    if (line.empty()) continue;
    if (InTrimSet(line.front(), TIdTrimSet::SpaceAndTab) && !lines.empty()) {
      // A continuation line of a header a caller folded: its text joins the header's value.
      std::string& header = lines.back();
      header.resize(TrimRightView(header, TIdTrimSet::SpaceAndTab).size());
      header.append(" ").append(TrimView(line, TIdTrimSet::SpaceAndTab));
      continue;
    }
    lines.push_back(line);
  }

  std::string head;
  if (!ARequestLine.empty()) {
    CheckRequestLine(ARequestLine);
    head.append(ARequestLine).append(EOL);
  }
  for (const std::string& line : lines) {
    CheckHeaderLine(line);
    head.append(line).append(EOL);
  }
  head.append(EOL);
  return head;
}

const char* HTTPMethodVerb(TIdHTTPMethod AMethod) {
  switch (AMethod) {
    case mkHead: return "HEAD ";
    case mkGet: return "GET ";
    case mkPost: return "POST ";
    case mkOptions: return "OPTIONS ";
    case mkTrace: return "TRACE ";
    case mkPut: return "PUT ";
    case mkReserved: return "";
    case mkConnect: return "CONNECT ";
  }
  return "";
}

const char* HTTPVersionText(TIdHTTPProtocolVersion AVersion) { return AVersion == pv1_0 ? "1.0" : "1.1"; }

// ---------------------------------------------------------------------------------------------
// Records

TIdHTTPRequest::TIdHTTPRequest(TIdCustomHTTP* AHTTP) : FHTTP(AHTTP) { Route = rtDirect; }

TIdHTTPResponse::TIdHTTPResponse(TIdCustomHTTP* AHTTP) : FHTTP(AHTTP) {}

int32_t TIdHTTPResponse::StatusCode() {
  const auto blank = StatusLine.find(' ');
  std::string_view number;
  if (blank != std::string::npos) number = TrimView(std::string_view(StatusLine).substr(blank + 1), TIdTrimSet::Space);
  number = number.substr(0, number.find(' '));
  // Either sign, magnitude up to INT32_MAX; anything else is no status (-1).
  const std::optional<int64_t> code = ParseDecimal(number, TIdSignRule::Signed, -INT32_MAX, INT32_MAX);
  FStatusCode = code ? static_cast<int32_t>(*code) : -1;
  return FStatusCode;
}

bool TIdHTTPResponse::CarriesBody() {
  const int32_t code = FStatusCode;
  if ((code >= 100 && code < 200) || code == 204 || code == 304) return false;
  return !(FRequest && FRequest->RequestMethod == mkHead);
}

bool TIdHTTPResponse::ConnectionPersists() {
  if (StatusLine.size() >= 8) {
    const std::string version = StatusLine.substr(5, 3);
    if (SameTextAscii(version, "1.0")) {
      ServerVersion = pv1_0;
    } else if (SameTextAscii(version, "1.1")) {
      ServerVersion = pv1_1;
    }
  }
  if (FHTTP->Connected()) FHTTP->IOHandler()->DetectDisconnect(false, false);
  bool result = FHTTP->Connected();
  if (result) {
    if (FHTTP->ProtocolVersion == pv1_0) {
      result = TrimmedEqualsNoCase(Connection, "KEEP-ALIVE") || TrimmedEqualsNoCase(ProxyConnection, "KEEP-ALIVE");
    } else {
      result = !(TrimmedEqualsNoCase(Connection, "CLOSE") || TrimmedEqualsNoCase(ProxyConnection, "CLOSE"));
    }
  }
  FPersists = result;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Worker

TIdHTTPProtocol::TIdHTTPProtocol(TIdCustomHTTP* AHTTP)
    : FHTTP(AHTTP),
      FRequest(std::make_unique<TIdHTTPRequest>(AHTTP)),
      FResponse(std::make_unique<TIdHTTPResponse>(AHTTP)) {
  FResponse->FRequest = FRequest.get();
}

TIdHTTPProtocol::~TIdHTTPProtocol() = default;

void TIdHTTPProtocol::WriteRequestHead(const TIdURI* AURI) {
  TIdHTTPRequest& request = *FRequest;
  {
    TFoldingOff oneLineEach(request.HeaderLines);
    request.BuildHeaders();
    FHTTP->ProxyParams().WriteProxyAuthorization(request.HeaderLines);
    if (AURI) FHTTP->AddCookieHeader(*AURI, request);
    if (FHTTP->CredentialsWithheld()) {
      request.HeaderLines.SetValue("Authorization", "");
    }
  }

  std::string requestLine;
  if (request.RequestMethod != mkReserved) {
    requestLine = std::string(HTTPMethodVerb(request.RequestMethod)) + request.RequestTarget + " HTTP/" +
                  HTTPVersionText(FHTTP->ProtocolVersion);
  }
  // Checked whole before the first byte goes out: a refused head sends nothing.
  const std::string head = ComposeRequestHead(requestLine, request.HeaderLines);

  TIdIOHandler& io = *FHTTP->IOHandler();
  io.StartWriteBatch(-1);
  bool ended = false;
  try {
    io.WriteText(head);
    ended = true;  // the batch is released by EndWriteBatch, also when sending fails
    io.EndWriteBatch();
  } catch (...) {
    if (!ended) io.CancelWriteBatch();
    throw;
  }
}

void TIdHTTPProtocol::ReadResponseHeaders() {
  TIdHTTPResponse& response = *FResponse;
  response.HeaderLines.Clear();
  ReplaceLoneCRs(response.StatusLine);
  int64_t headBytes = static_cast<int64_t>(response.StatusLine.size()) + 2;
  try {
    TIdIOHandler& io = *FHTTP->IOHandler();
    for (std::string line = io.ReadLine(); !line.empty(); line = io.ReadLine()) {
      headBytes += static_cast<int64_t>(line.size()) + 2;
      EIdMalformedResponse::ThrowWhen(headBytes > IdMaxResponseHeadBytes, kHeadTooLarge);
      ReplaceLoneCRs(line);
      CheckReceivedFieldName(line);
      response.HeaderLines.Add(std::move(line));
    }
  } catch (const EIdConnClosedGracefully&) {
    FHTTP->Disconnect();
  }
  response.ParseHeaders();
}

TIdHTTPNextStep TIdHTTPProtocol::EvaluateResponse(const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  TIdHTTPRequest& request = *FRequest;
  TIdHTTPResponse& response = *FResponse;
  TIdCustomHTTP& http = *FHTTP;
  const int32_t code = response.StatusCode();
  const int32_t codeClass = code / 100;

  // A client that follows redirects takes only a 3xx for one: a 2xx with a Location (a 201
  // naming what a POST created) is the answer itself. A client that does not follow them
  // refuses any answer that points elsewhere.
  const bool redirect = (codeClass == 3 && code != 304) || (!http.HandleRedirects && !response.Location.empty());
  if (redirect) {
    std::string location = response.Location;
    TIdHTTPNextStep outcome = nsFinished;
    if (http.HandleRedirects) {
      // Running out of redirects means the document was never reached; that is a failure
      // the caller must see, not an empty result.
      if (http.RedirectCount >= http.RedirectMaximum) {
        RaiseUnlessAccepted(AAcceptedCodes);
        return nsFinished;
      }
      TIdHTTPMethod method = request.RequestMethod;
      if (!http.ConfirmRedirect(location, method, http.RedirectCount) || !FollowableLocation(location)) {
        RaiseUnlessAccepted(AAcceptedCodes);
        return nsFinished;
      }
      outcome = nsFollow;
      request.RequestTarget = location;
      if (code == 302 || code == 303) {
        request.BodySource = nullptr;
        request.RequestMethod = mkGet;
      } else {
        request.RequestMethod = method;
      }
    } else {
      TIdHTTPMethod method = request.RequestMethod;
      if (!http.ConfirmRedirect(location, method, http.RedirectCount)) {
        RaiseUnlessAccepted(AAcceptedCodes);
        return nsFinished;
      }
      response.Location = location;
    }
    if (http.Connected()) {
      TReadTimeoutScope drainLimit(*http.IOHandler(), kRedirectDrainTimeoutMs);
      try {
        DiscardBody();
      } catch (const std::exception&) {
        // The redirect is decided; a body that cannot be drained only costs the connection.
      }
    }
    return outcome;
  }

  if (codeClass == 2) {
    if (code != 204) http.ReadBody(response);
    return nsFinished;
  }

  if (code == 401 || code == 407) return AnswerChallenge(code == 407, AAcceptedCodes);

  RaiseUnlessAccepted(AAcceptedCodes);
  return nsFinished;
}

// A 401 from the server and a 407 from the proxy take the same road; only whose credentials
// answer, and which retry count bounds them, differ.
TIdHTTPNextStep TIdHTTPProtocol::AnswerChallenge(bool AProxy, const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  TIdHTTPRequest& request = *FRequest;
  TIdHTTPResponse& response = *FResponse;
  TIdCustomHTTP& http = *FHTTP;
  const int32_t retries = AProxy ? http.AuthProxyRetries : http.AuthRetries;
  const bool answered = retries < http.MaxAuthRetries && (AProxy ? http.AnswerProxyChallenge(request, response)
                                                                 : http.AnswerAuthChallenge(request, response));
  if (answered) {
    if (http.HasOption(hoInProcessAuth)) {
      DiscardBody();
      return nsRepeatWithCredentials;
    }
    http.ReadBody(response);
    return nsFinished;
  }
  TIdAuthentication* scheme = AProxy ? http.ProxyParams().Authentication() : request.Authentication();
  if (scheme) scheme->ResetSteps();
  RaiseUnlessAccepted(AAcceptedCodes);
  return nsFinished;
}

void TIdHTTPProtocol::ReadResponseHead() {
  FResponse->StatusLine = FHTTP->IOHandler()->ReadLine();
  ReadResponseHeaders();
}

void TIdHTTPProtocol::RaiseUnlessAccepted(const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  TIdHTTPResponse& response = *FResponse;
  TCappedStream errorBody(kMaxErrorBodyBytes);
  {
    TBodyStreamSwap swap(response, &errorBody);
    FHTTP->ReadBody(response);
  }
  const int32_t code = response.StatusCode();
  if (std::find(AAcceptedCodes.begin(), AAcceptedCodes.end(), code) != AAcceptedCodes.end()) return;
  EIdHTTPProtocolException::ThrowNew(code, response.StatusLine, errorBody.ReleaseData());
}

void TIdHTTPProtocol::DiscardBody() {
  // A body nobody reads is neither kept nor decoded: it costs no memory that grows with it.
  TNullStream sink;
  FHTTP->ReadFramedBody(*FResponse, sink);
}

}  // namespace brondle
