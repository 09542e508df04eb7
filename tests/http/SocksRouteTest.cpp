// The HTTP client through a SOCKS proxy set on the client: what reaches the proxy and the
// origin, redirects and kept connections, and https with the origin's certificate checked.
#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <string>

#include "core/IdException.h"
#include "http/ScriptedAnswers.h"
#include "net/IdSocks.h"
#include "support/ScriptedServer.h"
#include "support/TlsFixture.h"
#include "tls/IdTLSIOHandler.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::kTestReadTimeoutMs;
using brondle::test::ScriptedServer;
using brondle::test::TestPki;
using brondle::test::TlsFront;

namespace {

std::string Bytes(std::initializer_list<int> AValues) {
  std::string out;
  for (int v : AValues) out += static_cast<char>(v);
  return out;
}

std::string PortBytes(int APort) { return Bytes({APort >> 8, APort & 0xFF}); }

std::string Ok(const std::string& ABody) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
}

// A SOCKS 5 proxy without authentication that takes one request of ARequestLength bytes and
// then passes the bytes to and from 127.0.0.1:ATo, wherever the request asked to go.
ConnScript Socks5Relay(size_t ARequestLength, int ATo) {
  return ConnScript()
      .AwaitBytes(3)
      .Send(Bytes({5, 0}))
      .AwaitBytes(3 + ARequestLength)
      .Send(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 0}))
      .Relay(ATo);
}

// The CONNECT request a SOCKS 5 proxy gets for a host name.
std::string NameRequest(const std::string& AHost, int APort) {
  return Bytes({5, 1, 0, 3, static_cast<int>(AHost.size())}) + AHost + PortBytes(APort);
}

void UseSocks(TIdSocksInfo& ASocks, int APort) {
  ASocks.Version = svSocks5;
  ASocks.Host = "127.0.0.1";
  ASocks.Port = APort;
}

}  // namespace

TEST(HttpThroughSocks, TheRequestGoesToTheOriginByTheNameInTheURL) {
  ScriptedServer origin;
  origin.AddConnection(ConnScript().AwaitHead().Send(Ok("through socks")).Close());
  const std::string request = NameRequest("localhost", origin.Port());
  ScriptedServer proxy;
  proxy.AddConnection(Socks5Relay(request.size(), origin.Port()));
  TIdSocksInfo socks;
  UseSocks(socks, proxy.Port());
  TIdHTTP http;
  http.SetReadTimeout(kTestReadTimeoutMs);
  http.SetTransparentProxy(&socks);

  EXPECT_EQ(http.GetDocument("http://localhost:" + std::to_string(origin.Port()) + "/doc"), "through socks");
  // The origin form, as for a direct request: the proxy is no HTTP proxy.
  EXPECT_EQ(
      origin.Received(0).rfind("GET /doc HTTP/1.1\r\nHost: localhost:" + std::to_string(origin.Port()) + "\r\n", 0), 0u)
      << origin.Received(0);
  EXPECT_EQ(proxy.Received(0).substr(0, 3 + request.size()), Bytes({5, 1, 0}) + request);
}

TEST(HttpThroughSocks, EachRedirectHopAsksTheProxyForItsOwnDestination) {
  ScriptedServer second;
  second.AddConnection(ConnScript().AwaitHead().Send(Ok("arrived")).Close());
  ScriptedServer first;
  first.AddConnection(ConnScript()
                          .AwaitHead()
                          .Send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(second.Port()) +
                                "/next\r\nContent-Length: 0\r\n\r\n")
                          .Close());
  const std::string toFirst = NameRequest("localhost", first.Port());
  const std::string toSecond = Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + PortBytes(second.Port());
  ScriptedServer proxy;
  proxy.AddConnection(Socks5Relay(toFirst.size(), first.Port()));
  proxy.AddConnection(Socks5Relay(toSecond.size(), second.Port()));
  TIdSocksInfo socks;
  UseSocks(socks, proxy.Port());
  TIdHTTP http;
  http.SetReadTimeout(kTestReadTimeoutMs);
  http.HandleRedirects = true;
  http.SetTransparentProxy(&socks);

  EXPECT_EQ(http.GetDocument("http://localhost:" + std::to_string(first.Port()) + "/"), "arrived");
  ASSERT_EQ(proxy.ConnectionCount(), 2u);
  EXPECT_EQ(proxy.Received(0).substr(3, toFirst.size()), toFirst);
  EXPECT_EQ(proxy.Received(1).substr(3, toSecond.size()), toSecond);
  EXPECT_EQ(second.Received(0).rfind("GET /next HTTP/1.1\r\n", 0), 0u) << second.Received(0);
}

