// The secure handler against a real TLS peer on loopback. Written against the shared face
// of TIdTLSIOHandler, so every system's TLS engine runs the same tests.
#include "tls/IdTLSIOHandler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/ChildProcess.h"
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "net/IdTCPClient.h"
#include "support/ScriptedServer.h"
#include "support/TlsFixture.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::ScopedEnv;
using brondle::test::ScriptedServer;
using brondle::test::TestPki;
using brondle::test::TlsFront;

namespace {

constexpr int32_t kTestReadTimeoutMs = 10000;

std::string Reply(const std::string& ABody, const std::string& AHeaders = "") {
  return "HTTP/1.1 200 OK\r\n" + AHeaders + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
}

std::string Chunked(const std::string& ABody) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", ABody.size());
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + ABody + "\r\n0\r\n\r\n";
}

std::string UntilClose(const std::string& ABody) { return "HTTP/1.1 200 OK\r\n\r\n" + ABody; }

std::string Pattern(size_t ASize) {
  std::string s(ASize, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::string Url(const std::string& AHost, int APort, const std::string& APath = "/doc") {
  return "https://" + AHost + ":" + std::to_string(APort) + APath;
}

// OpenSSL releases differ in the capitals of their reasons.
std::string Lower(std::string AText) {
  for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

// A client that trusts the test CA only.
struct SecureClient {
  TIdTLSIOHandler tls;
  TIdHTTP http;
  SecureClient() {
    tls.CAFile = TestPki::Get().CAFile();
    http.SetIOHandler(&tls);
    http.SetReadTimeout(kTestReadTimeoutMs);
  }
};

// What a failing request raised: its class and message.
struct Failure {
  bool handshake = false;
  bool verify = false;  // the certificate was refused (not worth another attempt)
  std::string message;
};

Failure FailureOf(const std::function<void()>& AAction) {
  Failure f;
  try {
    AAction();
    f.message = "(no failure)";
  } catch (const EIdTLSVerifyError& e) {
    f.handshake = true;
    f.verify = true;
    f.message = e.what();
  } catch (const EIdTLSHandshakeError& e) {
    f.handshake = true;
    f.message = e.what();
  } catch (const std::exception& e) {
    f.message = e.what();
  }
  return f;
}

// Connects a TCP client through the handler straight to a loopback port, without TIdHTTP.
void ConnectDirect(TIdTCPClient& AClient, TIdTLSIOHandler& AHandler, int APort, int32_t AReadTimeoutMs) {
  AClient.SetIOHandler(&AHandler);
  AClient.SetHost("127.0.0.1");
  AClient.SetPort(APort);
  AClient.SetReadTimeout(AReadTimeoutMs);
  AClient.EstablishConnection();
}

}  // namespace

TEST(TLSIOHandler, DeliversBodiesOfEveryFramingByteForByte) {
  REQUIRE_TEST_PKI();
  struct Case {
    const char* name;
    std::string body;
    std::string (*answer)(const std::string&);
  };
  const Case cases[] = {
      {"small, length", "hello, secure world", [](const std::string& b) { return Reply(b); }},
      {"64 MiB, length", Pattern(64u << 20), [](const std::string& b) { return Reply(b); }},
      {"chunked", Pattern(100000), &Chunked},
      {"until close with close_notify", Pattern(70000), &UntilClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer backend;
    backend.AddConnection(ConnScript().AwaitHead().Send(c.answer(c.body)).Close());
    TlsFront front(TestPki::Get().Localhost(), backend.Port());
    ASSERT_TRUE(front.Ready());
    SecureClient client;
    const std::string body = client.http.GetDocument(Url("localhost", front.Port()));
    EXPECT_TRUE(body == c.body) << "got " << body.size() << " bytes of " << c.body.size();
    ASSERT_TRUE(backend.WaitForHead(0));
    // The request is the plain request; only the Host line's default port differs.
    EXPECT_EQ(backend.Received(0), "GET /doc HTTP/1.1\r\nHost: localhost:" + std::to_string(front.Port()) +
                                       "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                                       "User-Agent: Mozilla/3.0 (compatible; brondleHTTP Library)\r\n\r\n");
  }
}

TEST(TLSIOHandler, NegotiatesHttp11AndAtLeastTls12) {
  REQUIRE_TEST_PKI();
  ScriptedServer backend;
  backend.AddConnection(ConnScript().AwaitHead().Send(Reply("x")).KeepOpen());
  TlsFront front(TestPki::Get().Localhost(), backend.Port());
  ASSERT_TRUE(front.Ready());
  SecureClient client;
  EXPECT_EQ(client.http.GetDocument(Url("localhost", front.Port())), "x");
  // The response lets the connection persist, so the session is still there to ask.
  EXPECT_EQ(client.tls.NegotiatedALPN(), "http/1.1");
  const std::string version = client.tls.TLSVersion();
  EXPECT_TRUE(version == "TLSv1.2" || version == "TLSv1.3") << version;
}

TEST(TLSIOHandler, RefusesServersThatCannotBeTrustedWithTheReason) {
  REQUIRE_TEST_PKI();
  const TestPki& pki = TestPki::Get();
  struct Case {
    const char* name;
    const TestPki::Leaf& leaf;
    const char* host;
    bool tls1Only;
    const char* reason;
    bool verify;  // a verdict on the certificate, not a handshake that broke off
  };
  const Case cases[] = {
      {"wrong host name", pki.WrongHost(), "localhost", false, "certificate verify failed: hostname mismatch", true},
      {"expired", pki.Expired(), "localhost", false, "certificate has expired", true},
      {"untrusted CA", pki.Untrusted(), "localhost", false, "unable to get local issuer certificate", true},
      {"name certificate for an IP literal", pki.Localhost(), "127.0.0.1", false, "ip address mismatch", true},
      {"TLS 1.0 only", pki.Localhost(), "localhost", true, "protocol version", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer backend;
    TlsFront front(c.leaf, backend.Port(), {true, c.tls1Only});
    ASSERT_TRUE(front.Ready());
    SecureClient client;
    const Failure f = FailureOf([&] { client.http.GetDocument(Url(c.host, front.Port())); });
    EXPECT_TRUE(f.handshake) << f.message;
    EXPECT_EQ(f.verify, c.verify) << f.message;
    EXPECT_NE(Lower(f.message).find(c.reason), std::string::npos) << f.message;
    // Where the engine checks the certificate after the handshake (SChannel), the server
    // may have opened its side already; what matters is that nothing was sent over it.
    for (std::size_t i = 0; i < backend.ConnectionCount(); ++i) {
      EXPECT_EQ(backend.Received(i), "") << "no request may pass an untrusted session";
    }
  }
}

TEST(TLSIOHandler, AFailedHandshakeLeavesNoConnectionToWriteTo) {
  // The tunnel's way in: plain first, then the handshake on the open connection, with a peer
  // that stays silent and keeps the connection open, so whatever is written still arrives.
  ScriptedServer silent;
  silent.AddConnection(ConnScript().KeepOpen());
  TIdTLSIOHandler tls;
  tls.SetPlainMode(true);
  tls.SetTargetURI(Url("localhost", silent.Port()));
  TIdTCPClient client;
  ConnectDirect(client, tls, silent.Port(), 300);
  ASSERT_TRUE(tls.IsConnected());
  EXPECT_THROW(tls.SetPlainMode(false), EIdReadTimeout);
  EXPECT_FALSE(tls.IsConnected());
  EXPECT_THROW(tls.WriteText("GET /secret HTTP/1.1\r\n\r\n"), EIdException);
  EXPECT_TRUE(silent.WaitForPeerClose(0));
  EXPECT_EQ(silent.Received(0).find("GET /secret"), std::string::npos) << "sent in plain text";
}

TEST(TLSIOHandler, AReconnectResumesTheSessionOnlyForTheSameServerAndSettings) {
  REQUIRE_TEST_PKI();
  const TestPki& pki = TestPki::Get();
  // The same CA under another name is other settings all the same.
  const std::string caCopy = pki.Dir() + "/ca-copy.pem";
  std::filesystem::copy_file(pki.CAFile(), caCopy, std::filesystem::copy_options::overwrite_existing);
  struct Connect {
    const char* host;
    bool verifyPeer;
    const std::string& caFile;
    bool secondPort = false;
  };
  const Connect same{"localhost", true, pki.CAFile()};
  struct Case {
    const char* name;
    bool tls12Only;
    std::vector<Connect> connects;
    std::vector<std::string> handshakes;  // as the server saw them
  };
  // The certificate names both hosts and the server's two ports serve the same sessions, so
  // only our own choice keeps a session from the other.
  const Case cases[] = {
      {"TLS 1.3, same server, three times", false, {same, same, same}, {"new", "reused", "reused"}},
      {"TLS 1.2, same server, three times", true, {same, same, same}, {"new", "reused", "reused"}},
      {"another host name", false, {same, {"127.0.0.1", true, pki.CAFile()}}, {"new", "new"}},
      {"another host name, TLS 1.2", true, {same, {"127.0.0.1", true, pki.CAFile()}}, {"new", "new"}},
      {"verification turned on", false, {{"localhost", false, pki.CAFile()}, same}, {"new", "new"}},
      {"verification turned off", false, {same, {"localhost", false, pki.CAFile()}}, {"new", "new"}},
      {"another trust file", false, {same, {"localhost", true, caCopy}}, {"new", "new"}},
      {"another port", false, {same, {"localhost", true, pki.CAFile(), true}}, {"new", "new"}},
      {"back to the first host", false, {same, {"127.0.0.1", true, pki.CAFile()}, same}, {"new", "new", "new"}},
  };
  // wine's SChannel (on GnuTLS) resumes nothing: every handshake there is a full one.
  const bool systemResumes = !brondle::test::UnderWine();
  // The same rules hold for one handler's reconnects and for handlers that share sessions.
  for (const bool shared : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (shared ? ", a handler of its own for each, one share" : ", one handler"));
      std::vector<std::string> expected = c.handshakes;
      if (!systemResumes) expected.assign(c.handshakes.size(), "new");
      ScriptedServer backend;
      backend.SetDefaultScript(ConnScript().AwaitHead().Send(Reply("again")).KeepOpen());
      TlsFront front(pki.NameAndIP(), backend.Port(), {true, false, false, c.tls12Only, true});
      ASSERT_TRUE(front.Ready());
      const auto share = std::make_shared<TIdTLSSessionShare>();
      auto client = std::make_unique<SecureClient>();
      for (std::size_t i = 0; i < c.connects.size(); ++i) {
        SCOPED_TRACE(i);
        if (shared) {
          client = std::make_unique<SecureClient>();
          client->tls.SetSessionShare(share);
        }
        const Connect& connect = c.connects[i];
        client->tls.VerifyPeer = connect.verifyPeer;
        client->tls.CAFile = connect.caFile;
        const int port = connect.secondPort ? front.SecondPort() : front.Port();
        EXPECT_EQ(client->http.GetDocument(Url(connect.host, port)), "again");
        EXPECT_EQ(client->tls.SessionResumed(), expected[i] == "reused");
#ifndef _WIN32
        // With 1.3 the session comes after the handshake, inside a read of the answer.
        EXPECT_EQ(client->tls.TLSVersion(), c.tls12Only ? "TLSv1.2" : "TLSv1.3");
#endif
      }
      EXPECT_EQ(front.Handshakes(), expected);
    }
  }
}

TEST(TLSIOHandler, ASessionShareTakesUpTheSessionOfAHandlerThatJoinsIt) {
  REQUIRE_TEST_PKI();
  ScriptedServer backend;
  backend.SetDefaultScript(ConnScript().AwaitHead().Send(Reply("again")).KeepOpen());
  TlsFront front(TestPki::Get().Localhost(), backend.Port());
  ASSERT_TRUE(front.Ready());
  const std::string url = Url("localhost", front.Port());
  // The first handler made its session before there was a share; joining hands it over.
  SecureClient first;
  first.http.HTTPOptions |= hoReuseConnection;
  EXPECT_EQ(first.http.GetDocument(url), "again");
  const auto share = std::make_shared<TIdTLSSessionShare>();
  first.tls.SetSessionShare(share);
  SecureClient second;
  second.tls.SetSessionShare(share);
  EXPECT_EQ(second.http.GetDocument(url), "again");
  // A clone keeps the share.
  std::unique_ptr<TIdSSLIOHandlerSocketBase> clone = second.tls.Clone();
  EXPECT_EQ(static_cast<TIdTLSIOHandler&>(*clone).SessionShare().get(), share.get());
  const std::string resumed = brondle::test::UnderWine() ? "new" : "reused";
  EXPECT_EQ(front.Handshakes(), (std::vector<std::string>{"new", resumed}));
}

TEST(TLSIOHandler, AKeptSecureConnectionCarriesRequestsOnlyUnderItsOwnSettings) {
  REQUIRE_TEST_PKI();
  ScriptedServer backend;
  // Each connection answers two requests, then stays open.
  backend.SetDefaultScript(ConnScript().AwaitHead().Send(Reply("1")).AwaitHead().Send(Reply("2")).KeepOpen());
  TlsFront front(TestPki::Get().Localhost(), backend.Port());
  ASSERT_TRUE(front.Ready());
  SecureClient client;
  client.http.HTTPOptions |= hoReuseConnection;
  const std::string url = Url("localhost", front.Port());
  EXPECT_EQ(client.http.GetDocument(url), "1");
  EXPECT_EQ(client.http.GetDocument(url), "2");
  // Not verified from here on: the verified connection must not carry it, nor be resumed.
  client.tls.VerifyPeer = false;
  EXPECT_EQ(client.http.GetDocument(url), "1");
  EXPECT_EQ(client.http.GetDocument(url), "2");
  EXPECT_EQ(backend.ConnectionCount(), 2u);
  EXPECT_EQ(front.Handshakes(), (std::vector<std::string>{"new", "new"}));
}

TEST(TLSIOHandler, AcceptsAnIPAddressCertificateForAnIPLiteral) {
  REQUIRE_TEST_PKI();
  ScriptedServer backend;
  backend.AddConnection(ConnScript().AwaitHead().Send(Reply("by address")).Close());
  TlsFront front(TestPki::Get().IPAddress(), backend.Port());
  ASSERT_TRUE(front.Ready());
  SecureClient client;
  EXPECT_EQ(client.http.GetDocument(Url("127.0.0.1", front.Port())), "by address");
}

TEST(TLSIOHandler, VerificationOffIsTheCallersChoice) {
  REQUIRE_TEST_PKI();
  ScriptedServer backend;
  backend.AddConnection(ConnScript().AwaitHead().Send(Reply("anyway")).Close());
  TlsFront front(TestPki::Get().Untrusted(), backend.Port());
  ASSERT_TRUE(front.Ready());
  SecureClient client;
  client.tls.VerifyPeer = false;
  EXPECT_EQ(client.http.GetDocument(Url("localhost", front.Port())), "anyway");
}

TEST(TLSIOHandler, ABodyEndedByACloseWithoutCloseNotifyIsCutShort) {
  REQUIRE_TEST_PKI();
  struct Case {
    const char* name;
    std::string answer;
    bool accepted;
  };
  const std::string body = Pattern(5000);
  const Case cases[] = {
      {"until close", UntilClose(body), false},
      {"complete length", Reply(body), true},
      {"complete chunks", Chunked(body), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer backend;
    backend.AddConnection(ConnScript().AwaitHead().Send(c.answer).Close());
    TlsFront front(TestPki::Get().Localhost(), backend.Port(), {false, false});
    ASSERT_TRUE(front.Ready());
    SecureClient client;
    std::string got;
    const Failure f = FailureOf([&] { got = client.http.GetDocument(Url("localhost", front.Port())); });
    if (c.accepted) {
      EXPECT_EQ(f.message, "(no failure)");
      EXPECT_TRUE(got == body);
    } else {
      EXPECT_NE(f.message.find("cut short"), std::string::npos) << f.message;
    }
  }
}

// Closing the connection ends the TLS session with close_notify, so the peer can tell our
// close from a cut.
TEST(TLSIOHandler, ClosingTheConnectionSendsCloseNotify) {
  REQUIRE_TEST_PKI();
  ScriptedServer backend;
  backend.AddConnection(ConnScript().AwaitHead().Send(Reply("doc")).AwaitText("]").Close());
  TlsFront::Options options;
  options.reportClose = true;
  TlsFront front(TestPki::Get().Localhost(), backend.Port(), options);
  ASSERT_TRUE(front.Ready());
  SecureClient client;
  EXPECT_EQ(client.http.GetDocument(Url("localhost", front.Port())), "doc");
  ASSERT_TRUE(client.http.Connected()) << "the answer lets the connection stay; the test closes it";
  client.http.Disconnect();
  ASSERT_TRUE(backend.WaitForText(0, "]"));
  const std::string received = backend.Received(0);
  EXPECT_NE(received.find("[close_notify]"), std::string::npos) << received;
}

TEST(TLSIOHandler, TunnelsThroughAProxyWithConnect) {
  REQUIRE_TEST_PKI();
  ScriptedServer backend;
  backend.AddConnection(ConnScript().AwaitHead().Send(Reply("through the tunnel")).Close());
  TlsFront front(TestPki::Get().Localhost(), backend.Port());
  ASSERT_TRUE(front.Ready());
  ScriptedServer proxy;
  proxy.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 Connection established\r\n\r\n").Relay(front.Port()));
  SecureClient client;
  client.http.ProxyParams().SetProxyServer("127.0.0.1");
  client.http.ProxyParams().SetProxyPort(proxy.Port());
  client.http.ProxyParams().ProxyUsername = "pu";
  client.http.ProxyParams().ProxyPassword = "pp";
  client.http.ProxyParams().BasicAuthentication = true;
  EXPECT_EQ(client.http.GetDocument(Url("localhost", front.Port())), "through the tunnel");
  const std::string target = "localhost:" + std::to_string(front.Port());
  EXPECT_EQ(proxy.Received(0).rfind("CONNECT " + target + " HTTP/1.1\r\n", 0), 0u) << proxy.Received(0);
  EXPECT_NE(proxy.Received(0).find("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
  // What passed the proxy after the CONNECT head was encrypted: the request is not in it.
  EXPECT_EQ(proxy.Received(0).find("GET /doc"), std::string::npos);
  EXPECT_EQ(backend.Received(0).rfind("GET /doc HTTP/1.1\r\nHost: " + target + "\r\n", 0), 0u);
  // The proxy's credentials are the proxy's: the origin behind the tunnel never sees them.
  EXPECT_EQ(backend.Received(0).find("Proxy-Authorization"), std::string::npos) << backend.Received(0);
}

// An international name is the server name of the handshake and the name the certificate
// is checked against in its A-label form: the certificate names only that form, and the
// handshake's first bytes (which pass the proxy in the clear) carry it as the SNI.
TEST(TLSIOHandler, AnInternationalNameReachesSniAndTheCertificateCheckAsALabels) {
  REQUIRE_TEST_PKI();
  ScriptedServer backend;
  backend.AddConnection(ConnScript().AwaitHead().Send(Reply("checked")).Close());
  TlsFront front(TestPki::Get().International(), backend.Port());
  ASSERT_TRUE(front.Ready());
  ScriptedServer proxy;
  proxy.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 Connection established\r\n\r\n").Relay(front.Port()));
  SecureClient client;
  client.http.ProxyParams().SetProxyServer("127.0.0.1");
  client.http.ProxyParams().SetProxyPort(proxy.Port());
  EXPECT_EQ(client.http.GetDocument(Url("B\xC3\274cher.example", front.Port())), "checked");
  const std::string name = "xn--bcher-kva.example";
  const std::string wire = proxy.Received(0);
  EXPECT_EQ(wire.rfind("CONNECT " + name + ":" + std::to_string(front.Port()) + " HTTP/1.1\r\n", 0), 0u) << wire;
  // server_name: host_name (0), then the name with its two-byte length.
  const std::string sni = std::string(1, '\0') + std::string(1, '\0') + static_cast<char>(name.size()) + name;
  EXPECT_NE(wire.find(sni, wire.find("\r\n\r\n")), std::string::npos);
  EXPECT_EQ(backend.Received(0).rfind("GET /doc HTTP/1.1\r\nHost: " + name + ":" + std::to_string(front.Port()), 0), 0u)
      << backend.Received(0);
}

TEST(TLSIOHandler, TheClientMakesItsOwnSecureHandlerThatTrustsTheSystemStore) {
  REQUIRE_TEST_PKI();
  ScriptedServer backend;
  backend.SetDefaultScript(ConnScript().AwaitHead().Send(Reply("default handler")).Close());
  TlsFront front(TestPki::Get().Localhost(), backend.Port());
  ASSERT_TRUE(front.Ready());
  {
    // OpenSSL's default store is whatever SSL_CERT_FILE names.
    ScopedEnv trust("SSL_CERT_FILE", TestPki::Get().CAFile());
    TIdHTTP http;
    http.SetReadTimeout(kTestReadTimeoutMs);
    EXPECT_EQ(http.GetDocument(Url("LOCALHOST", front.Port())), "default handler");
    EXPECT_NE(dynamic_cast<TIdTLSIOHandler*>(http.IOHandler()), nullptr);
  }
  {
    // The system's real store knows nothing of the test CA.
    ScopedEnv trust("SSL_CERT_FILE", "/nonexistent");
    TIdHTTP http;
    http.SetReadTimeout(kTestReadTimeoutMs);
    const Failure f = FailureOf([&] { http.GetDocument(Url("localhost", front.Port())); });
    EXPECT_NE(f.message.find("certificate verify failed"), std::string::npos) << f.message;
  }
}

TEST(TLSIOHandler, PlainModePassesBytesThroughForPlainRequests) {
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send(Reply("plain")).Close());
  TIdTLSIOHandler tls;
  TIdHTTP http;
  http.SetIOHandler(&tls);
  http.SetReadTimeout(kTestReadTimeoutMs);
  EXPECT_EQ(http.GetDocument(server.BaseUrl() + "/p"), "plain");
  EXPECT_TRUE(tls.PlainMode());
  EXPECT_EQ(server.Received(0).rfind("GET /p HTTP/1.1\r\n", 0), 0u);
}

TEST(TLSIOHandler, AHandshakeWithASilentServerEndsAtTheTimeout) {
  ScriptedServer silent;
  silent.AddConnection(ConnScript().KeepOpen());
  silent.AddConnection(ConnScript().KeepOpen());
  struct Case {
    const char* name;
    int32_t connectTimeout;
    int32_t readTimeout;
    bool connectTimedOut;
  };
  const Case cases[] = {{"connect timeout", 300, 0, true}, {"read timeout", 0, 300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIdTLSIOHandler tls;
    TIdHTTP http;
    http.SetIOHandler(&tls);
    http.SetConnectTimeout(c.connectTimeout);
    http.SetReadTimeout(c.readTimeout);
    bool connectTimeout = false, readTimeout = false;
    try {
      http.GetDocument(Url("127.0.0.1", silent.Port()));
    } catch (const EIdConnectTimeout&) {
      connectTimeout = true;
    } catch (const EIdReadTimeout&) {
      readTimeout = true;
    }
    EXPECT_EQ(connectTimeout, c.connectTimedOut);
    EXPECT_EQ(readTimeout, !c.connectTimedOut);
  }
}

TEST(TLSIOHandler, DataOpenSSLAlreadyHoldsIsReadableWithoutWaiting) {
  REQUIRE_TEST_PKI();
  // A short record, then exactly one receive block in full records: the first fill stops
  // inside the last record, whose rest the engine has decrypted while the socket is idle.
  const std::string first(1000, 'a');
  const std::string second = Pattern(IdMinReceiveBlock);
  ScriptedServer backend;
  backend.AddConnection(ConnScript().Send(first).Pause(200).Send(second).KeepOpen());
  TlsFront front(TestPki::Get().Localhost(), backend.Port());
  ASSERT_TRUE(front.Ready());
  TIdTLSIOHandler tls;
  tls.CAFile = TestPki::Get().CAFile();
  tls.SetTargetURI(Url("localhost", front.Port()));
  tls.SetPlainMode(false);
  TIdTCPClient client;
  ConnectDirect(client, tls, front.Port(), 2000);
  // Everything has arrived by now; one fill takes exactly one block of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // A fill takes at most one block and may stop earlier, inside a record.
  const int64_t total = static_cast<int64_t>(first.size() + second.size());
  const auto firstFill = tls.FillInputBuffer(TIdOnDisconnect::Raise, 2000, TIdOnTimeout::Raise);
  ASSERT_GT(firstFill, 0);
  ASSERT_LT(firstFill, total);
  // The rest is there at once, with the peer silent from here on.
  while (tls.InputBuffer()->ByteCount() < total) {
    EXPECT_TRUE(tls.AwaitReadable(0));
    ASSERT_GT(tls.FillInputBuffer(TIdOnDisconnect::Raise, 200, TIdOnTimeout::Quiet), 0)
        << "the read waited with data in hand";
  }
  EXPECT_EQ(tls.InputBuffer()->ByteCount(), total);
}

TEST(TLSIOHandler, CloneKeepsTheSettings) {
  TIdTLSIOHandler tls;
  tls.CAFile = "/some/ca.pem";
  tls.CADir = "/some/certs";
  tls.VerifyPeer = false;
  tls.ReadTimeout = 1234;
  tls.ConnectTimeout = 567;
  tls.SetTargetURI("https://example.test/");
  std::unique_ptr<TIdSSLIOHandlerSocketBase> copy = tls.Clone();
  auto* clone = dynamic_cast<TIdTLSIOHandler*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->CAFile, "/some/ca.pem");
  EXPECT_EQ(clone->CADir, "/some/certs");
  EXPECT_FALSE(clone->VerifyPeer);
  EXPECT_EQ(clone->ReadTimeout, 1234);
  EXPECT_EQ(clone->ConnectTimeout, 567);
  EXPECT_EQ(clone->VerifyHost(), "example.test");
}
