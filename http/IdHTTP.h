#pragma once

// The HTTP client component: a TCP client with a current URI, one request worker, cookies,
// credentials, proxies and the request cycle that ties them together.
//
//   TIdHTTP http;
//   std::string body = http.GetDocument("http://example.org/index.html");

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auth/IdAuthentication.h"
#include "core/IdException.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPLimits.h"
#include "http/IdHTTPProtocol.h"
#include "net/IdTCPClient.h"

namespace brondle {

// Held by pointer or reference only: a caller who uses one includes its header
// (cookies/IdCookieManager.h, http/IdZLibCompressorBase.h, message/IdURI.h).
class TIdCookieManager;
class TIdHeaderList;
class TIdSSLIOHandlerSocketBase;
class TIdURI;
class TIdZLibCompressorBase;
class TStream;

// Status codes a caller accepts as a normal end of the cycle instead of a failure.
using TIdHTTPAcceptedCodes = std::vector<int16_t>;

enum TIdHTTPOption : uint8_t {
  hoInProcessAuth = 1u << 0,
  hoKeepOrigProtocol = 1u << 1,
  hoForceEncodeParams = 1u << 2,
  // A connection that the last answer let persist, read to its end, carries the next request
  // to the same route (scheme, host, port, proxy, security settings) instead of a new one.
  hoReuseConnection = 1u << 3,
  // A request that is not idempotent (a POST) may go out a second time, its body from the
  // start, when a reused connection turns out closed before any byte of the answer came.
  // Without it such a request fails: the server may have acted on it already.
  hoResendNonIdempotent = 1u << 4,
};
// A set of TIdHTTPOption values.
using TIdHTTPOptions = uint8_t;

using TIdHTTPOnRedirectEvent = std::function<void(TObject* Sender, std::string& dest, int32_t& NumRedirect,
                                                  bool& Handled, TIdHTTPMethod& VMethod)>;
using TIdOnSelectAuthorization =
    std::function<void(TObject* Sender, TIdAuthenticationClass& AuthenticationClass, TIdHeaderList& AuthInfo)>;
using TIdOnAuthorization = std::function<void(TObject* Sender, TIdAuthentication& Authentication, bool& Handled)>;

// Called with a completed authentication and the URI it was used for, before the client
// frees it; the form of the store that keeps it is up to the program.
using TIdAuthenticationStore = std::function<void(TIdAuthentication& Authentication, const TIdURI& URI)>;

// A reused connection was closed by the server before any byte of the answer came, and the
// request was not one that may be sent twice. The server may or may not have acted on it.
BRONDLE_EXCEPTION_CLASS(EIdRequestNotResent, EIdException);

// "host:port", with an IPv6 literal host in brackets; just the host when APort is empty.
std::string JoinHostPort(const std::string& AHost, const std::string& APort);

// Reads ATarget (a URL or a reference relative to ACurrent) into ACurrent as the request
// cycle does for every request: path, document and query, and host, scheme and port where
// ATarget names them (a scheme's own port when it names a scheme without one). User
// information, fragment and address family are left as they are. Raises
// EIdUnknownProtocol when no port can be known.
void MergeRequestTarget(TIdURI& ACurrent, const TIdURI& ATarget);

// Whether a redirect may be followed to ALocation: it names something, and its scheme (when
// it starts with one, as RFC 3986 spells schemes) is one this client speaks.
bool FollowableLocation(const std::string& ALocation);

// Ends the cycle in EIdHTTPProtocolException with AResponse's status code and line and
// AErrorBody, unless the code is one of AAcceptedCodes. Reads nothing: the error body is
// read by the cycle before.
void RaiseUnlessAccepted(const TIdHTTPResponse& AResponse, std::string AErrorBody,
                         const TIdHTTPAcceptedCodes& AAcceptedCodes);

class TIdCustomHTTP : public TIdTCPClientCustom {
 public:
  explicit TIdCustomHTTP(TComponent* AOwner = nullptr);
  ~TIdCustomHTTP() override;

  // GET of AURL; the body comes back as bytes. Codes in AAcceptedCodes end the request
  // normally instead of raising EIdHTTPProtocolException.
  std::string GetDocument(const std::string& AURL, const TIdHTTPAcceptedCodes& AAcceptedCodes = {});
  // GET of AURL; the body is appended to AStream at its position.
  void GetToStream(const std::string& AURL, TStream& AStream, const TIdHTTPAcceptedCodes& AAcceptedCodes = {});

