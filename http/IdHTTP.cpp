#include "http/IdHTTP.h"

#include <string_view>
#include <utility>

#include "cookies/IdCookieManager.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdFailureKind.h"
#include "http/IdZLibCompressorBase.h"
#include "message/IdUriPath.h"
#include "message/IdHeaderList.h"
#include "message/IdHostName.h"
#include "message/IdURI.h"
#include "net/IdBuffer.h"
#include "net/IdIOHandler.h"
#include "platform/ScopedValue.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace brondle {

namespace {

constexpr const char* kVersionRequired = "Request method requires HTTP version 1.1";
constexpr const char* kTooManyInterim = "Too many interim responses.";
constexpr const char* kBreakInUrl = "URL contains a line break or NUL.";

// Closing after a failure must not replace the failure that ended the cycle.
template <typename TClose>
void CloseAfterFailure(TClose AClose) {
  try {
    AClose();
  } catch (const std::exception&) {
  }
}

bool IsInterimStatus(int32_t ACode) { return ACode >= 100 && ACode < 200 && ACode != 101; }

// The caller's streams are lent to one cycle. However the cycle ends, the records let go of
// them, so nothing later reads from or writes into a stream the caller may have destroyed.
class TBorrowedStreams {
 public:
  TBorrowedStreams(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse, TStream* ASource, TStream* ATarget)
      : FRequest(ARequest), FResponse(AResponse) {
    FRequest.BodySource = ASource;
    FResponse.BodyStream = ATarget;
  }
  ~TBorrowedStreams() {
    FRequest.BodySource = nullptr;
    FResponse.BodyStream = nullptr;
  }
  TBorrowedStreams(const TBorrowedStreams&) = delete;
  TBorrowedStreams& operator=(const TBorrowedStreams&) = delete;

 private:
  TIdHTTPRequest& FRequest;
  TIdHTTPResponse& FResponse;
};

}  // namespace

std::string JoinHostPort(const std::string& AHost, const std::string& APort) {
  // An IPv6 literal keeps its brackets wherever a port follows it.
  const std::string host = AHost.find(':') != std::string::npos ? "[" + AHost + "]" : AHost;
  return APort.empty() ? host : host + ":" + APort;
}

void MergeRequestTarget(TIdURI& ACurrent, const TIdURI& ATarget) {
  ACurrent.Path = MergeUriPath(ACurrent.Path, ATarget.Path, '/');
  ACurrent.ResourceName = ATarget.ResourceName;
  ACurrent.Query = ATarget.Query;
  if (!ATarget.Host.empty()) ACurrent.Host = ATarget.Host;
  if (!ATarget.Protocol.empty()) {
    ACurrent.Protocol = ATarget.Protocol;
  } else if (!SameTextAscii(ACurrent.Protocol, "https")) {
    ACurrent.Protocol = "http";
  }
  if (!ATarget.Port.empty()) {
    ACurrent.Port = ATarget.Port;
  } else if (SameTextAscii(ATarget.Protocol, "http")) {
    ACurrent.Port = "80";
  } else if (SameTextAscii(ATarget.Protocol, "https")) {
    ACurrent.Port = "443";
  } else if (ACurrent.Port.empty()) {
    EIdUnknownProtocol::ThrowNew("");
  }
}

TIdCustomHTTP::TIdCustomHTTP(TComponent* AOwner)
    : TIdTCPClientCustom(AOwner),
      FCurrentURI(std::make_unique<TIdURI>()),
      FProtocolWorker(std::make_unique<TIdHTTPProtocol>()),
      FProxyParams(std::make_unique<TIdProxyConnectionInfo>()) {}

TIdCustomHTTP::~TIdCustomHTTP() {
  SetCookieManager(nullptr);
  FProxyParams.reset();
  FProtocolWorker.reset();
  FCurrentURI.reset();
}

std::string TIdCustomHTTP::GetDocument(const std::string& AURL, const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  TMemoryStream stream;
  GetToStream(AURL, stream, AAcceptedCodes);
  // The stream's bytes become the result as they are: no second copy of the body.
  return stream.ReleaseDataString();
}

