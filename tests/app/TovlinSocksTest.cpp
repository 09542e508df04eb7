// tovlin through SOCKS proxies named by the environment: a scripted proxy that shows the bytes
// of each scheme, and real servers that no one here wrote (microsocks for SOCKS 5 with user
// name and password, dante's danted for SOCKS 4 and 5), started by the test on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "app/TovlinCommandLine.h"
#include "support/LocalPeer.h"
#include "support/ScriptedServer.h"
#include "support/TestSockets.h"
#include "support/TlsFixture.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

// Generous: under wine on a busy machine a host program can take many seconds to listen.
constexpr int kPeerStartLimitMs = 30000;

std::string Bytes(std::initializer_list<int> AValues) {
  std::string out;
  for (int v : AValues) out += static_cast<char>(v);
  return out;
}

std::string PortBytes(int APort) { return Bytes({APort >> 8, APort & 0xFF}); }

// Whether a SOCKS 5 server answers a greeting on 127.0.0.1:APort: what else listens on the
// port is not our peer.
bool SpeaksSocks5(int APort) {
  const std::string reply = Exchange(APort, Bytes({5, 1, 0}), 2, 2000);
  return !reply.empty() && reply[0] == 5;
}

// A SOCKS server of the machine on a loopback port of its own, stopped with the object. It
// must be given its port, so LocalPeer gives it one and starts it again on another when it
// cannot bind that one. Its output goes to ADir.
class SocksPeer {
 public:
  using Args = std::function<std::vector<std::string>(int APort)>;
  SocksPeer(const std::string& AProgram, const Args& AArgs, const fs::path& ADir) {
    LocalPeer::Launch launch;
    launch.program = AProgram;
    launch.args = AArgs;
    launch.answers = SpeaksSocks5;
    launch.startLimitMs = kPeerStartLimitMs;
    peer_ = std::make_unique<LocalPeer>(launch, ADir);
  }
  bool Ready() const { return peer_->Ready(); }
  int Port() const { return peer_->Port(); }
  // What the peer wrote: the reason when it did not get ready.
  std::string Output() const { return peer_->Output(); }

 private:
  std::unique_ptr<LocalPeer> peer_;
};

const char* const kMicrosocks = "microsocks";
const char* const kDanted = "danted";

std::string FindPeer(const char* AName) {
  std::string found = FindOnPath(AName);
  // dante installs its server where a user's PATH may not look.
  const std::string sbin = UnderWine() ? std::string("Z:\\usr\\sbin\\") + AName : std::string("/usr/sbin/") + AName;
  if (found.empty() && fs::exists(sbin)) found = sbin;
  return found;
}

// microsocks demanding alice's password.
std::unique_ptr<SocksPeer> StartMicrosocks(const fs::path& ADir) {
  return std::make_unique<SocksPeer>(
      FindPeer(kMicrosocks),
      [](int APort) {
        return std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(APort), "-u", "alice", "-P", "pa:ss@w"};
      },
      ADir);
}