  // One request cycle: connect, send, read, follow redirects and answer challenges.
  virtual void RunRequest(TIdHTTPMethod AMethod, const std::string& AURL, TStream* ASource, TStream* AResponseContent,
                          const TIdHTTPAcceptedCodes& AAcceptedCodes);

  // Settings.
  int32_t AuthRetries = 0;
  int32_t AuthProxyRetries = 0;
  int32_t MaxAuthRetries = 3;
  bool AllowCookies = true;
  bool HandleRedirects = false;
  TIdHTTPProtocolVersion ProtocolVersion = pv1_1;
  int32_t RedirectMaximum = 15;
  TIdHTTPOptions HTTPOptions = hoForceEncodeParams;

  TIdHTTPOnRedirectEvent OnRedirect;
  TIdOnSelectAuthorization OnSelectAuthorization;
  TIdOnSelectAuthorization OnSelectProxyAuthorization;
  TIdOnAuthorization OnAuthorization;
  TIdOnAuthorization OnProxyAuthorization;
  // The secure handler the component makes for itself for an https request, before its
  // first connection: the place to give it settings of the caller's.
  std::function<void(TIdSSLIOHandlerSocketBase& AHandler)> OnSecureHandlerCreated;

  TIdProxyConnectionInfo& ProxyParams() { return *FProxyParams; }
  TIdHTTPRequest& Request() { return FProtocolWorker->Request(); }
  // Copies the settings of ARequest into the component's request record.
  void SetRequest(const TIdHTTPRequest& ARequest);
  TIdHTTPResponse& Response() { return FProtocolWorker->Response(); }
  TIdURI& CurrentURI() { return *FCurrentURI; }
  TIdHTTPProtocol& ProtocolWorker() { return *FProtocolWorker; }

  TIdCookieManager* CookieManager() const { return FCookieManager.Get(); }
  void SetCookieManager(TIdCookieManager* AValue);
  bool OwnsCookieManager() const { return FOwnsCookieManager; }

  TIdZLibCompressorBase* Compressor() const { return FCompressor.Get(); }
  void SetCompressor(TIdZLibCompressorBase* AValue);

  // The bounds on what a server can make a request read or hold (http/IdHTTPLimits.h).
  // SetLimits raises EIdException, changing nothing, when a field is below 1.
  const TIdHTTPLimits& Limits() const { return FLimits; }
  void SetLimits(const TIdHTTPLimits& AValue);

  // Requests made in the current cycle, compared with RedirectMaximum.
  int32_t RedirectCount = 0;

  TIdAuthenticationStore AuthenticationStore;

  bool HasOption(TIdHTTPOption AOption) const { return (HTTPOptions & AOption) != 0; }

  // Shorthands of the TCP connection's operations used throughout the cycle.
  bool Connected() { return IsConnected(); }
  void Connect() { EstablishConnection(); }
  // Closes the connection and drops what it received but nobody read: those bytes belong to
  // an answer given up with it, not to the next connection.
  void Disconnect();

 protected:
  // What the cycle does after a response head has been evaluated.
  enum TIdHTTPNextStep { nsFollow, nsFinished, nsRepeatWithCredentials };
  // What the cycle does with the body of an evaluated answer before it takes the next step.
  enum class TIdAnswerBody : uint8_t {
    Deliver,  // read by its framing into the caller's stream (if any), decoded
    Unread,   // not read at all: a 204 has none
    Discard,  // read and dropped undecoded
    // Discarded while the connection is open, within the drain time-out; a failure to read
    // it is ignored, as it only costs the connection.
    Drain,
    Error,  // read as the error body, then RaiseUnlessAccepted
  };
  // The answer policy's verdict on one response head.
  struct TIdHTTPDecision {
    TIdHTTPNextStep Next = nsFinished;
    TIdAnswerBody Body = TIdAnswerBody::Deliver;
  };

  // True when credentials are ready for a repeated request.
  virtual bool AnswerAuthChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  virtual bool AnswerProxyChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  // Whether a redirect to ALocation is followed; OnRedirect may change location and method.
  virtual bool ConfirmRedirect(std::string& ALocation, TIdHTTPMethod& AMethod, int32_t ACount);