void TIdCustomHTTP::GetToStream(const std::string& AURL, TStream& AStream, const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  RunRequest(mkGet, AURL, nullptr, &AStream, AAcceptedCodes);
}

void TIdCustomHTTP::RunRequest(TIdHTTPMethod AMethod, const std::string& AURL, TStream* ASource,
                               TStream* AResponseContent, const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  const int64_t startPosition = AResponseContent ? AResponseContent->Position() : 0;
  AuthRetries = 0;
  AuthProxyRetries = 0;
  // A cycle that failed midway left its count behind; this cycle's redirects are its own.
  RedirectCount = 0;
  // Credentials taken from a URL stay bound to the origin of that URL across cycles; any
  // other credentials belong to the first target of this cycle.
  if (!FUrlCredentials) FCredentialsOrigin.clear();

  TIdHTTPRequest& request = Request();
  TIdHTTPResponse& response = Response();
  request.RequestTarget = AURL;
  request.RequestMethod = AMethod;
  TBorrowedStreams borrowed(request, response, ASource, AResponseContent);

  auto closingStep = [this] {
    if (ProtocolWorker().Phase() != TIdExchangePhase::Kept) Disconnect();
  };

  try {
    bool finished = false;
    while (!finished) {
      ++RedirectCount;
      // A repeat with credentials goes where the challenged request went, after any
      // redirects, so it replays this pass's target against the URI it was resolved from.
      const std::string passTarget = request.RequestTarget;
      const TIdURI passBase = CurrentURI();
      PrepareTarget(request);
      if (IOHandler()) IOHandler()->SetTargetURI(CurrentURI().UriText());
      SendAwaitingAnswer(request, response);
      for (int32_t interim = 1;; ++interim) {
        ReadHead(ProtocolWorker());
        TakeCookies(request, response);
        if (!IsInterimStatus(response.StatusCode())) break;
        EIdMalformedResponse::ThrowWhen(interim > FLimits.MaxInterimResponses, kTooManyInterim);
      }

      const TIdHTTPDecision decision = EvaluateResponse(ProtocolWorker());
      ReadBodyAsDecided(ProtocolWorker(), decision.Body, AAcceptedCodes);
      ProtocolWorker().EndExchange(ConnectionFitForNextRequest(ProtocolWorker()));
      switch (decision.Next) {
        case nsFollow:
          if (AResponseContent) {
            AResponseContent->SetSize(startPosition);
            AResponseContent->SetPosition(startPosition);
          }
          AuthRetries = 0;
          AuthProxyRetries = 0;
          break;
        case nsFinished: finished = true; break;
        case nsRepeatWithCredentials:
          --RedirectCount;
          CurrentURI() = passBase;
          request.RequestTarget = passTarget;
          break;
      }
    }
  } catch (const EIdHTTPProtocolException&) {
    // The answer was read to its end (its body is in the exception), so the connection may
    // be where the next request can start.
    ProtocolWorker().EndExchange(ConnectionFitForNextRequest(ProtocolWorker()));
    CloseAfterFailure(closingStep);
    throw;
  } catch (...) {
    // Anything else may have stopped inside an answer: bytes of it could still arrive, and a
    // later request on this connection would take them for its own answer.
    CloseAfterFailure([this] { Disconnect(); });
    throw;
  }
  closingStep();
  RedirectCount = 0;
}

void TIdCustomHTTP::Disconnect() {
  auto dropUnread = [this] {
    if (TIdIOHandler* handler = IOHandler(); handler && handler->InputBuffer()) handler->InputBuffer()->DiscardAll();
  };
  try {
    CloseConnection(TIdCloseNotice::ToPeer);
  } catch (...) {
    dropUnread();
    throw;
  }
  dropUnread();
}

std::string TIdCustomHTTP::OriginOf(const TIdURI& AURI) {
  return LowerCaseAscii(AURI.Protocol) + "://" + LowerCaseAscii(AURI.Host) + ":" + AURI.Port;
}

