// tovlin through SOCKS proxies named by the environment: a scripted proxy that shows the bytes
// of each scheme, and real servers that no one here wrote (microsocks for SOCKS 5 with user
// name and password, dante's danted for SOCKS 4 and 5), started by the test on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ChildProcess.h"
#include "app/TovlinCommandLine.h"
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
constexpr int kPeerStarts = 5;

std::string Bytes(std::initializer_list<int> AValues) {
  std::string out;
  for (int v : AValues) out += static_cast<char>(v);
  return out;
}

std::string PortBytes(int APort) { return Bytes({APort >> 8, APort & 0xFF}); }

// Sends a SOCKS 5 greeting to 127.0.0.1:APort and answers whether a SOCKS 5 server answers
// it: what else listens on a port that was free a moment ago is not our peer.
bool SpeaksSocks5(int APort) {
  EnsureSocketsStarted();
  const RawSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(APort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool socks = false;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    const char greeting[] = {5, 1, 0};
    char reply[2] = {};
    PollFd readable{};
    readable.fd = s;
    readable.events = POLLIN;
    socks = ::send(s, greeting, 3, kSendFlags) == 3 && PollSockets(&readable, 1, 2000) == 1 &&
            ::recv(s, reply, 2, 0) >= 1 && reply[0] == 5;
  }
  CloseSocket(s);
  return socks;
}

