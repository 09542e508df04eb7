// Connection reuse, counted on the server's side: which requests share a connection, which
// get a new one, and what happens when a server drops a connection the client kept.
#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/IdException.h"
#include "http/IdSSL.h"
#include "http/ScriptedAnswers.h"
#include "net/IdIOHandlerStack.h"
#include "platform/Streams.h"
#include "stack/IdSocketErrorCodes.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::kPostBody;
using brondle::test::kTestReadTimeoutMs;
using brondle::test::Reply;
using brondle::test::ScriptedServer;

namespace {

std::string Ok(const std::string& ABody) { return Reply("200 OK", "", ABody); }

// A connection that answers each of AAnswers after the next request head, then stays open.
ConnScript Serving(const std::vector<std::string>& AAnswers) {
  ConnScript script;
  for (const std::string& answer : AAnswers) script.AwaitHead().Send(answer);
  return script.KeepOpen();
}

// The requests one connection carried, in order: method and target, " auth" when it carried
// credentials, the body in brackets.
std::string Carried(const std::string& AReceived) {
  std::string out;
  for (size_t at = 0; at < AReceived.size();) {
    const size_t end = AReceived.find("\r\n\r\n", at);
    if (end == std::string::npos) return out + " + a partial head";
    const std::string head = AReceived.substr(at, end + 4 - at);
    size_t length = 0;
    if (const size_t cl = head.find("\r\nContent-Length: "); cl != std::string::npos) {
      length = std::stoul(head.substr(cl + 18));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    line.resize(line.rfind(' '));
    if (head.find("\r\nAuthorization: ") != std::string::npos) line += " auth";
    if (length > 0) line += " [" + AReceived.substr(end + 4, length) + "]";
    out += (out.empty() ? "" : ", ") + line;
    at = end + 4 + length;
  }
  return out;
}

std::vector<std::string> EveryConnection(const ScriptedServer& AServer) {
  std::vector<std::string> seen;
  for (size_t i = 0; i < AServer.ConnectionCount(); ++i) seen.push_back(Carried(AServer.Received(i)));
  return seen;
}

enum class TBodyUse { Read, NotAsked };

struct Call {
  TIdHTTPMethod method;
  const char* path;
  const char* outcome;  // "ok: <body>", "raised <code>", "not resent" or "failed"
  TBodyUse body = TBodyUse::Read;
};

std::string Outcome(TIdHTTP& AHttp, const std::string& ABase, const Call& ACall) {
  TStringStream source(kPostBody);
  TStringStream result;
  try {
    AHttp.RunRequest(ACall.method, ABase + ACall.path, ACall.method == mkPost ? &source : nullptr,
                     ACall.body == TBodyUse::Read ? &result : nullptr, {});
    return "ok: " + result.DataString();
  } catch (const EIdHTTPProtocolException& e) {
    return "raised " + std::to_string(e.ReplyErrorCode());
  } catch (const EIdRequestNotResent& e) {
    // The caller learns why: the close that met the request.
    EXPECT_NE(std::string(e.what()).find("not idempotent"), std::string::npos) << e.what();
    return "not resent";
  } catch (const EIdException&) {
    return "failed";
  }
}

// Stands in for a secure handler whose settings the client compares; bytes pass unchanged.
class SettingsSecureHandler : public TIdSSLIOHandlerSocketBase {
 public:
  using TIdSSLIOHandlerSocketBase::TIdSSLIOHandlerSocketBase;
  void StartSSL() override {}
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override { return std::make_unique<SettingsSecureHandler>(); }
  std::optional<std::string> SecuritySettings() const override { return Settings; }
  std::optional<std::string> Settings = "verify";
};

// A socket handler whose next send fails with the failure handed to FailNextSend, as a
// kept connection's socket may fail when the server has let go of it.
class FailingSendHandler : public TIdIOHandlerStack {
 public:
  using TIdIOHandlerStack::TIdIOHandlerStack;
  std::function<void()> FailNextSend;

 protected:
  void SendTransportBytes(const TBytes& ABytes) override {
    if (auto fail = std::exchange(FailNextSend, nullptr)) fail();
    TIdIOHandlerStack::SendTransportBytes(ABytes);
  }
};

}  // namespace

// Each case: the server's connections, the calls one component makes, what each call gives,
// and the requests every connection carried.
TEST(ConnectionReuse, WhichRequestsShareAConnection) {
  const std::string big(1024 * 1024 + 100, 'e');  // beyond what an error body keeps
  struct Case {
    const char* name;
    TIdHTTPOptions options;
    TIdHTTPProtocolVersion version = pv1_1;
    std::vector<ConnScript> connections;
    std::vector<Call> calls;
    std::vector<std::string> carried;
    bool closedBeforeNextCall = false;  // the first connection's script ends before the next call
  };
  const TIdHTTPOptions reuse = hoInProcessAuth | hoReuseConnection;
  const TIdHTTPOptions noReuse = hoInProcessAuth;
  const Case cases[] = {
      {.name = "without reuse every request gets a new connection",
       .options = noReuse,
       .connections = {Serving({Ok("a")}), Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkGet, "/b", "ok: b"}},
       .carried = {"GET /a", "GET /b"}},
      {.name = "with reuse a persistent answer keeps the connection",
       .options = reuse,
       .connections = {Serving({Ok("a"), Ok("b"), Ok("c")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkPost, "/b", "ok: b"}, {mkGet, "/c", "ok: c"}},
       .carried = {"GET /a, POST /b [data], GET /c"}},
      {.name = "Connection: close ends it, among other options too",
       .options = reuse,
       .connections = {Serving({Reply("200 OK", "Connection: keep-alive, close\r\n", "a")}), Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkGet, "/b", "ok: b"}},
       .carried = {"GET /a", "GET /b"}},
      {.name = "an HTTP/1.0 answer without keep-alive ends it",
       .options = reuse,
       .connections = {Serving({"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na"}), Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkGet, "/b", "ok: b"}},
       .carried = {"GET /a", "GET /b"}},
      {.name = "an HTTP/1.0 answer with keep-alive keeps it",
       .options = reuse,
       .connections = {Serving({"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\na", Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkGet, "/b", "ok: b"}},
       .carried = {"GET /a, GET /b"}},
      {.name = "a request sent as HTTP/1.0 keeps it only on keep-alive",
       .options = reuse,
       .version = pv1_0,
       .connections = {Serving({Ok("a")}), Serving({Reply("200 OK", "Connection: keep-alive\r\n", "b"), Ok("c")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkGet, "/b", "ok: b"}, {mkGet, "/c", "ok: c"}},
       .carried = {"GET /a", "GET /b, GET /c"}},
      {.name = "a HEAD answer's length announces no body to skip",
       .options = reuse,
       .connections = {Serving({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", Ok("b")})},
       .calls = {{mkHead, "/a", "ok: "}, {mkGet, "/b", "ok: b"}},
       .carried = {"HEAD /a, GET /b"}},
      {.name = "an error body beyond what the failure keeps is read to its end",
       .options = reuse,
       .connections = {Serving({Reply("404 Not Found", "", big), Ok("b")})},
       .calls = {{mkGet, "/a", "raised 404"}, {mkGet, "/b", "ok: b"}},
       .carried = {"GET /a, GET /b"}},

      // The body comes after a pause: when the client decides, none of it has arrived yet.
      {.name = "a body nobody read leaves the connection",
       .options = reuse,
       .connections = {ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n")
                           .Pause(100)
                           .Send("unread")
                           .KeepOpen(),
                       Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: ", TBodyUse::NotAsked}, {mkGet, "/b", "ok: b"}},
       .carried = {"GET /a", "GET /b"}},
      {.name = "bytes beyond the answer are not taken for the next one",
       .options = reuse,
       .connections = {Serving({Ok("a") + Ok("smuggled")}), Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkGet, "/b", "ok: b"}},
       .carried = {"GET /a", "GET /b"}},
      {.name = "a 401 is repeated with credentials on the same connection",
       .options = reuse,
       .connections = {Serving(
           {Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "no"), Ok("secret")})},
       .calls = {{mkGet, "/a", "ok: secret"}},
       .carried = {"GET /a, GET /a auth"}},
      {.name = "a redirect on the same route follows on the same connection",
       .options = reuse,
       .connections = {Serving({Reply("302 Found", "Location: /b\r\n", "moved"), Ok("b")})},
       .calls = {{mkGet, "/a", "ok: b"}},
       .carried = {"GET /a, GET /b"}},
      {.name = "a close seen before sending costs only a new connection, even for a POST",
       .options = reuse,
       .connections = {ConnScript().AwaitHead().Send(Ok("a")).Close(), Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkPost, "/b", "ok: b"}},
       .carried = {"GET /a", "POST /b [data]"},
       .closedBeforeNextCall = true},
      {.name = "an idle close that meets the GET: it goes out once more",
       .options = reuse,
       .connections = {ConnScript().AwaitHead().Send(Ok("a")).AwaitHead().Close(), Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkGet, "/b", "ok: b"}},
       .carried = {"GET /a, GET /b", "GET /b"}},
      {.name = "an idle reset that meets the PUT: it goes out once more, body and all",
       .options = reuse,
       .connections = {ConnScript().AwaitHead().Send(Ok("a")).AwaitHead().Reset(), Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkPut, "/b", "ok: b"}},
       .carried = {"GET /a, PUT /b", "PUT /b"}},
      {.name = "an idle close that meets the POST: it fails with the reason",
       .options = reuse,
       .connections = {ConnScript().AwaitHead().Send(Ok("a")).AwaitText(kPostBody).Close(), Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkPost, "/b", "not resent"}},
       .carried = {"GET /a, POST /b [data]"}},
      {.name = "a POST the caller allowed to be sent twice goes out once more",
       .options = reuse | hoResendNonIdempotent,
       .connections = {ConnScript().AwaitHead().Send(Ok("a")).AwaitText(kPostBody).Close(), Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkPost, "/b", "ok: b"}},
       .carried = {"GET /a, POST /b [data]", "POST /b [data]"}},
      {.name = "a close after the first byte of the answer is a failure, not sent again",
       .options = reuse,
       .connections = {ConnScript().AwaitHead().Send(Ok("a")).AwaitHead().Send("HTTP/1.1 2").Close(),
                       Serving({Ok("b")})},
       .calls = {{mkGet, "/a", "ok: a"}, {mkGet, "/b", "failed"}},
       .carried = {"GET /a, GET /b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    for (const ConnScript& connection : c.connections) server.AddConnection(connection);
    TIdHTTP http;
    http.SetReadTimeout(kTestReadTimeoutMs);
    http.HTTPOptions = c.options;
    http.ProtocolVersion = c.version;
    http.HandleRedirects = true;
    http.Request().Username = "user";
    http.Request().Password = "pass";
    for (size_t i = 0; i < c.calls.size(); ++i) {
      // The server's close must have reached the client before it looks at the connection.
      if (i > 0 && c.closedBeforeNextCall) {
        EXPECT_TRUE(server.WaitForScriptEnd(0));
      }
      EXPECT_EQ(Outcome(http, server.BaseUrl(), c.calls[i]), c.calls[i].outcome) << c.calls[i].path;
    }
    // Once the client has let go of every connection, the server has recorded all they carried.
    http.Disconnect();
    for (size_t i = 0; i < server.ConnectionCount(); ++i) EXPECT_TRUE(server.WaitForScriptEnd(i)) << i;
    EXPECT_EQ(EveryConnection(server), c.carried);
  }
}

