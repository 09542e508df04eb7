// tovlin with "/r": which answers it follows, the line each hop prints, the hop limit, and
// credentials from the URL that stay with the origin they were given for.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "app/TovlinCommandLine.h"
#include "support/ScriptedServer.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

class TovlinRedirect : public TovlinCommandLine {};

std::string Redirect(const std::string& AStatus, const std::string& ALocation) {
  return "HTTP/1.1 " + AStatus + "\r\nLocation: " + ALocation + "\r\nContent-Length: 5\r\n\r\nmoved";
}

}  // namespace

TEST_F(TovlinRedirect, FollowsEachRedirectCodeAndPrintsEveryHop) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // one connection each; "PORT" is the server's port
    std::vector<std::string> hops;     // the URLs of the "Weiterleitung:" lines
    std::vector<std::string> targets;  // the request line's target of each request
    const char* host;                  // the Host line of the last request ("" for 127.0.0.1:PORT)
  };
  const std::string base = "http://127.0.0.1:PORT";
  std::vector<Case> cases;
  for (const char* status :
       {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect", "308 Permanent Redirect"}) {
    cases.push_back({status,
                     {Redirect(status, "/next?a=1"), Ok("arrived")},
                     {base + "/next?a=1"},
                     {"/dir/start", "/next?a=1"},
                     ""});
  }
  cases.push_back({"relative to the directory",
                   {Redirect("302 Found", "sub/file"), Ok("arrived")},
                   {base + "/dir/sub/file"},
                   {"/dir/start", "/dir/sub/file"},
                   ""});
  cases.push_back(
      {"another host name, then back",
       {Redirect("301 Moved", "http://localhost:PORT/abs"), Redirect("302 Found", base + "/last"), Ok("arrived")},
       {"http://localhost:PORT/abs", base + "/last"},
       {"/dir/start", "/abs", "/last"},
       ""});
  cases.push_back({"a location's password is not shown",
                   {Redirect("302 Found", "http://who:pw@localhost:PORT/c"), Ok("arrived")},
                   {"http://who@localhost:PORT/c"},
                   {"/dir/start", "/c"},
                   "localhost:PORT"});
  // A server's location must not reach the console as control bytes.
  cases.push_back({"control bytes in the location",
                   {Redirect("302 Found", "/a\x1b[2Jb"), Ok("arrived")},
                   {base + "/a%1B[2Jb"},
                   {"/dir/start", "/a%1B[2Jb"},
                   ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    for (const std::string& answer : c.answers) {
      server.AddConnection(ConnScript().AwaitHead().Send(WithPort(answer, server.Port())).Close());
    }
    const fs::path target = dir_ / "out.bin";
    fs::remove(target);
    const std::string url = server.BaseUrl() + "/dir/start";
    const ChildResult r = Run({url, "out.bin", "/r"});

    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    std::string expected = kBanner + "Download:  " + url + kEol;
    for (const std::string& hop : c.hops) expected += "Weiterleitung: " + WithPort(hop, server.Port()) + kEol;
    EXPECT_EQ(r.out, expected + "Speichern: " + target.string() + kEol);
    EXPECT_EQ(ReadFile(target), "arrived");
    ASSERT_EQ(server.ConnectionCount(), c.targets.size());
    for (size_t i = 0; i < c.targets.size(); ++i) {
      const std::string got = server.Received(i);
      EXPECT_EQ(got.substr(0, got.find("\r\n")), "GET " + c.targets[i] + " HTTP/1.1");
    }
    if (*c.host) {
      EXPECT_EQ(server.Received(c.targets.size() - 1),
                ExpectedRequest(server, c.targets.back(), WithPort(c.host, server.Port())));
    }
  }
}

TEST_F(TovlinRedirect, AnswersThatAreNoRedirectToFollowFailWithoutAHop) {
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"300 with a location", Redirect("300 Multiple Choices", "/other")},
      {"305 names a proxy, not a document", Redirect("305 Use Proxy", "http://127.0.0.1:1/")},
      {"302 without a location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"},
      {"302 to another scheme", Redirect("302 Found", "ftp://127.0.0.1/file")},
      {"304", "HTTP/1.1 304 Not Modified\r\nLocation: /other\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(c.answer).Close());
    const std::string url = server.BaseUrl() + "/x";
    const ChildResult r = Run({url, "out.bin", "/r"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + kFailed);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    EXPECT_TRUE(server.WaitForScriptEnd(0));
    EXPECT_EQ(server.ConnectionCount(), 1u);
  }
}

// Twenty hops are followed; the twenty-first redirect fails the download.
TEST_F(TovlinRedirect, FollowsTwentyHopsAndNoMore) {
  for (const int hops : {20, 21}) {
    SCOPED_TRACE(std::to_string(hops) + " redirects");
    ScriptedServer server;
    for (int i = 1; i <= hops; ++i) {
      server.AddConnection(ConnScript().AwaitHead().Send(Redirect("302 Found", "/hop" + std::to_string(i))).Close());
    }
    server.SetDefaultScript(ConnScript().AwaitHead().Send(Ok("end")).Close());
    fs::remove(dir_ / "out.bin");
    const std::string url = server.BaseUrl() + "/hop0";
    const ChildResult r = Run({url, "out.bin", "/R"});
    EXPECT_EQ(r.exitCode, 0);
    std::string expected = kBanner + "Download:  " + url + kEol;
    for (int i = 1; i <= 20; ++i) expected += "Weiterleitung: " + server.BaseUrl() + "/hop" + std::to_string(i) + kEol;
    if (hops == 20) {
      EXPECT_EQ(r.out, expected + "Speichern: " + (dir_ / "out.bin").string() + kEol);
      EXPECT_EQ(ReadFile(dir_ / "out.bin"), "end");
    } else {
      EXPECT_EQ(r.out, expected + kFailed);
      EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    }
    EXPECT_EQ(server.ConnectionCount(), 21u);
  }
}

TEST_F(TovlinRedirect, QuietSilencesTheHopsInAnyOrder) {
  for (const std::vector<std::string>& options : {std::vector<std::string>{"/q", "/r"}, {"/R", "other", "/Q"}}) {
    SCOPED_TRACE(options[0]);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(Redirect("301 Moved", "/there")).Close());
    server.AddConnection(ConnScript().AwaitHead().Send(Ok("quiet")).Close());
    std::vector<std::string> args = {server.BaseUrl() + "/here", "out.bin"};
    args.insert(args.end(), options.begin(), options.end());
    const ChildResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir_ / "out.bin"), "quiet");
  }
}