bool TIdCustomHTTP::CredentialsWithheld() const {
  return !FCredentialsOrigin.empty() && OriginOf(*FCurrentURI) != FCredentialsOrigin;
}

void TIdCustomHTTP::PrepareTarget(TIdHTTPRequest& ARequest) {
  // After percent-encoding these would be harmless, but a URL that holds them is an attack
  // or a mistake either way.
  EIdMalformedRequest::ThrowWhen(
      ARequest.RequestTarget.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos, kBreakInUrl);
  TIdURI target(ARequest.RequestTarget);
  // From here on the host is the name DNS, the Host line, a proxy, the server name of TLS,
  // the certificate check and the cookies all see; a name without an ASCII form fails here,
  // before anything is sent.
  if (target.IPVersion != Id_IPv6) target.Host = AsciiHostName(target.Host);
  // A URL is made fit for the request line the way browsers do it, whoever supplied it: the
  // caller, a command line, a file or a server's Location.
  target.Path = PercentEncodeTargetPart(target.Path, TIdTargetPart::Path);
  target.ResourceName = PercentEncodeTargetPart(target.ResourceName, TIdTargetPart::Path);
  target.Query = PercentEncodeTargetPart(target.Query, TIdTargetPart::Query);
  TIdURI& current = CurrentURI();

  // The URL writes its credentials percent-encoded; the server is sent what they stand for.
  // One that cannot be sent as meant fails here, before any byte of this request goes out.
  if (!target.Username.empty()) {
    TIdUserInfo credentials = DecodedUserInfo(target);
    ARequest.Username = std::move(credentials.Username);
    ARequest.Password = std::move(credentials.Password);
  }

  MergeRequestTarget(current, target);

  // Credentials go only to the origin they were given for: after a redirect to another
  // scheme, host or port, a scheme object from the earlier host's challenge and a user name
  // and password from its URL are dropped, and nothing else is sent in this cycle.
  const std::string origin = OriginOf(current);
  if (!target.Username.empty()) {
    FCredentialsOrigin = origin;
    FUrlCredentials = true;
  } else if (FCredentialsOrigin.empty()) {
    FCredentialsOrigin = origin;
  } else if (origin != FCredentialsOrigin) {
    ARequest.SetAuthentication(nullptr);
    if (FUrlCredentials) {
      ARequest.Username.clear();
      ARequest.Password.clear();
      FUrlCredentials = false;
    }
  }
  // The current location stays a URL that reads back to the same credentials.
  current.Username = PercentEncodeUserInfo(ARequest.Username, TIdUserInfoPart::Username);
  current.Password = PercentEncodeUserInfo(ARequest.Password, TIdUserInfoPart::Password);

  ARequest.RequestTarget = current.Path + current.ResourceName + current.Query;
  if (ARequest.RequestMethod == mkOptions && target.ResourceName == "*") ARequest.RequestTarget = "*";

  // A relative URL names no host, so it keeps the address family of the host it refers to.
  if (!target.Host.empty()) current.IPVersion = target.IPVersion;
  ARequest.IPVersion = current.IPVersion;

  const TIdHTTPMethod method = ARequest.RequestMethod;
  if ((method == mkOptions || method == mkTrace || method == mkPut || method == mkReserved) &&
      ProtocolVersion != pv1_1) {
    EIdException::ThrowNew(kVersionRequired);
  }

  if (method == mkPost || method == mkPut) {
    ARequest.SetContentLength(ARequest.BodySource ? ARequest.BodySource->Size() : 0);
  } else {
    ARequest.SetContentLength(-1);
  }

  // The Host line leaves out the scheme's own default port: 443 for https, 80 otherwise.
  const char* defaultPort = SameTextAscii(current.Protocol, "https") ? "443" : "80";
  ARequest.Host = JoinHostPort(current.Host, current.Port == defaultPort ? std::string() : current.Port);
}

