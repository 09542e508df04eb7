// tovlin through a real proxy that no one here wrote: tinyproxy, started by the test on a
// loopback port with a configuration of its own, named to tovlin by the environment.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "app/TovlinCommandLine.h"
#include "support/LocalPeer.h"
#include "support/ScriptedServer.h"
#include "support/TlsFixture.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

// A tinyproxy of the test's own on 127.0.0.1, stopped when the object goes. It takes no port 0:
// it is given one, and another when that one is taken.
class Tinyproxy {
 public:
  // ABasicAuth: "user password" the proxy demands, or empty for none.
  Tinyproxy(const fs::path& ADir, const std::string& ABasicAuth) {
    LocalPeer::Launch launch;
    launch.program = FindOnPath("tinyproxy");
    if (launch.program.empty()) return;
    const fs::path config = ADir / "tinyproxy.conf";
    launch.args = [config, ABasicAuth](int APort) {
      // No ConnectPort line: CONNECT is allowed to any port, as the TLS front's is picked by the system.
      WriteFile(config, "Port " + std::to_string(APort) +
                            "\nListen 127.0.0.1\nTimeout 20\nMaxClients 20\nLogLevel Critical\n" +
                            (ABasicAuth.empty() ? "" : "BasicAuth " + ABasicAuth + "\n"));
      return std::vector<std::string>{"-d", "-c", config.string()};
    };
    // Its words for a port it could not bind, even at the lowest log level; under wine its end
    // cannot be seen, so they are what tells.
    launch.bindFailed = [](const std::string& AOutput) {
      return AOutput.find("Could not create listening sockets") != std::string::npos;
    };
    // A request without a host is one it answers itself, naming itself.
    launch.answers = [](int APort) {
      return Exchange(APort, "GET / HTTP/1.0\r\n\r\n", 4096, kServerWaitMs).find("\r\nServer: tinyproxy/") !=
             std::string::npos;
    };
    peer_ = std::make_unique<LocalPeer>(launch, ADir);
  }
  bool Ready() const { return peer_ && peer_->Ready(); }
  int Port() const { return peer_ ? peer_->Port() : 0; }
  std::string Output() const { return peer_ ? peer_->Output() : std::string(); }

 private:
  std::unique_ptr<LocalPeer> peer_;
};

class TovlinTinyproxy : public TovlinCommandLine {
 protected:
  void SetUp() override {
    TovlinCommandLine::SetUp();
    if (FindOnPath("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed: no real proxy to test against";
  }
};

}  // namespace

TEST_F(TovlinTinyproxy, HttpGoesThroughTheProxyWithAndWithoutCredentials) {
  const struct {
    const char* name;
    const char* basicAuth;  // what the proxy demands
    const char* userInfo;   // in http_proxy
    bool saved;
  } cases[] = {
      {"open proxy", "", "", true},
      // The password percent-encoded in the variable, as it must be where it holds "@" or ":".
      {"credentials", "pu p.s_s", "pu:p%2Es_s@", true},
      {"credentials missing", "pu p.s_s", "", false},
      {"wrong password", "pu p.s_s", "pu:wrong@", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tinyproxy proxy(dir_, c.basicAuth);
    ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start listening: " << proxy.Output();
    ScriptedServer origin;
    origin.SetDefaultScript(ConnScript().AwaitHead().Send(Ok("through tinyproxy")).Close());
    ScopedEnv httpProxy("http_proxy",
                        std::string("http://") + c.userInfo + "127.0.0.1:" + std::to_string(proxy.Port()));
    ScopedEnv noProxy("no_proxy", "example.invalid");
    fs::remove(dir_ / "out.bin");
    const std::string url = origin.BaseUrl() + "/file?x=1";
    const ChildResult r = Run({url, "out.bin"});

    EXPECT_EQ(r.exitCode, 0);
    const std::string head = kBanner + "Download:  " + url + kEol;
    if (c.saved) {
      EXPECT_EQ(r.out, head + "Speichern: " + (dir_ / "out.bin").string() + kEol);
      EXPECT_EQ(ReadFile(dir_ / "out.bin"), "through tinyproxy");
      ASSERT_EQ(origin.ConnectionCount(), 1u);
      // The proxy's mark on the request, and its credentials kept to itself.
      const std::string got = origin.Received(0);
      EXPECT_EQ(got.rfind("GET /file?x=1 HTTP/1.", 0), 0u) << got;
      EXPECT_NE(got.find("(tinyproxy/"), std::string::npos) << got;
      EXPECT_EQ(got.find("Proxy-Authorization"), std::string::npos) << got;
    } else {
      EXPECT_EQ(r.out, head + kFailed);
      EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
      EXPECT_EQ(origin.ConnectionCount(), 0u);
    }
  }
}

// https through a CONNECT tunnel: the certificate is still checked against the origin's name,
// and only the CONNECT carries the proxy's credentials.
TEST_F(TovlinTinyproxy, HttpsTunnelsThroughTheProxyAndStillVerifiesTheOrigin) {
  REQUIRE_TEST_PKI();
  const struct {
    const char* name;
    const char* variable;
    bool rightName;  // the origin's certificate names the host of the URL
  } cases[] = {
      {"https_proxy", "https_proxy", true},
      {"HTTPS_PROXY", "HTTPS_PROXY", true},
      {"a certificate for another name", "https_proxy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tinyproxy proxy(dir_, "pu pp");
    ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start listening: " << proxy.Output();
    ScriptedServer backend;
    backend.SetDefaultScript(ConnScript().AwaitHead().Send(Ok("secure via tinyproxy")).Close());
    TlsFront front(c.rightName ? TestPki::Get().Localhost() : TestPki::Get().WrongHost(), backend.Port());
    ASSERT_TRUE(front.Ready());
    ScopedEnv trust("SSL_CERT_FILE", TestPki::Get().CAFile());
    ScopedEnv httpsProxy(c.variable, "pu:pp@127.0.0.1:" + std::to_string(proxy.Port()));
    ScopedEnv noProxy("no_proxy", "example.invalid");
    fs::remove(dir_ / "out.bin");
    const std::string url = "https://localhost:" + std::to_string(front.Port()) + "/doc";
    const ChildResult r = Run({url, "out.bin"});

    EXPECT_EQ(r.exitCode, 0);
    const std::string head = kBanner + "Download:  " + url + kEol;
    if (c.rightName) {
      EXPECT_EQ(r.out, head + "Speichern: " + (dir_ / "out.bin").string() + kEol);
      EXPECT_EQ(ReadFile(dir_ / "out.bin"), "secure via tinyproxy");
      ASSERT_EQ(backend.ConnectionCount(), 1u);
      EXPECT_EQ(backend.Received(0).rfind("GET /doc HTTP/1.1\r\nHost: localhost:" + std::to_string(front.Port()), 0),
                0u);
      EXPECT_EQ(backend.Received(0).find("Proxy-Authorization"), std::string::npos) << backend.Received(0);
    } else {
      EXPECT_EQ(r.out, head + kFailed);
      EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
      for (size_t i = 0; i < backend.ConnectionCount(); ++i) EXPECT_EQ(backend.Received(i), "");
    }
  }
}

#endif  // TOVLIN_EXE
