// The way to the origin: a CONNECT tunnel through a proxy and what its refusal gives the
// caller, and which handler an https URL is fetched through.
#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "http/IdSSL.h"
#include "http/ScriptedAnswers.h"
#include "net/IdIOHandlerStack.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using namespace brondle::test;

namespace {

// A stand-in for a secure handler that leaves the bytes as they are, so the tunnel and the
// request after it can be seen on the wire.
class PassThroughSecureHandler : public TIdSSLIOHandlerSocketBase {
 public:
  using TIdSSLIOHandlerSocketBase::TIdSSLIOHandlerSocketBase;
  void SetPlainMode(bool AValue) override {
    Modes.push_back(AValue);
    TIdSSLIOHandlerSocketBase::SetPlainMode(AValue);
  }
  void StartSSL() override {}
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override { return std::make_unique<PassThroughSecureHandler>(); }
  std::vector<bool> Modes;
};

}  // namespace

TEST(HTTPClient, TunnelOpensOnAnEmptyAnswerAndCarriesTheRequest) {
  ScriptedServer proxy;
  proxy.AddConnection(ConnScript().AwaitHead().Send("\r\n").AwaitHead().Send(Reply("200 OK", "", "tunnelled")).Close());
  Client client;
  auto* secure = new PassThroughSecureHandler(&client.http);
  client.http.SetIOHandler(secure);
  client.http.ProxyParams().SetProxyServer("127.0.0.1");
  client.http.ProxyParams().SetProxyPort(proxy.Port());
  EXPECT_EQ(client.http.GetDocument("https://secure.invalid/doc"), "tunnelled");
  const std::string wire = proxy.Received(0);
  const std::string connect =
      "CONNECT secure.invalid:443 HTTP/1.1\r\n"
      "Pragma: no-cache\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Host: secure.invalid\r\n"
      "Accept: text/html, */*\r\n"
      "User-Agent: Mozilla/3.0 (compatible; brondleHTTP Library)\r\n"
      "\r\n";
  EXPECT_EQ(wire.substr(0, connect.size()), connect);
  EXPECT_EQ(RequestLine(wire.substr(connect.size())), "GET /doc HTTP/1.1");
  EXPECT_EQ(secure->Modes, (std::vector<bool>{true, false}));
  EXPECT_EQ(secure->TargetURI(), "https://secure.invalid:443/doc");
}

TEST(HTTPClient, TunnelFailsWithTheProxyAnswer) {
  {
    SCOPED_TRACE("407 to the stored credentials, without a handler");
    ScriptedServer proxy;
    // Each answer closes its connection, and says so: the repeat never races the close.
    proxy.SetDefaultScript(Answer(
        Reply("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"p\"\r\nConnection: close\r\n")));
    Client client;
    client.http.SetIOHandler(new PassThroughSecureHandler(&client.http));
    client.http.ProxyParams().SetProxyServer("127.0.0.1");
    client.http.ProxyParams().SetProxyPort(proxy.Port());
    client.http.ProxyParams().ProxyUsername = "pu";
    client.http.ProxyParams().ProxyPassword = "stale";
    EXPECT_EQ(CodeOf([&] { client.http.GetDocument("https://secure.invalid/"); }), 407);
    // The stored password went out once; the proxy's refusal of it is what spends it.
    ASSERT_EQ(proxy.ConnectionCount(), 2u);
    EXPECT_FALSE(HasHeader(proxy.Received(0), "Proxy-Authorization: Basic cHU6c3RhbGU="));
    EXPECT_TRUE(HasHeader(proxy.Received(1), "Proxy-Authorization: Basic cHU6c3RhbGU="));
    EXPECT_EQ(client.http.ProxyParams().ProxyPassword, "");
  }
  {
    SCOPED_TRACE("a proxy that keeps redirecting the CONNECT");
    ScriptedServer proxy;
    proxy.SetDefaultScript(Answer(Reply("302 Found", "Location: /again\r\nConnection: close\r\n")));
    Client client;
    client.http.SetIOHandler(new PassThroughSecureHandler(&client.http));
    client.http.HandleRedirects = true;
    client.http.RedirectMaximum = 3;
    client.http.ProxyParams().SetProxyServer("127.0.0.1");
    client.http.ProxyParams().SetProxyPort(proxy.Port());
    EXPECT_EQ(CodeOf([&] { client.http.GetDocument("https://secure.invalid/"); }), 302);
    EXPECT_EQ(proxy.ConnectionCount(), 3u);
  }
}

