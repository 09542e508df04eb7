// tovlin through the proxy the environment names, with the scripted server as the proxy:
// which variable counts for which URL, no_proxy, credentials, and a proxy it cannot use.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "app/TovlinCommandLine.h"
#include "support/ScriptedServer.h"
#include "support/TlsFixture.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

class TovlinProxy : public TovlinCommandLine {};

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

}  // namespace

TEST_F(TovlinProxy, EnvironmentDecidesWhetherAndHowTheProxyIsUsed) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // "PROXY" is the proxy's port
    bool proxied;
    const char* credentials;  // the Proxy-Authorization value, "" for none
  };
  const Case cases[] = {
      {"http_proxy", {{"http_proxy", "http://127.0.0.1:PROXY"}, {"no_proxy", "example.invalid"}}, true, ""},
      {"http_proxy with credentials",
       {{"http_proxy", "http://pu:p%40ss@127.0.0.1:PROXY/"}, {"no_proxy", "example.invalid"}},
       true,
       "Basic cHU6cEBzcw=="},
      {"host:port", {{"http_proxy", "127.0.0.1:PROXY"}, {"NO_PROXY", "example.invalid"}}, true, ""},
      {"all_proxy", {{"all_proxy", "http://127.0.0.1:PROXY"}, {"no_proxy", "example.invalid"}}, true, ""},
      {"ALL_PROXY", {{"ALL_PROXY", "http://u:@127.0.0.1:PROXY"}, {"no_proxy", "example.invalid"}}, true, "Basic dTo="},
      {"HTTP_PROXY is never read",
       {{"HTTP_PROXY", "http://127.0.0.1:PROXY"}, {"no_proxy", "example.invalid"}},
       false,
       ""},
      {"https_proxy is not for http",
       {{"https_proxy", "http://127.0.0.1:PROXY"}, {"no_proxy", "example.invalid"}},
       false,
       ""},
      {"loopback goes direct by default", {{"http_proxy", "http://127.0.0.1:PROXY"}}, false, ""},
      {"no_proxy names the address",
       {{"http_proxy", "http://127.0.0.1:PROXY"}, {"no_proxy", "a.example, 127.0.0.1"}},
       false,
       ""},
      {"NO_PROXY *", {{"http_proxy", "http://127.0.0.1:PROXY"}, {"NO_PROXY", "*"}}, false, ""},
      {"an address is no domain", {{"http_proxy", "http://127.0.0.1:PROXY"}, {"no_proxy", "0.0.1"}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer proxy;
    ScriptedServer origin;
    proxy.SetDefaultScript(ConnScript().AwaitHead().Send(Ok("from the proxy")).Close());
    origin.SetDefaultScript(ConnScript().AwaitHead().Send(Ok("from the origin")).Close());
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* name : kProxyVariables) env.push_back(std::make_unique<ScopedEnv>(name, ""));
    for (const auto& [name, value] : c.env) {
      env.push_back(std::make_unique<ScopedEnv>(name, WithPort(value, proxy.Port(), "PROXY")));
    }
    const std::string url = origin.BaseUrl() + "/f?x=1";
    const ChildResult r = Run({url, "out.bin"});
    env.clear();

    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + "Speichern: " + (dir_ / "out.bin").string() + kEol);
    EXPECT_EQ(ReadFile(dir_ / "out.bin"), c.proxied ? "from the proxy" : "from the origin");
    EXPECT_EQ(proxy.ConnectionCount(), c.proxied ? 1u : 0u);
    EXPECT_EQ(origin.ConnectionCount(), c.proxied ? 0u : 1u);
    if (c.proxied) {
      std::string head = ExpectedRequest(origin, url);
      if (*c.credentials) head.insert(head.size() - 2, std::string("Proxy-Authorization: ") + c.credentials + "\r\n");
      EXPECT_EQ(proxy.Received(0), head);
    }
  }
}