namespace {

// The ways a connection kept open since an earlier answer fails when the server closed it in
// the meantime: a lost connection (an orderly close, a reset, a secure session that broke),
// and, on such a connection only, any other socket failure and a socket found closed or not
// connected: they are the stale connection's, not the request's.
bool IsClosedConnectionFailure(const EIdException& AFailure) {
  return ClassifyFailure(AFailure) == TIdFailureKind::ConnectionLost ||
         dynamic_cast<const EIdSocketError*>(&AFailure) || dynamic_cast<const EIdClosedSocket*>(&AFailure) ||
         dynamic_cast<const EIdNotConnected*>(&AFailure);
}

constexpr const char* kNotResent =
    "The server closed the reused connection before answering; the request was not sent again, "
    "as its method is not idempotent: ";

}  // namespace

// A server may close an idle connection at any moment, and the client learns of it only when
// it uses the connection. Until the first byte of the answer has come, the server cannot have
// answered, so a request that can be sent twice without harm goes once more on a new
// connection; after that byte every failure is the request's own.
void TIdCustomHTTP::SendAwaitingAnswer(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  std::string reason;
  try {
    SendRequest(ARequest, AResponse);
    if (FConnectionUse == TIdConnectionUse::Reused && IOHandler()->InputIsEmpty()) IOHandler()->ReceiveMore();
    return;
  } catch (const EIdException& e) {
    if (FConnectionUse != TIdConnectionUse::Reused || !IsClosedConnectionFailure(e)) throw;
    reason = e.what();
  }
  CloseAfterFailure([this] { Disconnect(); });
  EIdRequestNotResent::ThrowUnless(MaySendTwice(ARequest), kNotResent + reason);
  SendRequest(ARequest, AResponse);
}

bool TIdCustomHTTP::MaySendTwice(const TIdHTTPRequest& ARequest) const {
  switch (ARequest.RequestMethod) {
    // Idempotent (RFC 9110, 9.2.2); a PUT's body is sent from the start of its stream.
    case mkGet:
    case mkHead:
    case mkOptions:
    case mkTrace:
    case mkPut: return true;
    case mkPost: return HasOption(hoResendNonIdempotent);
    case mkReserved:
    case mkConnect: return false;
  }
  return false;
}

bool TIdCustomHTTP::ConnectionFitForNextRequest(TIdHTTPProtocol& AExchange) {
  // Only an answer of this exchange tells: a failure before its head was read (a proxy that
  // refused the tunnel) leaves the connection nothing it could be kept for.
  const TIdExchangePhase phase = AExchange.Phase();
  if (phase != TIdExchangePhase::HeadRead && phase != TIdExchangePhase::BodyRead) return false;
  if (!Connected() || !AExchange.Response().ConnectionPersists(ProtocolVersion)) return false;
  if (!HasOption(hoReuseConnection)) return true;  // kept only until the next request closes it
  // Bytes of the answer still unread, or bytes beyond it, would be taken for the next answer.
  return AExchange.AnswerReadToEnd() && IOHandler()->InputIsEmpty();
}

void TIdCustomHTTP::SendRequest(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  FConnectionUse = TIdConnectionUse::New;
  ARequest.Route = SelectConnection();
  // Nothing is known of this connection's next answer until it has been read.
  ProtocolWorker().StartExchange();
  if (ARequest.Route == rtProxy) {
    TIdURI absolute = CurrentURI();
    if (absolute.Host.find(':') != std::string::npos) absolute.Host = "[" + absolute.Host + "]";
    ARequest.RequestTarget = absolute.UriText();
  }

  switch (ARequest.Route) {
    case rtDirect:
      if (ProtocolVersion == pv1_0 && ARequest.Connection.empty()) ARequest.Connection = "keep-alive";
      break;
    case rtProxy:
      if (ProtocolVersion == pv1_0 && ARequest.Connection.empty()) ARequest.ProxyConnection = "keep-alive";
      break;
    case rtDirectSecure:
    case rtProxyTunnel: ARequest.Connection.clear(); break;
  }
  if (FCompressor && ARequest.AcceptEncoding.find("deflate") == std::string::npos &&
      ARequest.AcceptEncoding.find("gzip") == std::string::npos) {
    ARequest.AcceptEncoding = "deflate, gzip, ";
  }
  if (ARequest.AcceptEncoding.find("identity") == std::string::npos) ARequest.AcceptEncoding += "identity";

  // A kept connection is already where the request goes, through its tunnel if it has one.
  if (Connected()) {
    FConnectionUse = TIdConnectionUse::Reused;
  } else if (ARequest.Route == rtProxyTunnel) {
    OpenTunnel();
  } else {
    EnsureConnected(AResponse);
  }
  WriteHead(ProtocolWorker(), &CurrentURI());
  ProtocolWorker().WriteRequestBody(*IOHandler());
}

