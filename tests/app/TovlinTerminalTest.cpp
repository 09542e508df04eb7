// What a person at a terminal sees on standard error: the progress line while a body
// arrives, the reason after the error line, and the read time-out that ends a silent download.
// The downloader runs in-process with the real HTTP client, against the scripted server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/Tovlin.h"
#include "support/LineEnd.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"
#include "support/TlsFixture.h"

namespace fs = std::filesystem;
using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::kEol;
using brondle::test::LfEnds;
using brondle::test::ReadWholeFile;
using brondle::test::RefusingPort;
using brondle::test::ScriptedServer;

namespace {

constexpr int32_t kTestReadTimeoutMs = 5000;

struct Terminal {
  std::string err;  // standard error alone
  std::string log;  // both, in order; standard output lines marked "[out]"
  double now = 0;

  TTovlinEnvironment Env() {
    TTovlinEnvironment env = DefaultTovlinEnvironment();
    env.ConsoleText = nullptr;
    env.WriteLine = [this](const std::string& ALine) { log += "[out]" + ALine + "\r\n"; };
    env.WriteTerminal = [this](std::string_view AText) {
      err += AText;
      log += AText;
    };
    // Every look at the clock is a tenth of a second later, so a body in pieces is drawn.
    env.Now = [this] { return now += 0.1; };
    env.ReadTimeoutMs = kTestReadTimeoutMs;
    return env;
  }
};

class TovlinTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tovlin-term-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Target() const { return (dir_ / "t.bin").string(); }

  fs::path dir_;
};

std::string Ok(const std::string& ABody) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
}

}  // namespace

TEST_F(TovlinTerminal, ProgressLineFollowsTheBodyAndEndsBeforeTheNextConsoleLine) {
  const std::string body(4000, 'x');
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().SendInPieces(Ok(body), 500, 20).Close());
  Terminal term;
  DownloadToFile(server.BaseUrl() + "/b", Target(), TTovlinOptions{}, term.Env());

  EXPECT_EQ(fs::file_size(Target()), body.size());
  // Redrawn in place while the body arrives, with the total and a share of it ...
  EXPECT_NE(term.err.find(" von 3,9 KiB ("), std::string::npos) << term.err;
  const std::string err = LfEnds(term.err);
  EXPECT_GE(std::count(err.begin(), err.end(), '\r'), 2) << term.err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line, ended once: " << term.err;
  EXPECT_EQ(term.err.substr(term.err.size() - kEol.size()), kEol);
  // ... and ended with the complete count before "Speichern:".
  const std::string final = term.err.substr(term.err.rfind('\r', term.err.size() - kEol.size() - 1));
  EXPECT_EQ(final.rfind("\r3,9 KiB von 3,9 KiB (100 %), ", 0), 0u) << final;
  EXPECT_NE(term.log.find(final + "[out]Speichern: " + Target() + "\r\n"), std::string::npos) << term.log;
}

TEST_F(TovlinTerminal, ReasonFollowsTheErrorLine) {
  RefusingPort refusing;
  const int closedPort = refusing.Port();
  const struct {
    const char* name;
    std::string answer;  // empty: the URL's port is closed
    std::string target;
    std::string reason;  // the start of the line after "Grund: "
    bool progress;       // a body began to arrive: its line is ended before the error line
  } cases[] = {
      {"http error", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot there", "",
       "HTTP/1.1 404 Not Found" + kEol, false},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..", "",
       "Connection closed before the whole body was received." + kEol, true},
      {"refused", "", "", "Socket Error # 10061: Connection refused." + kEol, false},
      {"file", Ok("data"), "missing/t.bin", "Cannot create file \"", true},
      // A disk that fills in the middle of the body (a device that is always full).
      {"full disk", Ok(std::string(100000, 'd')), "/dev/full", "Stream write error.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(c.answer).Close());
    const std::string url =
        c.answer.empty() ? "http://127.0.0.1:" + std::to_string(closedPort) + "/x" : server.BaseUrl() + "/x";
    if (c.target.rfind("/dev/", 0) == 0 && !fs::exists(c.target)) {
      continue;  // not on this system
    }
    Terminal term;
    const std::string target = c.target.empty()          ? Target()
                               : c.target.front() == '/' ? c.target
                                                         : (dir_ / c.target).string();
    DownloadToFile(url, target, TTovlinOptions{}, term.Env());
    // Standard output and standard error meet on one terminal: every console line and the
    // reason start on a line of their own, never behind a progress line left open.
    for (const char* start : {"[out]", "Grund: "}) {
      for (size_t at = term.log.find(start); at != std::string::npos; at = term.log.find(start, at + 1)) {
        EXPECT_TRUE(at == 0 || term.log[at - 1] == '\n') << start << " at " << at << " in " << term.log;
      }
    }

    const size_t failed = term.log.find("[out]Fehler beim Download.\r\nGrund: " + c.reason);
    ASSERT_NE(failed, std::string::npos) << term.log;
    const std::string reasonLine = term.log.substr(term.log.find("Grund: "));
    EXPECT_EQ(reasonLine.find('\n'), reasonLine.size() - 1) << "the reason is one line: " << reasonLine;
    EXPECT_EQ(LfEnds(term.err).find("\r"), c.progress ? 0 : std::string::npos) << term.err;
    if (c.progress) {
      EXPECT_EQ(term.log[failed - 1], '\n') << term.log;
    }
  }
}