// The proxy is chosen again for every hop: a redirect from a host that no_proxy keeps direct
// to one it does not goes through the proxy from there on.
TEST_F(TovlinProxy, EachRedirectHopGetsItsOwnRoute) {
  ScriptedServer proxy;
  ScriptedServer origin;
  const std::string next = "http://localhost:" + std::to_string(origin.Port()) + "/next";
  origin.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 302 Found\r\nLocation: " + next + "\r\nContent-Length: 0\r\n\r\n")
                           .Close());
  proxy.AddConnection(ConnScript().AwaitHead().Send(Ok("via the proxy")).Close());
  ScopedEnv httpProxy("http_proxy", "http://pu:pp@127.0.0.1:" + std::to_string(proxy.Port()));
  ScopedEnv noProxy("no_proxy", "127.0.0.1");
  const std::string url = origin.BaseUrl() + "/start";
  const ChildResult r = Run({url, "out.bin", "/r"});

  EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + "Weiterleitung: " + next + kEol +
                       "Speichern: " + (dir_ / "out.bin").string() + kEol);
  EXPECT_EQ(ReadFile(dir_ / "out.bin"), "via the proxy");
  EXPECT_EQ(origin.Received(0), ExpectedRequest(origin, "/start"));
  std::string head = ExpectedRequest(origin, next, "localhost:" + std::to_string(origin.Port()));
  EXPECT_EQ(proxy.Received(0), head.insert(head.size() - 2, "Proxy-Authorization: Basic cHU6cHA=\r\n"));
}

// A proxy that cannot be used fails the download; it never quietly goes around it.
TEST_F(TovlinProxy, UnusableProxyFailsWithoutAConnection) {
  for (const char* value : {"socks6://127.0.0.1:PROXY", "https://127.0.0.1:PROXY", "http://127.0.0.1:99999"}) {
    SCOPED_TRACE(value);
    ScriptedServer proxy;
    ScriptedServer origin;
    origin.SetDefaultScript(ConnScript().AwaitHead().Send(Ok("direct")).Close());
    ScopedEnv allProxy("all_proxy", WithPort(value, proxy.Port(), "PROXY"));
    ScopedEnv noProxy("no_proxy", "example.invalid");
    const std::string url = origin.BaseUrl() + "/f";
    const ChildResult r = Run({url, "out.bin"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + kFailed);
    EXPECT_EQ(proxy.ConnectionCount(), 0u);
    EXPECT_EQ(origin.ConnectionCount(), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
  }
}

// An international host is shown and sent in its A-label form, from the command line (typed
// in the system's code page where that is not UTF-8), from a redirect and from the URL file;
// a name without that form fails before anything is sent.
TEST_F(TovlinProxy, InternationalHostsAreShownAndSentAsALabels) {
  ScriptedServer proxy;
  proxy.AddConnection(
      ConnScript()
          .AwaitHead()
          .Send("HTTP/1.1 302 Found\r\nLocation: http://m\xC3\xBCller.example/g\r\nContent-Length: 0\r\n\r\n")
          .Close());
  proxy.AddConnection(ConnScript().AwaitHead().Send(Ok("redirected")).Close());
  proxy.AddConnection(ConnScript().AwaitHead().Send(Ok("from the file")).Close());
  ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
  ScopedEnv noProxy("no_proxy", "example.invalid");
  const std::string saved = "Speichern: " + (dir_ / "out.bin").string() + kEol;

  ChildResult r = Run({TypedArgument("http://B\xC3\274cher.example/f"), "out.bin", "/r"});
  EXPECT_EQ(r.out, kBanner + "Download:  http://xn--bcher-kva.example/f" + kEol +
                       "Weiterleitung: http://xn--mller-kva.example/g" + kEol + saved);
  EXPECT_EQ(ReadFile(dir_ / "out.bin"), "redirected");
  EXPECT_EQ(proxy.Received(0), ExpectedRequest(proxy, "http://xn--bcher-kva.example/f", "xn--bcher-kva.example"));
  EXPECT_EQ(proxy.Received(1), ExpectedRequest(proxy, "http://xn--mller-kva.example/g", "xn--mller-kva.example"));

  WriteFile(dir_ / "url.txt", "b%C3%BCcher.example/h\r\n");
  r = Run({"@url.txt", "out.bin"});
  EXPECT_EQ(r.out, kBanner + "Download:  http://xn--bcher-kva.example/h" + kEol + saved);
  EXPECT_EQ(proxy.Received(2), ExpectedRequest(proxy, "http://xn--bcher-kva.example/h", "xn--bcher-kva.example"));

  fs::remove(dir_ / "out.bin");
  r = Run({TypedArgument("http://-b\xC3\274cher.de/f"), "out.bin"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Download:  http://-b\xC3\274cher.de/f" + kEol + kFailed);
  EXPECT_EQ(proxy.ConnectionCount(), 3u);
  EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
}

#endif  // TOVLIN_EXE
