// International host names on the wire: whatever form a URL gives the host in, the request
// line through a proxy, the Host line, CONNECT and the cookie rules see its A-labels, and a
// name without an ASCII form fails before a byte is sent.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "http/IdSSL.h"
#include "http/ScriptedAnswers.h"
#include "message/IdHostName.h"
#include "net/IdSocks.h"
#include "app/ChildProcess.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::kTestReadTimeoutMs;
using brondle::test::ScriptedServer;

namespace {

// AHeaders is put in as it stands, so each line in it must bring its own CRLF.
std::string Ok(const std::string& ABody, const std::string& AHeaders = "") {
  return "HTTP/1.1 200 OK\r\n" + AHeaders + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
}

// Builds the string byte by byte, so zero bytes, which would end a C string, are kept.
std::string Bytes(std::initializer_list<int> AValues) {
  std::string out;
  for (int v : AValues) out += static_cast<char>(v);
  return out;
}

// Returns the request up to and including its blank line. The blank line must be there: otherwise
// npos + 4 wraps to 3 and only the first three bytes come back.
std::string Head(const std::string& ARequest) { return ARequest.substr(0, ARequest.find("\r\n\r\n") + 4); }

// A client whose every request goes to the scripted proxy.
struct ProxiedClient {
  TIdHTTP http;
  // With the proxy set, the made-up hosts in the tests need no servers of their own.
  explicit ProxiedClient(const ScriptedServer& AProxy) {
    http.SetReadTimeout(kTestReadTimeoutMs);
    http.ProxyParams().SetProxyServer(AProxy.Host());
    http.ProxyParams().SetProxyPort(AProxy.Port());
  }
};

// Leaves the bytes as they are, so the tunnel and the request inside it show on the wire.
class PassThroughSecureHandler : public TIdSSLIOHandlerSocketBase {
 public:
  using TIdSSLIOHandlerSocketBase::TIdSSLIOHandlerSocketBase;
  // No handshake takes place, so what follows the CONNECT stays readable text.
  void StartSSL() override {}
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override { return std::make_unique<PassThroughSecureHandler>(); }
};

}  // namespace