TEST(HTTPClient, HttpsGetsTheRegisteredSecureHandlerUnlessTheCallerAssignedOne) {
  // The pass-through stand-in takes the place of the system's TLS handler.
  SetDefaultSSLIOHandlerClass(
      [](TComponent* AOwner) -> TIdSSLIOHandlerSocketBase* { return new PassThroughSecureHandler(AOwner); });
  struct Restore {
    ~Restore() { SetDefaultSSLIOHandlerClass(nullptr); }
  } restore;
  {
    SCOPED_TRACE("a plain handler the caller assigned is refused before connecting");
    Client client;
    TIdIOHandlerStack plain;
    client.http.SetIOHandler(&plain);
    EXPECT_THROW(client.http.GetDocument("https://127.0.0.1:1/"), EIdIOHandlerPropInvalid);
  }
  {
    SCOPED_TRACE("the component's own plain handler gives way; the secure one then serves http too");
    ScriptedServer server;
    server.SetDefaultScript(Answer(Reply("200 OK", "", "x")));
    Client client;
    EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/plain"), "x");
    EXPECT_EQ(dynamic_cast<TIdSSLIOHandlerSocketBase*>(client.http.IOHandler()), nullptr);
    const std::string secureUrl = "https://127.0.0.1:" + std::to_string(server.Port()) + "/secure";
    EXPECT_EQ(client.http.GetDocument(secureUrl), "x");
    auto* secure = dynamic_cast<PassThroughSecureHandler*>(client.http.IOHandler());
    ASSERT_NE(secure, nullptr);
    EXPECT_TRUE(client.http.OwnsIOHandler());
    EXPECT_EQ(secure->TargetURI(), secureUrl);
    EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/again"), "x");
    EXPECT_EQ(client.http.IOHandler(), secure);
    EXPECT_EQ(secure->Modes, (std::vector<bool>{false, true}));
    EXPECT_EQ(RequestLine(server.Received(1)), "GET /secure HTTP/1.1");
    // 443 is https's own port; any other shows in the Host line.
    EXPECT_TRUE(HasHeader(server.Received(1), "Host: 127.0.0.1:" + std::to_string(server.Port())));
  }
}

// A cookie the server marked Secure goes back only over TLS: through a handler that can carry
// it, to an https URI (the same handler carries plain http in plain mode).
TEST(HTTPClient, ASecureCookieGoesBackOnlyOverTLS) {
  struct Case {
    const char* name;
    bool secureHandler;
    const char* firstScheme;
    const char* secondScheme;
    const char* cookie;
  };
  const Case cases[] = {
      {"secure handler, https", true, "https", "https", "Cookie: s=1; p=2"},
      {"plain handler, http", false, "http", "http", "Cookie: p=2"},
      {"secure handler, https, then plain http", true, "https", "http", "Cookie: p=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.AddConnection(Answer(Reply("200 OK", "Set-Cookie: s=1; Secure\r\nSet-Cookie: p=2\r\n", "first")));
    server.AddConnection(Answer(Reply("200 OK", "", "second")));
    Client client;
    if (c.secureHandler) client.http.SetIOHandler(new PassThroughSecureHandler(&client.http));
    const std::string host = "://127.0.0.1:" + std::to_string(server.Port()) + "/";
    EXPECT_EQ(client.http.GetDocument(c.firstScheme + host + "first"), "first");
    EXPECT_EQ(client.http.GetDocument(c.secondScheme + host + "second"), "second");
    EXPECT_TRUE(HasHeader(server.Received(1), c.cookie)) << server.Received(1);
  }
}