// Credentials from the URL go only to the origin they were given for: after a hop to another
// host name or port, a challenge there is not answered with them; on the same origin it is.
TEST_F(TovlinRedirect, CredentialsStayWithTheirOrigin) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n";
  enum class Hop { OtherHostName, OtherPort, SameOrigin };
  for (const Hop hop : {Hop::OtherHostName, Hop::OtherPort, Hop::SameOrigin}) {
    SCOPED_TRACE(static_cast<int>(hop));
    ScriptedServer first;
    ScriptedServer second;
    ScriptedServer& next = hop == Hop::OtherPort ? second : first;
    const std::string location = hop == Hop::OtherPort    ? second.BaseUrl() + "/b"
                                 : hop == Hop::SameOrigin ? first.BaseUrl() + "/b"
                                                          : WithPort("http://localhost:PORT/b", first.Port());
    first.AddConnection(ConnScript().AwaitHead().Send(Redirect("302 Found", location)).Close());
    next.AddConnection(ConnScript().AwaitHead().Send(challenge).Close());
    next.SetDefaultScript(ConnScript().AwaitHead().Send(Ok("for the user")).Close());
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(first.Port()) + "/a";
    const ChildResult r = Run({url, "out.bin", "/r"});

    EXPECT_EQ(r.exitCode, 0);
    const std::string shown = "http://user@127.0.0.1:" + std::to_string(first.Port()) + "/a";
    const std::string lines = kBanner + "Download:  " + shown + kEol + "Weiterleitung: " + location + kEol;
    const size_t challenged = hop == Hop::OtherPort ? 0 : 1;
    EXPECT_TRUE(next.WaitForScriptEnd(challenged));
    if (hop == Hop::SameOrigin) {
      EXPECT_EQ(r.out, lines + "Speichern: " + (dir_ / "out.bin").string() + kEol);
      EXPECT_EQ(ReadFile(dir_ / "out.bin"), "for the user");
      ASSERT_EQ(next.ConnectionCount(), challenged + 2);
      EXPECT_NE(next.Received(challenged + 1).find("\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.out, lines + kFailed);
      EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
      EXPECT_EQ(next.ConnectionCount(), challenged + 1) << "the foreign host is asked once";
    }
    EXPECT_EQ(next.Received(challenged).find("Authorization"), std::string::npos) << next.Received(challenged);
  }
}

#endif  // TOVLIN_EXE
