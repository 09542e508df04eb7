// Where the connection of a request goes: straight, through a proxy, or through a CONNECT
// tunnel for a secure target.

#include <cstdint>
#include <optional>
#include <string>

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "http/IdSSL.h"
#include "message/IdHostName.h"
#include "message/IdURI.h"
#include "net/IdCustomTransparentProxy.h"
#include "net/IdIOHandler.h"
#include "platform/AsciiText.h"
#include "platform/Errors.h"
#include "platform/IntegerText.h"
#include "platform/Streams.h"

namespace brondle {

namespace {

constexpr const char* kIOHandlerPropInvalid = "IOHandler value is not valid";

// A port is at most ten digits, without a sign, and fits 31 bits.
int32_t PortFromText(const std::string& AText) {
  constexpr size_t kMaxPortDigits = 10;
  const std::optional<int64_t> value =
      AText.size() <= kMaxPortDigits ? ParseDecimal(AText, TIdSignRule::DigitsOnly, 0, INT32_MAX) : std::nullopt;
  if (!value) throw EConvertError("'" + AText + "' is not a valid integer value");
  return static_cast<int32_t>(*value);
}

}  // namespace

// An https request without a handler from the caller gets the system's secure handler; the
// plain handler the component made for itself earlier gives way to it.
void TIdCustomHTTP::EnsureSecureHandler() {
  if (IOHandler() && IOHandler()->SupportsTLS()) return;
  if (IOHandler() && !OwnsIOHandler()) return;
  if (Connected()) Disconnect();
  TIdSSLIOHandlerSocketBase* created = DefaultSSLIOHandlerClass()(this);
  SetIOHandler(created);
  created->OnStatus = OnStatus;
  SetOwnsIOHandler(true);
  // The cycle told the handlers it had before this one where the request goes.
  created->SetTargetURI(CurrentURI().UriText());
  if (OnSecureHandlerCreated) OnSecureHandlerCreated(*created);
}

TIdHTTPRoute TIdCustomHTTP::SelectConnection() {
  const bool https = SameTextAscii(CurrentURI().Protocol, "HTTPS");
  if (https) EnsureSecureHandler();
  const bool secure = IOHandler() && IOHandler()->SupportsTLS();
  TIdProxyConnectionInfo& proxy = ProxyParams();
  std::string host;
  int32_t port = 0;
  TIdHTTPRoute route = rtDirect;

  if (!proxy.ProxyServer().empty()) {
    host = AsciiHostName(proxy.ProxyServer());
    port = proxy.ProxyPort();
    route = https ? rtProxyTunnel : rtProxy;
    EIdIOHandlerPropInvalid::ThrowWhen(route == rtProxyTunnel && IOHandler() && !secure, kIOHandlerPropInvalid);
  } else {
    host = CurrentURI().Host;
    port = PortFromText(CurrentURI().Port);
    route = https ? rtDirectSecure : rtDirect;
    EIdIOHandlerPropInvalid::ThrowWhen(route == rtDirectSecure && !secure, kIOHandlerPropInvalid);
  }

  // Without reuse every request starts on a new connection, redirects and repeats included.
  const std::string key = RouteKey(route, host, port);
  const bool keep = HasOption(hoReuseConnection) && ProtocolWorker().Phase() == TIdExchangePhase::Kept &&
                    !key.empty() && key == FConnectionRoute && Connected();
  if (!keep) {
    if (Connected()) Disconnect();
    FConnectionRoute = key;
    // The CONNECT exchange and plain requests go unencrypted; a kept connection stays as it is.
    if (secure) IOHandler()->SetPlainMode(route != rtDirectSecure);
  }
  SetHost(host);
  SetPort(port);
  return route;
}

std::optional<TIdIPVersion> TIdCustomHTTP::ConnectIPVersion() const {
  const bool direct = FProxyParams->ProxyServer().empty();
  if (direct && FCurrentURI->IPVersion == Id_IPv6) return Id_IPv6;
  return TIdTCPClientCustom::ConnectIPVersion();
}

// Empty when no connection may be kept for the route: a secure one whose handler does not
// tell its settings.
std::string TIdCustomHTTP::RouteKey(TIdHTTPRoute ARoute, const std::string& AHost, int32_t APort) {
  std::string security;
  if (ARoute == rtDirectSecure || ARoute == rtProxyTunnel) {
    const std::optional<std::string> settings = IOHandler() ? IOHandler()->SecuritySettings() : std::nullopt;
    if (!settings) return {};
    security = *settings;
  }
  const TIdURI& target = CurrentURI();
  // A connection opened through one SOCKS proxy (or with one set of its credentials) is no
  // way through another.
  const TIdCustomTransparentProxy* tunnel = ConnectionProxy();
  const std::string tunnelKey = tunnel ? tunnel->ConnectionKey() : std::string();
  // Each part is counted, so no text in one can pass for a boundary between two.
  std::string key;
  for (const std::string& part :
       {std::to_string(ARoute), LowerCaseAscii(AHost), std::to_string(APort), LowerCaseAscii(target.Protocol),
        LowerCaseAscii(target.Host), target.Port, std::to_string(target.IPVersion), security, tunnelKey}) {
    key += std::to_string(part.size()) + ":" + part;
  }
  return key;
}

void TIdCustomHTTP::OpenTunnel() {
  TIdHTTPProtocol tunnel;
  TIdHTTPRequest& request = tunnel.Request();
  TIdHTTPResponse& response = tunnel.Response();
  request.UserAgent = Request().UserAgent;
  request.Host = Request().Host;
  request.SetContentLength(Request().ContentLength());
  request.Pragma = "no-cache";
  request.RequestTarget = JoinHostPort(CurrentURI().Host, CurrentURI().Port);
  request.RequestMethod = mkConnect;
  request.ProxyConnection = "keep-alive";
  TMemoryStream body;
  response.BodyStream = &body;

  // A proxy that never answers 200 would otherwise keep the exchange going for ever.
  for (int32_t rounds = 1;; ++rounds) {
    EnsureConnected(response);
    WriteHead(tunnel, nullptr);
    response.StatusLine = IOHandler()->ReadLine("\n", TimeoutFromSetting, FLimits.MaxLineLength);
    if (response.StatusLine.empty()) {
      response.StatusLine = "HTTP/1.0 200 OK";
      response.Connection = "close";
    } else {
      tunnel.ReadResponseHeaders(*IOHandler(), FLimits);
      TakeCookies(request, response);
    }
    if (response.StatusCode() == 200) {
      // Only a secure handler can carry the request through the tunnel (an event handler
      // may have swapped it since the route was chosen).
      TIdIOHandler* io = IOHandler();
      EIdIOHandlerPropInvalid::ThrowWhen(!io || !io->SupportsTLS(), kIOHandlerPropInvalid);
      io->SetPlainMode(false);
      return;
    }
    // Past the bound the proxy's answer is the failure, whatever it means.
    const TIdHTTPDecision decision =
        rounds >= RedirectMaximum ? TIdHTTPDecision{nsFinished, TIdAnswerBody::Error} : EvaluateResponse(tunnel);
    ReadBodyAsDecided(tunnel, decision.Body, {});
  }
}

}  // namespace brondle