void TIdCustomHTTP::WriteHead(TIdHTTPProtocol& AExchange, const TIdURI* AURI) {
  TIdHeaderEdits edits;
  // The request inside a tunnel goes to the origin server, which must never see the
  // proxy's credentials; the CONNECT before it (no URI) is the proxy's.
  const bool toOrigin = AURI && AExchange.Request().Route == rtProxyTunnel;
  std::string proxyCredentials = toOrigin ? std::string() : ProxyParams().ProxyAuthorization();
  FProxyCredentialsSent = !proxyCredentials.empty();
  if (FProxyCredentialsSent) edits.emplace_back("Proxy-Authorization", std::move(proxyCredentials));
  if (AURI) AddCookieHeader(*AURI, edits);
  if (CredentialsWithheld()) edits.emplace_back("Authorization", std::string());
  AExchange.WriteRequestHead(*IOHandler(), ProtocolVersion, edits);
  FCredentialsSent = AExchange.Request().HeaderLines.FindName("Authorization") >= 0;
}

void TIdCustomHTTP::ReadHead(TIdHTTPProtocol& AExchange) { AExchange.ReadResponseHead(*IOHandler(), FLimits); }

TIdBodyReadContext TIdCustomHTTP::BodyReadContext() { return {*IOHandler(), *this, FCompressor.Get(), FLimits}; }

void TIdCustomHTTP::ReadBody(TIdHTTPProtocol& AExchange) {
  if (AExchange.Response().BodyStream) AExchange.ReadBody(BodyReadContext());
}

void TIdCustomHTTP::ReadBodyAsDecided(TIdHTTPProtocol& AExchange, TIdAnswerBody ABody,
                                      const TIdHTTPAcceptedCodes& AAcceptedCodes) {
  switch (ABody) {
    case TIdAnswerBody::Deliver: ReadBody(AExchange); break;
    case TIdAnswerBody::Unread: break;
    case TIdAnswerBody::Discard: AExchange.DiscardBody(BodyReadContext()); break;
    case TIdAnswerBody::Drain: DrainBody(AExchange); break;
    case TIdAnswerBody::Error:
      // A failure while the error body is read is the one the caller sees, not the answer.
      RaiseUnlessAccepted(AExchange.Response(), AExchange.ReadErrorBody(BodyReadContext()), AAcceptedCodes);
      break;
  }
}

void TIdCustomHTTP::DrainBody(TIdHTTPProtocol& AExchange) {
  if (!Connected()) return;
  TScopedValue<int32_t> drainLimit(IOHandler()->ReadTimeout, FLimits.RedirectDrainTimeoutMs);
  try {
    AExchange.DiscardBody(BodyReadContext());
  } catch (const std::exception&) {
    // The redirect is decided; a body that cannot be drained only costs the connection.
  }
}

void TIdCustomHTTP::EnsureConnected(TIdHTTPResponse& AResponse) {
  if (!AResponse.ConnectionPersists(ProtocolVersion)) Disconnect();
  CheckPeerClosed(TIdOnDisconnect::Quiet);
  if (!Connected()) {
    try {
      Connect();
    } catch (const EIdSSLProtocolReplyError&) {
      Disconnect();
      throw;
    }
  }
}

