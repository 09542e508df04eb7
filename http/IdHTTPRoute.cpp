// Where the connection of a request goes: straight, through a proxy, or through a CONNECT
// tunnel for a secure target.

#include <cstdint>

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "http/IdSSL.h"
#include "message/IdURI.h"
#include "net/IdIOHandler.h"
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
  if (dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler())) return;
  if (IOHandler() && !OwnsIOHandler()) return;
  if (Connected()) Disconnect();
  TIdSSLIOHandlerSocketBase* created = DefaultSSLIOHandlerClass()(this);
  SetIOHandler(created);
  created->OnStatus = OnStatus;
  SetOwnsIOHandler(true);
  // The cycle told the handlers it had before this one where the request goes.
  created->SetTargetURI(CurrentURI().UriText());
}

TIdHTTPRoute TIdCustomHTTP::SelectConnection() {
  if (SameTextAscii(CurrentURI().Protocol, "HTTPS")) EnsureSecureHandler();
  auto* secure = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler());
  TIdProxyConnectionInfo& proxy = ProxyParams();
  std::string host;
  int32_t port = 0;
  TIdHTTPRoute route = rtDirect;

  // Every request starts on a new connection, redirects and repeats included.
  if (Connected()) Disconnect();

  if (!proxy.ProxyServer().empty()) {
    host = proxy.ProxyServer();
    port = proxy.ProxyPort();
    if (SameTextAscii(CurrentURI().Protocol, "HTTPS")) {
      route = rtProxyTunnel;
      if (IOHandler()) {
        EIdIOHandlerPropInvalid::ThrowWhen(!secure, kIOHandlerPropInvalid);
        secure->SetPlainMode(true);
      }
    } else {
      route = rtProxy;
      if (secure) secure->SetPlainMode(true);
    }
  } else {
    host = CurrentURI().Host;
    port = PortFromText(CurrentURI().Port);
    if (SameTextAscii(CurrentURI().Protocol, "HTTPS")) {
      EIdIOHandlerPropInvalid::ThrowWhen(!secure, kIOHandlerPropInvalid);
      secure->SetPlainMode(false);
      route = rtDirectSecure;
    } else {
      route = rtDirect;
      if (secure) secure->SetPlainMode(true);
    }
  }
  SetHost(host);
  SetPort(port);
  return route;
}

void TIdCustomHTTP::OpenTunnel() {
  TIdHTTPProtocol tunnel(this);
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
    response.StatusLine = IOHandler()->ReadLine();
    if (response.StatusLine.empty()) {
      response.StatusLine = "HTTP/1.0 200 OK";
      response.Connection = "close";
    } else {
      tunnel.ReadResponseHeaders(*IOHandler());
      TakeCookies(request, response);
    }
    if (response.StatusCode() == 200) {
      // Only a secure handler can carry the request through the tunnel (an event handler
      // may have swapped it since the route was chosen).
      auto* secure = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler());
      EIdIOHandlerPropInvalid::ThrowWhen(!secure, kIOHandlerPropInvalid);
      secure->SetPlainMode(false);
      return;
    }
    if (rounds >= RedirectMaximum) RaiseUnlessAccepted(tunnel, {});
    EvaluateResponse(tunnel, {});
  }
}

}  // namespace brondle