// What "/r" does not follow, and a proxy that cannot be used, say why.
TEST_F(TovlinTerminal, RefusedRedirectOrProxyTellsItsReason) {
  const std::string again = "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n";
  const struct {
    const char* name;
    std::string answer;    // the answer to every request
    const char* allProxy;  // all_proxy while it runs
    std::string reason;    // the line after "Grund: "
    size_t requests;
  } cases[] = {
      {"endless redirects", again, "", "HTTP/1.1 302 Found (more than 20 redirects)" + kEol, 21},
      {"another scheme", "HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/f\r\nContent-Length: 0\r\n\r\n", "",
       "HTTP/1.1 301 Moved (no http or https location to follow)" + kEol, 1},
      {"not a redirect to follow", "HTTP/1.1 300 Multiple Choices\r\nLocation: /a\r\nContent-Length: 0\r\n\r\n", "",
       "HTTP/1.1 300 Multiple Choices" + kEol, 1},
      {"a proxy of another scheme", again, "ftp://user:secret@127.0.0.1:1080",
       "The proxy in all_proxy uses the scheme \"ftp\"; only http://, socks4://, socks4a://, socks5:// and "
       "socks5h:// proxies are supported" +
           kEol,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.SetDefaultScript(ConnScript().AwaitHead().Send(c.answer).Close());
    // Loopback is proxied only when no_proxy does not keep it direct.
    brondle::test::ScopedEnv proxy("all_proxy", c.allProxy);
    brondle::test::ScopedEnv noProxy("no_proxy", *c.allProxy ? "example.invalid" : "");
    Terminal term;
    DownloadToFile(server.BaseUrl() + "/x", Target(), TTovlinOptions{.FollowRedirects = true}, term.Env());
    EXPECT_NE(term.log.find("[out]Fehler beim Download.\r\nGrund: " + c.reason), std::string::npos) << term.log;
    EXPECT_EQ(server.ConnectionCount(), c.requests);
    EXPECT_FALSE(fs::exists(Target()));
  }
}

// SOCKS 4 carries IPv4 addresses alone: an IPv6 destination fails before the proxy hears
// of it, with the reason.
TEST_F(TovlinTerminal, Socks4TellsWhyItCannotCarryAnIPv6Destination) {
  for (const char* scheme : {"socks4", "socks4a"}) {
    SCOPED_TRACE(scheme);
    ScriptedServer proxy;
    proxy.SetDefaultScript(ConnScript().KeepOpen());
    brondle::test::ScopedEnv allProxy("all_proxy",
                                      std::string(scheme) + "://127.0.0.1:" + std::to_string(proxy.Port()));
    brondle::test::ScopedEnv noProxy("no_proxy", "example.invalid");
    Terminal term;
    DownloadToFile("http://[::1]:9/x", Target(), TTovlinOptions{}, term.Env());
    EXPECT_NE(term.log.find("[out]Fehler beim Download.\r\nGrund: The SOCKS 4" + std::string(scheme[6] ? "A" : "") +
                            " proxy 127.0.0.1:" + std::to_string(proxy.Port()) +
                            " cannot carry the IPv6 address of [::1]:9: SOCKS 4 knows IPv4 only" + kEol),
              std::string::npos)
        << term.log;
    ASSERT_TRUE(proxy.WaitForConnections(1));
    EXPECT_TRUE(proxy.WaitForPeerClose(0));
    EXPECT_EQ(proxy.Received(0), "");
    EXPECT_FALSE(fs::exists(Target()));
  }
}

TEST_F(TovlinTerminal, QuietLeavesTheTerminalAlone) {
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().SendInPieces(Ok(std::string(2000, 'x')), 500, 20).Close());
  server.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n").Close());
  Terminal term;
  DownloadToFile(server.BaseUrl() + "/ok", Target(), TTovlinOptions{.Quiet = true}, term.Env());
  DownloadToFile(server.BaseUrl() + "/missing", Target(), TTovlinOptions{.Quiet = true}, term.Env());
  EXPECT_EQ(term.log, "");
  EXPECT_EQ(fs::file_size(Target()), 2000u);
}