// A SOCKS server of the machine on a loopback port of its own, stopped with the object. It
// must be given its port: it gets one that was free a moment ago, and when it does not come
// up there (another program took the port first) it is started again on another.
class SocksPeer {
 public:
  using Args = std::function<std::vector<std::string>(int APort)>;
  SocksPeer(const std::string& AProgram, const Args& AArgs) {
    for (int start = 0; start < kPeerStarts && !ready_; ++start) {
      {
        ScriptedServer probe;  // lends us a free loopback port
        port_ = probe.Port();
      }
      process_ = std::make_unique<BackgroundProcess>(AProgram, AArgs(port_));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerStartLimitMs / kPeerStarts);
      while (process_->Started() && !ready_ && std::chrono::steady_clock::now() < deadline) {
        ready_ = SpeaksSocks5(port_);
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  bool Ready() const { return ready_; }
  int Port() const { return port_; }

 private:
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
  bool ready_ = false;
};

const char* const kMicrosocks = "microsocks";
const char* const kDanted = "danted";

std::string FindPeer(const char* AName) {
  std::string found = FindOnPath(AName);
  if (found.empty() && fs::exists(std::string("/usr/sbin/") + AName)) found = std::string("/usr/sbin/") + AName;
  return found;
}

// microsocks demanding alice's password.
std::unique_ptr<SocksPeer> StartMicrosocks() {
  return std::make_unique<SocksPeer>(FindPeer(kMicrosocks), [](int APort) {
    return std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(APort), "-u", "alice", "-P", "pa:ss@w"};
  });
}

// danted for SOCKS 4 and 5 without authentication (it refuses 4A's host names), for clients
// and destinations on loopback only.
std::unique_ptr<SocksPeer> StartDanted(const fs::path& ADir) {
  return std::make_unique<SocksPeer>(FindPeer(kDanted), [ADir](int APort) {
    const fs::path config = ADir / ("danted-" + std::to_string(APort) + ".conf");
    // Started as root (as in CI) danted gives up its rights to the unprivileged user.
    std::string users;
#ifndef _WIN32
    if (::geteuid() == 0) users = "user.privileged: root\nuser.unprivileged: nobody\n";
#endif
    WriteFile(config, "logoutput: " + (ADir / "danted.log").string() + "\ninternal: 127.0.0.1 port = " +
                          std::to_string(APort) + "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n" +
                          users +
                          "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                          "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n"
                          "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
    return std::vector<std::string>{"-f", config.string(), "-N", "1"};
  });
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
    EXPECT_EQ(r.out, kBanner + "Download:  " + AUrl + "\r\nSpeichern: " + (dir_ / "out.bin").string() + "\r\n");
    EXPECT_EQ(FirstDifference(ReadFile(dir_ / "out.bin"), ABody), "");
  }
  void ExpectFailed(const std::string& AUrl, const std::string& AProxy) {
    ScopedEnv allProxy("all_proxy", AProxy);
    ScopedEnv noProxy("no_proxy", "example.invalid");
    fs::remove(dir_ / "out.bin");
    const ChildResult r = Run({AUrl, "out.bin"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Download:  " + AUrl + "\r\n" + kFailed);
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
// address resolved here, and the credentials go percent-decoded.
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
  const struct {
    const char* proxy;  // PORT: the scripted proxy's
    std::vector<std::string> client;  // what the proxy must receive, step by step
    std::vector<std::string> answers;
  } cases[] = {
      {"socks5h://127.0.0.1:PORT", {Bytes({5, 1, 0}), toName}, {Bytes({5, 0}), granted5}},
      {"socks5://127.0.0.1:PORT", {Bytes({5, 1, 0}), toAddress}, {Bytes({5, 0}), granted5}},
      {"SOCKS5H://us%65r:p%40ss@127.0.0.1:PORT", {Bytes({5, 2, 0, 2}), auth, toName},
       {Bytes({5, 2}), Bytes({1, 0}), granted5}},
      {"socks4a://uid@127.0.0.1:PORT", {Bytes({4, 1}) + port + Bytes({0, 0, 0, 1}) + "uid" + Bytes({0}) + "localhost" + Bytes({0})},
       {granted4}},
      {"socks4://127.0.0.1:PORT", {Bytes({4, 1}) + port + Bytes({127, 0, 0, 1, 0})}, {granted4}},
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
    const std::string url = "http://localhost:" + std::to_string(origin.Port()) + "/every-byte";
    ExpectSaved(url, WithPort(c.proxy, proxy.Port()), body);
    std::string negotiation;
    for (const std::string& step : c.client) negotiation += step;
    ASSERT_EQ(proxy.ConnectionCount(), 1u);
    EXPECT_EQ(proxy.Received(0).substr(0, negotiation.size()), negotiation);
    EXPECT_EQ(proxy.Received(0).substr(negotiation.size()),
              ExpectedRequest(origin, "/every-byte", "localhost:" + std::to_string(origin.Port())));
  }
}

TEST_F(TovlinSocks, MicrosocksWithRightWrongAndMissingCredentials) {
  if (FindPeer(kMicrosocks).empty()) GTEST_SKIP() << "microsocks is not installed: no real SOCKS 5 server to test against";
  auto peer = StartMicrosocks();
  ASSERT_TRUE(peer->Ready()) << "microsocks did not start listening";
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
  if (FindPeer(kDanted).empty()) GTEST_SKIP() << "danted (dante-server) is not installed: no real SOCKS 4 server to test against";
  auto peer = StartDanted(dir_);
  ASSERT_TRUE(peer->Ready()) << "danted did not start listening: " << ReadFile(dir_ / "danted.log");
  const std::string body = EveryByte(100000);
  ScriptedServer origin;
  origin.SetDefaultScript(ConnScript().AwaitHead().Send(Ok(body)).Close());
  const std::string url = "http://localhost:" + std::to_string(origin.Port()) + "/f";
  for (const char* scheme : {"socks4", "socks5", "socks5h"}) {
    SCOPED_TRACE(scheme);
    ExpectSaved(url, std::string(scheme) + "://127.0.0.1:" + std::to_string(peer->Port()), body);
  }
  // A destination that refuses: danted's refusal is the download's failure.
  int closed = 0;
  {
    ScriptedServer gone;
    closed = gone.Port();
  }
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
  if (!FindPeer(kMicrosocks).empty()) peers.emplace_back("socks5h://alice:pa%3Ass%40w@", StartMicrosocks());
  if (!FindPeer(kDanted).empty()) peers.emplace_back("socks4://", StartDanted(dir_));
  if (peers.empty()) GTEST_SKIP() << "neither microsocks nor danted is installed";
  const std::string body = EveryByte(50000);
  for (auto& [scheme, peer] : peers) {
    SCOPED_TRACE(scheme);
    ASSERT_TRUE(peer->Ready()) << scheme << " did not start listening";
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
        EXPECT_EQ(backend.Received(0).rfind("GET /doc HTTP/1.1\r\nHost: localhost:" + std::to_string(front.Port()), 0), 0u);
      } else {
        ExpectFailed(url, proxy);
        for (size_t i = 0; i < backend.ConnectionCount(); ++i) EXPECT_EQ(backend.Received(i), "");
      }
    }
  }
}

#endif  // TOVLIN_EXE