// danted for SOCKS 4 and 5 without authentication (it refuses 4A's host names), for clients
// and destinations on loopback only.
std::unique_ptr<SocksPeer> StartDanted(const fs::path& ADir) {
  return std::make_unique<SocksPeer>(
      FindPeer(kDanted),
      [ADir](int APort) {
        const fs::path config = ADir / ("danted-" + std::to_string(APort) + ".conf");
        // Started as root (as in CI) danted gives up its rights to the unprivileged user.
        std::string users;
#ifndef _WIN32
        if (::geteuid() == 0) users = "user.privileged: root\nuser.unprivileged: nobody\n";
#endif
        // Its log goes to standard error, which LocalPeer keeps: a path in the file would be one
        // of Windows under wine, which the host's danted cannot open.
        WriteFile(config, "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(APort) +
                              "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n" + users +
                              "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                              "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n"
                              "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
        return std::vector<std::string>{"-f", config.string(), "-N", "1"};
      },
      ADir);
}

class TovlinSocks : public TovlinCommandLine {
 protected:
  // The download of AUrl with AProxy in all_proxy; checks the lines and the file byte for byte.
  void ExpectSaved(const std::string& AUrl, const std::string& AProxy, const std::string& ABody) {
    ScopedEnv allProxy("all_proxy", AProxy);
    ScopedEnv noProxy("no_proxy", "example.invalid");
    fs::remove(dir_ / "out.bin");
    const ChildResult r = Run({AUrl, "out.bin"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Download:  " + AUrl + kEol + "Speichern: " + (dir_ / "out.bin").string() + kEol);
    EXPECT_EQ(FirstDifference(ReadFile(dir_ / "out.bin"), ABody), "");
  }
  void ExpectFailed(const std::string& AUrl, const std::string& AProxy) {
    ScopedEnv allProxy("all_proxy", AProxy);
    ScopedEnv noProxy("no_proxy", "example.invalid");
    fs::remove(dir_ / "out.bin");
    const ChildResult r = Run({AUrl, "out.bin"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Download:  " + AUrl + kEol + kFailed);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
  }
};

// A body with every byte value, so nothing on the way may change one.
std::string EveryByte(size_t ASize) {
  std::string body(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return body;
}

}  // namespace

// What each scheme puts on the wire: socks5h and socks4a send the name, socks5 and socks4 the
// address resolved here, an IPv6 address goes as one, and the credentials go percent-decoded.
TEST_F(TovlinSocks, EachSchemeSendsTheNameOrTheAddressAndDecodedCredentials) {
  const std::string body = EveryByte(70000);
  ScriptedServer origin;
  origin.SetDefaultScript(ConnScript().AwaitHead().Send(Ok(body)).Close());
  const std::string port = PortBytes(origin.Port());
  const std::string toName = Bytes({5, 1, 0, 3, 9}) + "localhost" + port;
  const std::string toAddress = Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + port;
  const std::string granted5 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 0});
  const std::string granted4 = Bytes({0, 90, 0, 0, 0, 0, 0, 0});
  const std::string auth = Bytes({1, 4}) + "user" + Bytes({4}) + "p@ss";
  const std::string toIPv6 = Bytes({5, 1, 0, 4}) + std::string(15, '\0') + Bytes({1}) + port;
  const struct {
    const char* proxy;                // PORT: the scripted proxy's
    const char* host;                 // of the URL
    std::vector<std::string> client;  // what the proxy must receive, step by step
    std::vector<std::string> answers;
  } cases[] = {
      {"socks5h://127.0.0.1:PORT", "localhost", {Bytes({5, 1, 0}), toName}, {Bytes({5, 0}), granted5}},
      {"socks5://127.0.0.1:PORT", "localhost", {Bytes({5, 1, 0}), toAddress}, {Bytes({5, 0}), granted5}},
      {"socks5h://127.0.0.1:PORT", "[::1]", {Bytes({5, 1, 0}), toIPv6}, {Bytes({5, 0}), granted5}},
      {"SOCKS5H://us%65r:p%40ss@127.0.0.1:PORT",
       "localhost",
       {Bytes({5, 2, 0, 2}), auth, toName},
       {Bytes({5, 2}), Bytes({1, 0}), granted5}},
      {"socks4a://uid@127.0.0.1:PORT",
       "localhost",
       {Bytes({4, 1}) + port + Bytes({0, 0, 0, 1}) + "uid" + Bytes({0}) + "localhost" + Bytes({0})},
       {granted4}},
      {"socks4://127.0.0.1:PORT", "localhost", {Bytes({4, 1}) + port + Bytes({127, 0, 0, 1, 0})}, {granted4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    ConnScript script;
    size_t total = 0;
    for (size_t i = 0; i < c.client.size(); ++i) {
      total += c.client[i].size();
      script.AwaitBytes(total).Send(c.answers[i]);
    }
    ScriptedServer proxy;
    proxy.AddConnection(script.Relay(origin.Port()));
    const std::string authority = std::string(c.host) + ":" + std::to_string(origin.Port());
    const std::string url = "http://" + authority + "/every-byte";
    ExpectSaved(url, WithPort(c.proxy, proxy.Port()), body);
    std::string negotiation;
    for (const std::string& step : c.client) negotiation += step;
    ASSERT_EQ(proxy.ConnectionCount(), 1u);
    EXPECT_EQ(proxy.Received(0).substr(0, negotiation.size()), negotiation);
    EXPECT_EQ(proxy.Received(0).substr(negotiation.size()), ExpectedRequest(origin, "/every-byte", authority));
  }
}

// Each redirect hop picks its proxy again: through the SOCKS proxy to the first host, then
// straight to one that no_proxy names.
TEST_F(TovlinSocks, EachRedirectHopPicksItsProxyAgain) {
  ScriptedServer second;
  second.AddConnection(ConnScript().AwaitHead().Send(Ok("arrived")).Close());
  const std::string next = "http://127.0.0.1:" + std::to_string(second.Port()) + "/next";
  ScriptedServer first;
  first.AddConnection(ConnScript()
                          .AwaitHead()
                          .Send("HTTP/1.1 302 Found\r\nLocation: " + next + "\r\nContent-Length: 0\r\n\r\n")
                          .Close());
  const std::string request = Bytes({5, 1, 0, 3, 9}) + "localhost" + PortBytes(first.Port());
  ScriptedServer proxy;
  proxy.AddConnection(ConnScript()
                          .AwaitBytes(3)
                          .Send(Bytes({5, 0}))
                          .AwaitBytes(3 + request.size())
                          .Send(Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 0}))
                          .Relay(first.Port()));
  ScopedEnv allProxy("all_proxy", "socks5h://127.0.0.1:" + std::to_string(proxy.Port()));
  ScopedEnv noProxy("no_proxy", "127.0.0.1");
  const std::string url = "http://localhost:" + std::to_string(first.Port()) + "/start";
  const ChildResult r = Run({url, "out.bin", "/r"});

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + "Weiterleitung: " + next + kEol +
                       "Speichern: " + (dir_ / "out.bin").string() + kEol);
  EXPECT_EQ(ReadFile(dir_ / "out.bin"), "arrived");
  EXPECT_EQ(proxy.ConnectionCount(), 1u);
  EXPECT_EQ(proxy.Received(0).substr(3, request.size()), request);
  EXPECT_EQ(second.Received(0), ExpectedRequest(second, "/next"));
}

TEST_F(TovlinSocks, MicrosocksWithRightWrongAndMissingCredentials) {
  if (FindPeer(kMicrosocks).empty())
    GTEST_SKIP() << "microsocks is not installed: no real SOCKS 5 server to test against";
  auto peer = StartMicrosocks(dir_);
  ASSERT_TRUE(peer->Ready()) << "microsocks did not start listening: " << peer->Output();
  const std::string body = EveryByte(100000);
  ScriptedServer origin;
  origin.SetDefaultScript(ConnScript().AwaitHead().Send(Ok(body)).Close());
  const std::string url = "http://localhost:" + std::to_string(origin.Port()) + "/f";
  const std::string at = "@127.0.0.1:" + std::to_string(peer->Port());
  ExpectSaved(url, "socks5h://alice:pa%3Ass%40w" + at, body);
  ExpectSaved(url, "socks5://alice:pa%3Ass%40w" + at, body);
  ExpectFailed(url, "socks5h://alice:wrong" + at);
  ExpectFailed(url, "socks5h://127.0.0.1:" + std::to_string(peer->Port()));
  EXPECT_EQ(origin.ConnectionCount(), 2u);
}

TEST_F(TovlinSocks, DantedForSocks4And5) {
  if (FindPeer(kDanted).empty())
    GTEST_SKIP() << "danted (dante-server) is not installed: no real SOCKS 4 server to test against";
  auto peer = StartDanted(dir_);
  ASSERT_TRUE(peer->Ready()) << "danted did not start listening: " << peer->Output();
  const std::string body = EveryByte(100000);
  ScriptedServer origin;
  origin.SetDefaultScript(ConnScript().AwaitHead().Send(Ok(body)).Close());
  const std::string url = "http://localhost:" + std::to_string(origin.Port()) + "/f";
  for (const char* scheme : {"socks4", "socks5", "socks5h"}) {
    SCOPED_TRACE(scheme);
    ExpectSaved(url, std::string(scheme) + "://127.0.0.1:" + std::to_string(peer->Port()), body);
  }
  // A destination that refuses: danted's refusal is the download's failure.
  RefusingPort refusing;
  const int closed = refusing.Port();
  for (const char* scheme : {"socks4", "socks5h"}) {
    SCOPED_TRACE(scheme);
    ExpectFailed("http://127.0.0.1:" + std::to_string(closed) + "/f",
                 std::string(scheme) + "://127.0.0.1:" + std::to_string(peer->Port()));
  }
  EXPECT_EQ(origin.ConnectionCount(), 3u);
}

// https through each real proxy: the TLS session runs inside the tunnel and the origin's
// certificate is checked against the name in the URL, also where SOCKS 4 carried only the
// address it was resolved to here.
TEST_F(TovlinSocks, HttpsThroughRealProxiesVerifiesTheOrigin) {
  REQUIRE_TEST_PKI();
  std::vector<std::pair<std::string, std::unique_ptr<SocksPeer>>> peers;
  if (!FindPeer(kMicrosocks).empty()) peers.emplace_back("socks5h://alice:pa%3Ass%40w@", StartMicrosocks(dir_));
  if (!FindPeer(kDanted).empty()) peers.emplace_back("socks4://", StartDanted(dir_));
  if (peers.empty()) GTEST_SKIP() << "neither microsocks nor danted is installed";
  const std::string body = EveryByte(50000);
  for (auto& [scheme, peer] : peers) {
    SCOPED_TRACE(scheme);
    ASSERT_TRUE(peer->Ready()) << scheme << " did not start listening: " << peer->Output();
    const std::string proxy = scheme + "127.0.0.1:" + std::to_string(peer->Port());
    for (bool rightName : {true, false}) {
      SCOPED_TRACE(rightName ? "the certificate names the host" : "a certificate for another name");
      ScriptedServer backend;
      backend.SetDefaultScript(ConnScript().AwaitHead().Send(Ok(body)).Close());
      TlsFront front(rightName ? TestPki::Get().Localhost() : TestPki::Get().WrongHost(), backend.Port());
      ASSERT_TRUE(front.Ready());
      ScopedEnv trust("SSL_CERT_FILE", TestPki::Get().CAFile());
      const std::string url = "https://localhost:" + std::to_string(front.Port()) + "/doc";
      if (rightName) {
        ExpectSaved(url, proxy, body);
        ASSERT_EQ(backend.ConnectionCount(), 1u);
        EXPECT_EQ(backend.Received(0).rfind("GET /doc HTTP/1.1\r\nHost: localhost:" + std::to_string(front.Port()), 0),
                  0u);
      } else {
        ExpectFailed(url, proxy);
        for (size_t i = 0; i < backend.ConnectionCount(); ++i) EXPECT_EQ(backend.Received(i), "");
      }
    }
  }
}

#endif  // TOVLIN_EXE