TEST_F(TovlinTerminal, SilentServerEndsInTheErrorLineAfterTheReadTimeout) {
  EXPECT_EQ(DefaultTovlinEnvironment().ReadTimeoutMs, 900 * 1000) << "tovlin must not wait forever";
  ScriptedServer server;
  // One answer falls silent before its head, one in the middle of its body.
  server.AddConnection(ConnScript().AwaitHead().Pause(3000).Close());
  server.AddConnection(
      ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").Pause(3000).Close());
  for (const char* path : {"/head", "/body"}) {
    SCOPED_TRACE(path);
    Terminal term;
    TTovlinEnvironment env = term.Env();
    env.ReadTimeoutMs = 500;
    const auto start = std::chrono::steady_clock::now();
    DownloadToFile(server.BaseUrl() + path, Target(), TTovlinOptions{}, env);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_NE(term.log.find("[out]Fehler beim Download.\r\nGrund: Read Timeout" + kEol), std::string::npos) << term.log;
    EXPECT_FALSE(fs::exists(Target()));
  }
}

// Credentials in the URL answer one Basic challenge; only a 2xx answer becomes the target,
// and the password shows nowhere: not on the "Download:" line, not in the reason.
TEST_F(TovlinTerminal, CredentialsInTheUrlAnswerOneBasicChallenge) {
  RefusingPort refusing;
  const int closedPort = refusing.Port();
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\nContent-Length: 11\r\n\r\ndenied page";
  const struct {
    const char* name;
    std::string userInfo;                      // before the host in the URL
    std::vector<std::string> answers;          // one connection each; none: the port is closed
    std::vector<std::string> sentCredentials;  // per request: the Basic credentials, "" for none
    std::string saved;                         // the target's content; "" for no target
    std::string reason;                        // after "Grund: " when the download fails
  } cases[] = {
      {"right credentials",
       "user:s3cr3t@",
       {challenge, Ok("the document")},
       {"", "dXNlcjpzM2NyM3Q="},
       "the document",
       ""},
      {"wrong credentials",
       "user:wr0ng@",
       {challenge, challenge},
       {"", "dXNlcjp3cjBuZw=="},
       "",
       "HTTP/1.1 401 Unauthorized" + kEol},
      {"no credentials", "", {challenge}, {""}, "", "HTTP/1.1 401 Unauthorized" + kEol},
      // A user name written alone is sent with an empty password, as curl sends it.
      {"a user name alone", "user@", {challenge, challenge}, {"", "dXNlcjo="}, "", "HTTP/1.1 401 Unauthorized" + kEol},
      // The URL's escapes are decoded before they are sent: rwuser and "rw pass:1".
      {"escaped credentials",
       "rwuser:rw%20pass%3A1@",
       {challenge, Ok("the document")},
       {"", "cnd1c2VyOnJ3IHBhc3M6MQ=="},
       "the document",
       ""},
      // Refused before anything is sent: the server is there, and no request reaches it.
      {"a password that decodes to a CR",
       "user:s3%0Dcr3t@",
       {challenge},
       {},
       "",
       "The password in the URL holds a control byte." + kEol},
      {"no challenge", "user:s3cr3t@", {Ok("open")}, {""}, "open", ""},
      {"a port that refuses", "user:s3cr3t@", {}, {}, "", "Socket Error # 10061: Connection refused." + kEol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Target());
    ScriptedServer server;
    for (const std::string& answer : c.answers) server.AddConnection(ConnScript().AwaitHead().Send(answer).Close());
    const std::string port = std::to_string(c.answers.empty() ? closedPort : server.Port());
    Terminal term;
    DownloadToFile("http://" + c.userInfo + "127.0.0.1:" + port + "/f", Target(), TTovlinOptions{}, term.Env());

    const std::string shownUser = c.userInfo.empty() ? "" : c.userInfo.substr(0, c.userInfo.find_first_of(":@")) + "@";
    EXPECT_NE(term.log.find("[out]Download:  http://" + shownUser + "127.0.0.1:" + port + "/f\r\n"), std::string::npos)
        << term.log;
    for (const char* password : {"s3cr3t", "wr0ng", "s3%0Dcr3t", "rw%20pass", "rw pass"}) {
      EXPECT_EQ(term.log.find(password), std::string::npos) << term.log;
    }
    if (c.saved.empty()) {
      EXPECT_NE(term.log.find("[out]Fehler beim Download.\r\nGrund: " + c.reason), std::string::npos) << term.log;
      EXPECT_EQ(term.log.find("Speichern:"), std::string::npos) << term.log;
      EXPECT_FALSE(fs::exists(Target()));
    } else {
      EXPECT_NE(term.log.find("[out]Speichern: " + Target() + "\r\n"), std::string::npos) << term.log;
      EXPECT_EQ(term.log.find("Fehler"), std::string::npos) << term.log;
      EXPECT_EQ(ReadWholeFile(Target()), c.saved);
    }
    // A row that went wrong must not keep the rows after it from running.
    EXPECT_EQ(server.ConnectionCount(), c.sentCredentials.size());
    if (server.ConnectionCount() != c.sentCredentials.size()) continue;
    for (size_t i = 0; i < c.sentCredentials.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "request " << i);
      const std::string& sent = server.Received(i);
      if (c.sentCredentials[i].empty()) {
        EXPECT_EQ(sent.find("Authorization"), std::string::npos) << sent;
      } else {
        EXPECT_NE(sent.find("\r\nAuthorization: Basic " + c.sentCredentials[i] + "\r\n"), std::string::npos) << sent;
      }
    }
  }
}