// A connection carries the next request only where that request goes: the same scheme, host,
// port, proxy and security settings.
TEST(ConnectionReuse, OnlyTheSameRouteSharesAConnection) {
  struct Case {
    const char* name;
    bool secure;
    std::function<void(TIdHTTP&, SettingsSecureHandler&)> between;  // done between the two requests
    size_t connections;
  };
  const std::string base = "127.0.0.1";
  const Case cases[] = {
      {"the same target", false, [](TIdHTTP&, SettingsSecureHandler&) {}, 1},
      {"reuse switched off", false, [](TIdHTTP& h, SettingsSecureHandler&) { h.HTTPOptions = 0; }, 2},
      {"the same secure settings", true, [](TIdHTTP&, SettingsSecureHandler&) {}, 1},
      {"other secure settings", true, [](TIdHTTP&, SettingsSecureHandler& s) { s.Settings = "no verify"; }, 2},
      {"a secure handler that does not tell its settings", true,
       [](TIdHTTP&, SettingsSecureHandler& s) { s.Settings = std::nullopt; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.SetDefaultScript(Serving({Ok("1"), Ok("2")}));
    TIdHTTP http;
    http.SetReadTimeout(kTestReadTimeoutMs);
    http.HTTPOptions = hoReuseConnection;
    auto* handler = new SettingsSecureHandler(&http);
    http.SetIOHandler(handler);
    const std::string url = std::string(c.secure ? "https://" : "http://") + base + ":" + std::to_string(server.Port());
    EXPECT_EQ(http.GetDocument(url + "/1"), "1");
    c.between(http, *handler);
    // A new connection's first answer is "1".
    EXPECT_EQ(http.GetDocument(url + "/2"), c.connections == 2 ? "1" : "2");
    EXPECT_EQ(server.ConnectionCount(), c.connections);
  }
  {
    SCOPED_TRACE("through a proxy, then straight to the same address");
    ScriptedServer server;
    server.SetDefaultScript(Serving({Ok("1"), Ok("2")}));
    TIdHTTP http;
    http.SetReadTimeout(kTestReadTimeoutMs);
    http.HTTPOptions = hoReuseConnection;
    http.ProxyParams().SetProxyServer(server.Host());
    http.ProxyParams().SetProxyPort(server.Port());
    EXPECT_EQ(http.GetDocument(server.BaseUrl() + "/1"), "1");
    http.ProxyParams().SetProxyServer("");
    EXPECT_EQ(http.GetDocument(server.BaseUrl() + "/2"), "1");
    EXPECT_EQ(server.ConnectionCount(), 2u);
    EXPECT_EQ(Carried(server.Received(0)), "GET " + server.BaseUrl() + "/1");
  }
}

// On a kept connection, whatever breaks the socket before the answer begins is the stale
// connection's: a GET goes out once more on a new one. A failure that is not the connection's
// fails the request there.
TEST(ConnectionReuse, AnyFailureOfAKeptSocketSendsTheRequestOnceMore) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* outcome;
    size_t connections;
  };
  const Case cases[] = {
      {"a reset", [] { throw EIdSocketError(Id_WSAECONNRESET, "Socket Error # 10054"); }, "ok: b", 2},
      {"a send after the shutdown", [] { throw EIdSocketError(Id_WSAESHUTDOWN, "Socket Error # 10058"); }, "ok: b", 2},
      {"the socket found closed", [] { EIdClosedSocket::ThrowNew("Disconnected."); }, "ok: b", 2},
      {"not connected", [] { EIdNotConnected::ThrowNew("Not Connected"); }, "ok: b", 2},
      {"the secure session broke", [] { EIdTLSError::ThrowNew("bad record mac"); }, "ok: b", 2},
      {"a read time-out", [] { EIdReadTimeout::ThrowNew("Read timed out."); }, "failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.AddConnection(Serving({Ok("a")}));
    server.AddConnection(Serving({Ok("b")}));
    TIdHTTP http;
    auto* handler = new FailingSendHandler(&http);
    http.SetIOHandler(handler);
    http.SetReadTimeout(kTestReadTimeoutMs);
    http.HTTPOptions = hoReuseConnection;
    EXPECT_EQ(Outcome(http, server.BaseUrl(), {mkGet, "/a", "ok: a"}), "ok: a");
    handler->FailNextSend = c.fail;
    EXPECT_EQ(Outcome(http, server.BaseUrl(), {mkGet, "/b", c.outcome}), c.outcome);
    EXPECT_EQ(server.ConnectionCount(), c.connections);
  }
}

// A proxy that refuses the tunnel leaves nothing its connection could be kept for, whatever an
// earlier answer said of an earlier connection: the next request asks for the tunnel again on
// a connection of its own, and no request meant for the tunnel goes to the proxy in its place.
TEST(ConnectionReuse, AProxyThatRefusesTheTunnelKeepsNoConnection) {
  ScriptedServer proxy;
  proxy.AddConnection(Serving({Ok("plain")}));
  // Kept open after the refusal, so whatever the client sends next on it would be answered.
  proxy.AddConnection(Serving({Reply("403 Forbidden", "", ""), Ok("not through a tunnel")}));
  proxy.AddConnection(Serving({Reply("403 Forbidden", "", "")}));
  TIdHTTP http;
  http.SetReadTimeout(kTestReadTimeoutMs);
  http.HTTPOptions = hoReuseConnection;
  http.SetIOHandler(new SettingsSecureHandler(&http));
  http.ProxyParams().SetProxyServer(proxy.Host());
  http.ProxyParams().SetProxyPort(proxy.Port());
  EXPECT_EQ(Outcome(http, "http://example.invalid", {mkGet, "/a", ""}), "ok: plain");
  EXPECT_EQ(Outcome(http, "https://example.invalid", {mkGet, "/b", ""}), "raised 403");
  EXPECT_EQ(Outcome(http, "https://example.invalid", {mkGet, "/b", ""}), "raised 403");
  EXPECT_EQ(EveryConnection(proxy),
            (std::vector<std::string>{"GET http://example.invalid/a", "CONNECT example.invalid:443",
                                      "CONNECT example.invalid:443"}));
}

// A redirect to another server leaves the first connection and opens one there.
TEST(ConnectionReuse, ARedirectToAnotherRouteClosesTheFirstConnection) {
  ScriptedServer other;
  other.AddConnection(Serving({Ok("there")}));
  ScriptedServer first;
  first.AddConnection(Serving({Reply("302 Found", "Location: " + other.BaseUrl() + "/b\r\n", "")}));
  TIdHTTP http;
  http.SetReadTimeout(kTestReadTimeoutMs);
  http.HTTPOptions = hoReuseConnection;
  http.HandleRedirects = true;
  EXPECT_EQ(http.GetDocument(first.BaseUrl() + "/a"), "there");
  EXPECT_TRUE(first.WaitForPeerClose(0));
  EXPECT_EQ(first.ConnectionCount(), 1u);
  EXPECT_EQ(other.ConnectionCount(), 1u);
}

// Only a connection kept from an earlier answer may turn out stale: a new one that fails while
// the request goes out fails the request, which is not sent again, whatever its method.
TEST(ConnectionReuse, ANewConnectionThatFailsIsNotTriedAgain) {
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Reset());
  server.SetDefaultScript(Serving({Ok("second")}));
  TIdHTTP http;
  http.SetReadTimeout(kTestReadTimeoutMs);
  http.HTTPOptions = hoReuseConnection;
  // More than the sockets can hold, so the reset meets the body still being sent.
  TStringStream body(std::string(16 * 1024 * 1024, 'p'));
  TStringStream result;
  EXPECT_THROW(http.RunRequest(mkPut, server.BaseUrl() + "/big", &body, &result, {}), EIdException);
  EXPECT_EQ(server.ConnectionCount(), 1u);
}