void TIdCustomHTTP::TakeCookies(TIdHTTPRequest& /*ARequest*/, TIdHTTPResponse& AResponse) {
  if (!FCookieManager && AllowCookies) {
    SetCookieManager(new TIdCookieManager(this));  // owned: the component destroys it
    FOwnsCookieManager = true;
  }
  if (!FCookieManager) return;
  TStringList cookies;
  TStringList cookies2;
  AResponse.HeaderLines.CollectValues("Set-cookie", &cookies);
  AResponse.HeaderLines.CollectValues("Set-cookie2", &cookies2);
  const std::string& host = CurrentURI().Host;
  // Past the bound the rest of the response's cookies are ignored, unparsed: a server cannot
  // tie up the client with a head full of them.
  int32_t filed = 0;
  for (int i = 0; i < cookies.Count() && filed < IdMaxCookiesPerResponse; ++i) {
    if (FCookieManager->AddSetCookie(cookies[i], host)) ++filed;
  }
  for (int i = 0; i < cookies2.Count() && filed < IdMaxCookiesPerResponse; ++i) {
    if (FCookieManager->AddSetCookie2(cookies2[i], host)) ++filed;
  }
}

void TIdCustomHTTP::AddCookieHeader(const TIdURI& AURI, TIdHeaderEdits& AEdits) {
  if (!FCookieManager) return;
  // A cookie marked Secure goes only where the request itself goes over TLS: an https URI (a
  // handler that can speak TLS carries plain http requests in plain mode too).
  const bool secure = SameTextAscii(AURI.Protocol, "https") && IOHandler() && IOHandler()->SupportsTLS();
  std::string value = FCookieManager->BuildCookieHeader(AURI, secure);
  if (!value.empty()) AEdits.emplace_back("Cookie", std::move(value));
}

void TIdCustomHTTP::SetRequest(const TIdHTTPRequest& ARequest) { Request().CopyFrom(ARequest); }

void TIdCustomHTTP::SetCookieManager(TIdCookieManager* AValue) {
  if (AValue == FCookieManager.Get()) return;
  TIdCookieManager* previous = FCookieManager.Get();
  const bool ownedPrevious = FOwnsCookieManager;
  FCookieManager = AValue;
  FOwnsCookieManager = false;
  if (previous && ownedPrevious) DestroyComponent(previous);
}

void TIdCustomHTTP::SetCompressor(TIdZLibCompressorBase* AValue) {
  // Watched like the cookie manager, so a destroyed compressor is never called.
  FCompressor = AValue;
}

void TIdCustomHTTP::SetLimits(const TIdHTTPLimits& AValue) {
  // Below 1 a bound would refuse every answer, or, handed on to the I/O handler as a line
  // length, mean no bound at all.
  for (const TIdHTTPLimitField& field : IdHTTPLimitFields) {
    EIdException::ThrowWhen(field.Get(AValue) < 1, std::string("HTTP limit ") + field.Name + " must be at least 1.");
  }
  FLimits = AValue;
}

void TIdCustomHTTP::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdTCPClientCustom::Notification(AComponent, AOperation);
  // The references clear themselves; what is left is the ownership flag.
  if (AOperation == opRemove && !FCookieManager) FOwnsCookieManager = false;
}

void TIdCustomHTTP::NotifyDisconnected() { ConnectionClosed(); }

void TIdCustomHTTP::ConnectionClosed() {
  TIdTCPClientCustom::NotifyDisconnected();
  if (!FProtocolWorker || !FProxyParams) return;
  TIdHTTPRequest& request = Request();
  if (TIdAuthentication* auth = request.Authentication(); auth && auth->StepCount() == auth->StepIndex()) {
    if (AuthenticationStore) AuthenticationStore(*auth, CurrentURI());
    request.SetAuthentication(nullptr);
  }
  if (TIdAuthentication* auth = ProxyParams().Authentication(); auth && auth->StepCount() == auth->StepIndex()) {
    auth->ResetSteps();
  }
}

}  // namespace brondle