  // Steps of the cycle.
  void PrepareTarget(TIdHTTPRequest& ARequest);
  // Sends the request; on a reused connection, also waits for the first byte of the answer,
  // and sends once more on a new connection when the old one was found closed before it.
  void SendAwaitingAnswer(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  void SendRequest(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  void EnsureConnected(TIdHTTPResponse& AResponse);
  void TakeCookies(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  // Adds the Cookie line for AURI to the lines the head of the next request sets.
  void AddCookieHeader(const TIdURI& AURI, TIdHeaderEdits& AEdits);
  // Reads the body of AExchange's response by its framing into its BodyStream and decodes it
  // when a compressor is set.
  void ReadBody(TIdHTTPProtocol& AExchange);
  // Does with the body of AExchange's response what the decision asks for; an error body
  // ends in EIdHTTPProtocolException unless its code is among AAcceptedCodes.
  void ReadBodyAsDecided(TIdHTTPProtocol& AExchange, TIdAnswerBody ABody, const TIdHTTPAcceptedCodes& AAcceptedCodes);
  // Decides what happens after a response head: follow the Location, repeat with
  // credentials, deliver the body or end with the error. Reads nothing off the connection;
  // on a followed redirect it points AExchange's request at the new target, and it runs
  // OnRedirect and the authorization events. A 206 that answers another range than the
  // one asked for raises EIdHTTPRangeMismatch.
  TIdHTTPDecision EvaluateResponse(TIdHTTPProtocol& AExchange);
  // Chooses the route of the next request, closes an open connection and sets host and port.
  TIdHTTPRoute SelectConnection();
  // The CONNECT exchange through the proxy.
  void OpenTunnel();

  // A bracketed IPv6 literal in the URL narrows a direct connection to IPv6; a proxy is
  // reached by the caller's setting alone.
  std::optional<TIdIPVersion> ConnectIPVersion() const override;

  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void NotifyDisconnected() override;
  // Runs when a connection that is open is closed: the disconnected notification first,
  // then completed authentications are handed over and freed.
  virtual void ConnectionClosed();

 private:
  // Whether the request in flight went out on a connection an earlier answer left open.
  enum class TIdConnectionUse { New, Reused };

  // The scheme, host and port that credentials of the current cycle belong to.
  static std::string OriginOf(const TIdURI& AURI);
  bool CredentialsWithheld() const;
  void EnsureSecureHandler();
  // Writes the head of AExchange's request with the lines the cycle adds to it: proxy
  // credentials, the cookies for AURI (none for the tunnel), and credentials withheld.
  void WriteHead(TIdHTTPProtocol& AExchange, const TIdURI* AURI);
  // Reads a response head; a head that is not whole raises.
  void ReadHead(TIdHTTPProtocol& AExchange);
  TIdBodyReadContext BodyReadContext();
  // Whether the answer just evaluated leaves the connection fit to stay open; never for an
  // exchange whose answer was not read.
  bool ConnectionFitForNextRequest(TIdHTTPProtocol& AExchange);
  // Whether ARequest may go out a second time when its first sending met a closed connection.
  bool MaySendTwice(const TIdHTTPRequest& ARequest) const;
  // What a connection to the chosen route must share with the open one to carry the request.
  std::string RouteKey(TIdHTTPRoute ARoute, const std::string& AHost, int32_t APort);
  // Who sent a challenge: the server (401) or the proxy (407).
  enum class TIdChallenger { Server, Proxy };
  // The decision on a 401 or 407: repeat with credentials, deliver the answer, or end with it.
  TIdHTTPDecision AnswerChallenge(TIdHTTPProtocol& AExchange, TIdChallenger AChallenger);
  // Discards the body of a redirect answer while the connection is open, within the drain
  // time-out, ignoring a failure to read it.
  void DrainBody(TIdHTTPProtocol& AExchange);

  std::unique_ptr<TIdURI> FCurrentURI;
  std::unique_ptr<TIdHTTPProtocol> FProtocolWorker;
  std::unique_ptr<TIdProxyConnectionInfo> FProxyParams;
  TComponentRef<TIdCookieManager> FCookieManager{this};
  bool FOwnsCookieManager = false;  // created by the component, which destroys it
  TComponentRef<TIdZLibCompressorBase> FCompressor{this};
  TIdHTTPLimits FLimits;

  std::string FCredentialsOrigin;
  bool FUrlCredentials = false;
  // Whether the last request head carried proxy (origin) credentials: only a 407 (401) to
  // those tells that the stored ones are wrong.
  bool FProxyCredentialsSent = false;
  bool FCredentialsSent = false;

  // The route the open connection was made for, and whether the request in flight went out
  // on it. Whether the last answer left it fit for another request is the worker's phase.
  std::string FConnectionRoute;
  TIdConnectionUse FConnectionUse = TIdConnectionUse::New;
};

// The component with its settings published; it adds no behaviour.
class TIdHTTP : public TIdCustomHTTP {
 public:
  explicit TIdHTTP(TComponent* AOwner = nullptr) : TIdCustomHTTP(AOwner) {}
};

}  // namespace brondle