TEST(InternationalHost, TheProxyGetsTheALabelsInTheRequestLineAndTheHostLine) {
  struct Case {
    const char* url;
    const char* requestLine;
    const char* host;
    // ß or ς, which a converter on the IDNA2003 rules (wine's) would turn into another name:
    // refused there.
    bool deviation = false;
  };
  // In "B\xC3\274cher" the second byte of the ü is octal, because a hex escape would run on into
  // the c, itself a hex digit; "m\xC3\xBCller" needs no such care. The rows also cover a
  // percent-encoded host, a port, a final dot that is kept, and credentials that must not show in
  // the request line.
  const Case cases[] = {
      {"http://B\xC3\274cher.example/doc", "GET http://xn--bcher-kva.example/doc HTTP/1.1", "xn--bcher-kva.example"},
      {"http://fa\xC3\x9F.de:8080/a/b?c=\xC3\x9F", "GET http://xn--fa-hia.de:8080/a/b?c=%C3%9F HTTP/1.1",
       "xn--fa-hia.de:8080", true},
      {"http://b%C3%BCcher.example/", "GET http://xn--bcher-kva.example/ HTTP/1.1", "xn--bcher-kva.example"},
      {"http://m\xC3\xBCller.example./", "GET http://xn--mller-kva.example./ HTTP/1.1", "xn--mller-kva.example."},
      {"http://user:pw@\xCE\xB2\xCF\x8C\xCE\xBB\xCE\xBF\xCF\x82.gr/", "GET http://xn--nxasmm1c.gr/ HTTP/1.1",
       "xn--nxasmm1c.gr", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ScriptedServer proxy;
    proxy.AddConnection(ConnScript().AwaitHead().Send(Ok("via proxy")).Close());
    ProxiedClient client(proxy);
    if (c.deviation && brondle::test::UnderWine()) {
      EXPECT_THROW(client.http.GetDocument(c.url), EIdInvalidHostName);
      EXPECT_EQ(proxy.ConnectionCount(), 0u);
      continue;
    }
    EXPECT_EQ(client.http.GetDocument(c.url), "via proxy");
    ASSERT_TRUE(proxy.WaitForHead(0));
    const std::string head = Head(proxy.Received(0));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(head.rfind(std::string(c.requestLine) + "\r\n", 0), 0u) << head;
    // The line breaks on both sides pin the whole Host line: a missing or an extra port would fail
    // here.
    EXPECT_NE(head.find(std::string("\r\nHost: ") + c.host + "\r\n"), std::string::npos) << head;
  }
}

// The Location header carries the host as raw UTF-8. The first connection is closed after the 302,
// so the request that follows it is looked for on the second.
TEST(InternationalHost, ARedirectToAnInternationalNameGoesToItsALabels) {
  ScriptedServer proxy;
  proxy.AddConnection(
      ConnScript()
          .AwaitHead()
          .Send("HTTP/1.1 302 Found\r\nLocation: http://m\xC3\xBCller.example/next\r\nContent-Length: 0\r\n\r\n")
          .Close());
  proxy.AddConnection(ConnScript().AwaitHead().Send(Ok("moved")).Close());
  ProxiedClient client(proxy);
  client.http.HandleRedirects = true;
  EXPECT_EQ(client.http.GetDocument("http://example.org/first"), "moved");
  ASSERT_TRUE(proxy.WaitForHead(1));
  const std::string head = Head(proxy.Received(1));
  EXPECT_EQ(head.rfind("GET http://xn--mller-kva.example/next HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nHost: xn--mller-kva.example\r\n"), std::string::npos) << head;
}

TEST(InternationalHost, TheTunnelIsOpenedToTheALabels) {
  ScriptedServer proxy;
  // A single connection serves two heads: first the CONNECT, then, once the tunnel is answered
  // with 200, the GET inside it.
  proxy.AddConnection(ConnScript()
                          .AwaitHead()
                          .Send("HTTP/1.1 200 Connection established\r\n\r\n")
                          .AwaitHead()
                          .Send(Ok("tunnelled"))
                          .Close());
  ProxiedClient client(proxy);
  auto* secure = new PassThroughSecureHandler(&client.http);
  client.http.SetIOHandler(secure);
  EXPECT_EQ(client.http.GetDocument("https://B\xC3\274cher.example/doc"), "tunnelled");
  const std::string wire = proxy.Received(0);
  EXPECT_EQ(wire.rfind("CONNECT xn--bcher-kva.example:443 HTTP/1.1\r\n", 0), 0u) << wire;
  // Cutting off the CONNECT head leaves what the client sent through the tunnel.
  const std::string inside = wire.substr(Head(wire).size());
  // Inside the tunnel the request line has only the path, and Host leaves out the default port 443
  // that CONNECT has to name.
  EXPECT_EQ(inside.rfind("GET /doc HTTP/1.1\r\nHost: xn--bcher-kva.example\r\n", 0), 0u) << inside;
  // The secure handler checks the server's name and certificate against this.
  EXPECT_EQ(secure->TargetURI(), "https://xn--bcher-kva.example:443/doc");
}

TEST(InternationalHost, ANameWithoutAnASCIIFormFailsBeforeAnythingIsSent) {
  // In turn: a sign that maps to "a/c" (U+2100), a zero-width joiner between two Latin letters, a
  // label that starts with a hyphen, and an ü as the single Latin-1 byte 374, which is not valid
  // UTF-8.
  for (const char* url : {"http://\xE2\x84\x80.example/", "http://a\xE2\x80\215b.example/",
                          "https://-b\xC3\274cher.de/", "http://b\374cher.de/"}) {
    SCOPED_TRACE(url);
    ScriptedServer proxy;
    ProxiedClient client(proxy);
    EXPECT_THROW(client.http.GetDocument(url), EIdInvalidHostName);
    EXPECT_EQ(proxy.ConnectionCount(), 0u);
  }
  // A proxy is a host too.
  TIdHTTP http;
  // The URL requested below is plain ASCII, so the exception can only come from the proxy's name.
  http.ProxyParams().SetProxyServer("-b\xC3\274cher.example");
  http.ProxyParams().SetProxyPort(3128);
  EXPECT_THROW(http.GetDocument("http://example.org/"), EIdInvalidHostName);
}

TEST(InternationalHost, CookiesMatchTheALabelsWhateverFormTheirDomainWasWrittenIn) {
  ScriptedServer proxy;
  proxy.AddConnection(ConnScript()
                          .AwaitHead()
                          .Send(Ok("set",
                                   "Set-Cookie: typed=1; Domain=B\xC3\274cher.example\r\n"
                                   "Set-Cookie: ascii=2; Domain=xn--bcher-kva.example\r\n"
                                   "Set-Cookie: other=3; Domain=m\xC3\xBCller.example\r\n"))
                          .Close());
  proxy.AddConnection(ConnScript().AwaitHead().Send(Ok("sent")).Close());
  ProxiedClient client(proxy);
  EXPECT_EQ(client.http.GetDocument("http://b\xC3\274cher.example/"), "set");
  // This request goes to a subdomain, so cookies reach it only through their Domain attribute, and
  // its host is percent-encoded where the first was raw UTF-8.
  EXPECT_EQ(client.http.GetDocument("http://www.b%C3%BCcher.example/"), "sent");
  ASSERT_TRUE(proxy.WaitForHead(1));
  const std::string head = Head(proxy.Received(1));
  EXPECT_EQ(head.rfind("GET http://www.xn--bcher-kva.example/ HTTP/1.1\r\n", 0), 0u) << head;
  // The cookie for another domain (müller.example) is refused for this host, in either form.
  EXPECT_NE(head.find("\r\nCookie: typed=1; ascii=2\r\n"), std::string::npos) << head;
}

// SOCKS 4A and 5 hand the name to the proxy to resolve: its A-labels.
TEST(InternationalHost, ASocksProxyIsAskedForTheALabels) {
  const std::string name = "xn--bcher-kva.example";
  for (const TSocksVersion version : {svSocks4A, svSocks5}) {
    SCOPED_TRACE(version == svSocks5 ? "SOCKS 5" : "SOCKS 4A");
    ScriptedServer origin;
    origin.AddConnection(ConnScript().AwaitHead().Send(Ok("through socks")).Close());
    // The port goes out high byte first: 8080 would be 31, 144.
    const std::string port = Bytes({origin.Port() >> 8, origin.Port() & 0xFF});
    const std::string request = version == svSocks5 ? Bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + port
                                                    : Bytes({4, 1}) + port + Bytes({0, 0, 0, 1, 0}) + name + Bytes({0});
    ConnScript script;
    if (version == svSocks5) {
      // SOCKS 5 first agrees on a method: a greeting of 3 bytes, answered by 0 for no
      // authentication. The second wait counts from the start of the connection, hence 3 + 28 = 31
      // bytes.
      script.AwaitBytes(3)
          .Send(Bytes({5, 0}))
          .AwaitBytes(3 + request.size())
          .Send(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 0}));
    } else {
      // SOCKS 4A has no greeting; the request is answered at once by eight bytes, of which 90
      // means granted.
      script.AwaitBytes(request.size()).Send(Bytes({0, 90, 0, 0, 0, 0, 0, 0}));
    }
    ScriptedServer proxy;
    // After the handshake the proxy passes the bytes on to the origin, which gives the HTTP
    // answer.
    proxy.AddConnection(script.Relay(origin.Port()));
    // Declared before the client, which is given its address, so that it is destroyed after it.
    TIdSocksInfo socks;
    socks.Version = version;
    socks.Host = "127.0.0.1";
    socks.Port = proxy.Port();
    TIdHTTP http;
    http.SetReadTimeout(kTestReadTimeoutMs);
    http.SetTransparentProxy(&socks);
    EXPECT_EQ(http.GetDocument("http://B\xC3\274cher.example:" + std::to_string(origin.Port()) + "/doc"),
              "through socks");
    const std::string sent = proxy.Received(0);
    // A search rather than a prefix test, since under SOCKS 5 the greeting comes before the
    // request.
    EXPECT_NE(sent.find(request), std::string::npos);
    EXPECT_EQ(origin.Received(0).rfind("GET /doc HTTP/1.1\r\nHost: " + name + ":" + std::to_string(origin.Port()), 0),
              0u)
        << origin.Received(0);
  }
}