// A kept connection is reused only through the proxy it was opened through; without a
// proxy the next request goes straight to the origin.
TEST(HttpThroughSocks, AKeptConnectionServesOnlyTheSameProxySettings) {
  ScriptedServer origin;
  origin.AddConnection(ConnScript().AwaitHead().Send(Ok("1")).AwaitHead().Send(Ok("2")).KeepOpen());
  origin.AddConnection(ConnScript().AwaitHead().Send(Ok("3")).KeepOpen());
  origin.AddConnection(ConnScript().AwaitHead().Send(Ok("4")).KeepOpen());
  const std::string request = NameRequest("localhost", origin.Port());
  ScriptedServer proxyA;
  proxyA.AddConnection(Socks5Relay(request.size(), origin.Port()));
  ScriptedServer proxyB;
  proxyB.AddConnection(Socks5Relay(request.size(), origin.Port()));
  TIdSocksInfo socks;
  UseSocks(socks, proxyA.Port());
  TIdHTTP http;
  http.SetReadTimeout(kTestReadTimeoutMs);
  http.HTTPOptions = hoReuseConnection;
  http.SetTransparentProxy(&socks);
  const std::string url = "http://localhost:" + std::to_string(origin.Port()) + "/";

  EXPECT_EQ(http.GetDocument(url + "1"), "1");
  EXPECT_EQ(http.GetDocument(url + "2"), "2");
  socks.Port = proxyB.Port();
  EXPECT_EQ(http.GetDocument(url + "3"), "3");
  socks.Version = svNoSocks;
  EXPECT_EQ(http.GetDocument(url + "4"), "4");

  EXPECT_EQ(proxyA.ConnectionCount(), 1u);
  EXPECT_EQ(proxyB.ConnectionCount(), 1u);
  ASSERT_TRUE(origin.WaitForConnections(3));
  EXPECT_EQ(origin.ConnectionCount(), 3u);
  EXPECT_EQ(origin.Received(2).rfind("GET /4 HTTP/1.1\r\n", 0), 0u) << origin.Received(2);
}

// https: the TLS session runs inside the tunnel, with the name of the URL for SNI and for
// the certificate check.
TEST(HttpThroughSocks, HttpsChecksTheOriginsCertificateInsideTheTunnel) {
  REQUIRE_TEST_PKI();
  const struct {
    const char* name;
    bool rightName;
  } cases[] = {{"the certificate names the host", true}, {"a certificate for another name", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer backend;
    backend.SetDefaultScript(ConnScript().AwaitHead().Send(Ok("secure through socks")).Close());
    TlsFront front(c.rightName ? TestPki::Get().Localhost() : TestPki::Get().WrongHost(), backend.Port());
    ASSERT_TRUE(front.Ready());
    const std::string request = NameRequest("localhost", front.Port());
    ScriptedServer proxy;
    proxy.AddConnection(Socks5Relay(request.size(), front.Port()));
    TIdSocksInfo socks;
    UseSocks(socks, proxy.Port());
    TIdTLSIOHandler tls;
    tls.CAFile = TestPki::Get().CAFile();
    TIdHTTP http;
    http.SetIOHandler(&tls);
    http.SetReadTimeout(kTestReadTimeoutMs);
    http.SetTransparentProxy(&socks);
    const std::string url = "https://localhost:" + std::to_string(front.Port()) + "/doc";
    if (c.rightName) {
      EXPECT_EQ(http.GetDocument(url), "secure through socks");
      EXPECT_EQ(backend.Received(0).rfind("GET /doc HTTP/1.1\r\nHost: localhost:" + std::to_string(front.Port()), 0),
                0u);
    } else {
      EXPECT_THROW(http.GetDocument(url), EIdTLSHandshakeError);
      for (size_t i = 0; i < backend.ConnectionCount(); ++i) EXPECT_EQ(backend.Received(i), "");
    }
    // Through the tunnel the proxy saw the name, and then only TLS records (a handshake
    // record begins with 0x16).
    ASSERT_GT(proxy.Received(0).size(), 3 + request.size());
    EXPECT_EQ(proxy.Received(0).substr(3, request.size()), request);
    EXPECT_EQ(proxy.Received(0)[3 + request.size()], '\x16');
  }
}
