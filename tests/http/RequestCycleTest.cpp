// The cycle of one request as a caller sees it: which redirects are followed and where they
// go, which answers end it, and what the component still holds of the caller's streams and
// settings once it is over.
#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IdException.h"
#include "http/IdHTTPBodyReader.h"
#include "http/ScriptedAnswers.h"
#include "platform/Streams.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using namespace brondle::test;

namespace {

// One request as the server saw it: the request line, " auth" when it carried credentials,
// and the body in brackets (flagged when no Content-Length announced it).
std::string Seen(const std::string& ARequest) {
  std::string seen = RequestLine(ARequest);
  if (ARequest.find("\r\nAuthorization: ") != std::string::npos) seen += " auth";
  const std::string body = ARequest.substr(ARequest.find("\r\n\r\n") + 4);
  if (!body.empty()) {
    seen += " [" + body + "]";
    if (!HasHeader(ARequest, "Content-Length: " + std::to_string(body.size()))) seen += " unannounced";
  }
  return seen;
}

std::vector<std::string> Repeated(std::vector<std::string> ALines, int ACount, const std::string& ALine) {
  ALines.insert(ALines.end(), ACount, ALine);
  return ALines;
}

}  // namespace

// Redirect and credential cycles: every request the server received (method, target,
// credentials, body), the number of connections, and what each call gives its caller:
// "ok: <body>" or "raised <code> (<status line>): <error body>".
TEST(HTTPClient, RedirectAndCredentialCycles) {
  struct Call {
    TIdHTTPMethod method;
    const char* path;
    TIdHTTPAcceptedCodes accepted;
    const char* outcome;
  };
  struct Case {
    const char* name;
    bool handleRedirects = true;
    int32_t redirectMaximum = 15;
    bool credentials = false;
    std::vector<ConnScript> answers{};
    ConnScript afterwards{};  // for every further connection; by default it is closed at once
    std::vector<Call> calls;
    std::vector<std::string> seen;
  };
  const std::string loop = Reply("302 Found", "Location: /loop\r\n", "moved");
  const std::string challenge = "WWW-Authenticate: Basic realm=\"r\"\r\n";
  const std::string created = Reply("201 Created", "Location: /items/7\r\n", "created 7");
  const Case cases[] = {
      {.name = "endless redirects end in the failure of the last one",
       .afterwards = Answer(loop),
       .calls = {{mkGet, "/start", {}, "raised 302 (HTTP/1.1 302 Found): moved"}},
       .seen = Repeated({"GET /start HTTP/1.1"}, 14, "GET /loop HTTP/1.1")},
      {.name = "an accepted redirect code at the limit ends normally, without a body",
       .redirectMaximum = 3,
       .afterwards = Answer(loop),
       .calls = {{mkGet, "/start", {302}, "ok: "}},
       .seen = {"GET /start HTTP/1.1", "GET /loop HTTP/1.1", "GET /loop HTTP/1.1"}},
      {.name = "a cycle that failed midway leaves the next one all its redirects",
       .redirectMaximum = 2,
       .answers = {Answer(Reply("302 Found", "Location: /next\r\n")), Answer(Reply("404 Not Found", "", "nope")),
                   Answer(Reply("302 Found", "Location: /next\r\n")), Answer(Reply("200 OK", "", "good"))},
       .calls = {{mkGet, "/a", {}, "raised 404 (HTTP/1.1 404 Not Found): nope"}, {mkGet, "/a", {}, "ok: good"}},
       .seen = {"GET /a HTTP/1.1", "GET /next HTTP/1.1", "GET /a HTTP/1.1", "GET /next HTTP/1.1"}},
      {.name = "a 201 with Location is the answer to the POST",
       .answers = {AnswerPost(created)},
       .calls = {{mkPost, "/items", {}, "ok: created 7"}},
       .seen = {"POST /items HTTP/1.1 [data]"}},
      {.name = "without redirects handled a 201 with Location still fails",
       .handleRedirects = false,
       .answers = {AnswerPost(created)},
       .calls = {{mkPost, "/items", {}, "raised 201 (HTTP/1.1 201 Created): created 7"}},
       .seen = {"POST /items HTTP/1.1 [data]"}},
      {.name = "a 304 with Location is not followed",
       .answers = {Answer("HTTP/1.1 304 Not Modified\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")},
       .calls = {{mkGet, "/cached", {}, "raised 304 (HTTP/1.1 304 Not Modified): "}},
       .seen = {"GET /cached HTTP/1.1"}},
      {.name = "the repeat with credentials goes where the 401 came from, with its method",
       .credentials = true,
       .answers = {AnswerPost(Reply("303 See Other", "Location: sub/b\r\n")),
                   Answer(Reply("401 Unauthorized", challenge, "denied")), Answer(Reply("200 OK", "", "b's secret"))},
       .calls = {{mkPost, "/dir/a", {}, "ok: b's secret"}},
       .seen = {"POST /dir/a HTTP/1.1 [data]", "GET /dir/sub/b HTTP/1.1", "GET /dir/sub/b HTTP/1.1 auth"}},
      {.name = "a redirect to another scheme is not followed",
       .answers = {Answer(Reply("302 Found", "Location: ftp://127.0.0.1/f\r\n", "elsewhere"))},
       .calls = {{mkGet, "/a", {}, "raised 302 (HTTP/1.1 302 Found): elsewhere"}},
       .seen = {"GET /a HTTP/1.1"}},
      {.name = "a relative Location with a URL in its query stays on this server",
       .answers = {Answer(Reply("302 Found", "Location: /go?to=http://127.0.0.2/y\r\n")),
                   Answer(Reply("200 OK", "", "here"))},
       .calls = {{mkGet, "/a", {}, "ok: here"}},
       .seen = {"GET /a HTTP/1.1", "GET /go?to=http://127.0.0.2/y HTTP/1.1"}},
      {.name = "a redirect without Location is not followed",
       .answers = {Answer(Reply("302 Found", "", "nowhere"))},
       .calls = {{mkGet, "/a", {}, "raised 302 (HTTP/1.1 302 Found): nowhere"}},
       .seen = {"GET /a HTTP/1.1"}},
      {.name = "302 turns a POST into a GET",
       .answers = {AnswerPost(Reply("302 Found", "Location: /next\r\n")), Answer(Reply("200 OK", "", "done"))},
       .calls = {{mkPost, "/first", {}, "ok: done"}},
       .seen = {"POST /first HTTP/1.1 [data]", "GET /next HTTP/1.1"}},
      {.name = "303 turns a POST into a GET",
       .answers = {AnswerPost(Reply("303 See Other", "Location: /next\r\n")), Answer(Reply("200 OK", "", "done"))},
       .calls = {{mkPost, "/first", {}, "ok: done"}},
       .seen = {"POST /first HTTP/1.1 [data]", "GET /next HTTP/1.1"}},
      {.name = "307 keeps the POST and its body",
       .answers = {AnswerPost(Reply("307 Temporary Redirect", "Location: /next\r\n")),
                   AnswerPost(Reply("200 OK", "", "done"))},
       .calls = {{mkPost, "/first", {}, "ok: done"}},
       .seen = {"POST /first HTTP/1.1 [data]", "POST /next HTTP/1.1 [data]"}},
      {.name = "308 keeps the POST and its body",
       .answers = {AnswerPost(Reply("308 Permanent Redirect", "Location: /next\r\n")),
                   AnswerPost(Reply("200 OK", "", "done"))},
       .calls = {{mkPost, "/first", {}, "ok: done"}},
       .seen = {"POST /first HTTP/1.1 [data]", "POST /next HTTP/1.1 [data]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    for (const ConnScript& answer : c.answers) server.AddConnection(answer);
    server.SetDefaultScript(c.afterwards);
    Client client;
    client.http.HandleRedirects = c.handleRedirects;
    client.http.RedirectMaximum = c.redirectMaximum;
    if (c.credentials) {
      client.http.HTTPOptions |= hoInProcessAuth;
      client.http.Request().Username = "user";
      client.http.Request().Password = "pass";
    }
    for (const Call& call : c.calls) {
      TStringStream source(kPostBody);
      TStringStream result;
      std::string outcome;
      try {
        client.http.RunRequest(call.method, server.BaseUrl() + call.path, call.method == mkPost ? &source : nullptr,
                               &result, call.accepted);
        outcome = "ok: " + result.DataString();
        EXPECT_EQ(client.http.RedirectCount, 0);
      } catch (const EIdHTTPProtocolException& e) {
        outcome = "raised " + std::to_string(e.ReplyErrorCode()) + " (" + e.what() + "): " + e.ErrorBody();
        EXPECT_EQ(result.DataString(), "");
      } catch (const std::exception& e) {
        outcome = std::string("failed: ") + e.what();
      }
      EXPECT_EQ(outcome, call.outcome);
    }
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < server.ConnectionCount(); ++i) seen.push_back(Seen(server.Received(i)));
    EXPECT_EQ(seen, c.seen);
  }
}

// From a deep current path: where a redirect and the request after it go. "BASE" stands
// for the server's scheme, host and port.
TEST(HTTPClient, RedirectsAndLaterRequestsFromADeepPath) {
  struct Case {
    const char* location;
    const char* later;
    const char* redirected;  // the request line that follows the redirect
    const char* laterLine;   // the request line of the later GetDocument
  };
  const Case cases[] = {
      {"/other/x", "BASE/top", "GET /other/x HTTP/1.1", "GET /top HTTP/1.1"},
      {"BASE/other/x", "/top", "GET /other/x HTTP/1.1", "GET /top HTTP/1.1"},
      {"sub/x", "next", "GET /dir/sub/x HTTP/1.1", "GET /dir/sub/next HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ScriptedServer server;
    auto fill = [&](std::string AText) {
      if (AText.rfind("BASE", 0) == 0) AText.replace(0, 4, server.BaseUrl());
      return AText;
    };
    server.AddConnection(Answer(Reply("302 Found", "Location: " + fill(c.location) + "\r\n")));
    server.AddConnection(Answer(Reply("200 OK", "", "moved")));
    server.AddConnection(Answer(Reply("200 OK", "", "later")));
    Client client;
    client.http.HandleRedirects = true;
    EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/dir/page"), "moved");
    EXPECT_EQ(client.http.GetDocument(fill(c.later)), "later");
    EXPECT_EQ(RequestLine(server.Received(0)), "GET /dir/page HTTP/1.1");
    EXPECT_EQ(RequestLine(server.Received(1)), c.redirected);
    EXPECT_EQ(RequestLine(server.Received(2)), c.laterLine);
  }
}

// Answers that are neither followed nor waited past, with redirects handled: the failure
// comes from the first connection, also while the server holds it open.
TEST(HTTPClient, UnfollowedAnswersRaiseAfterOneConnection) {
  struct Case {
    const char* head;
    bool holdOpen;
    int32_t code;
  };
  const Case cases[] = {
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n", false, 304},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\nConnection: Upgrade\r\n\r\n", true, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    ScriptedServer server;
    const ConnScript answer = ConnScript().AwaitHead().Send(c.head);
    server.SetDefaultScript(c.holdOpen ? ConnScript(answer).KeepOpen() : ConnScript(answer).Close());
    Client client;
    client.http.HandleRedirects = true;
    EXPECT_EQ(CodeOf([&] { client.http.GetDocument(server.BaseUrl() + "/cached"); }), c.code);
    EXPECT_EQ(server.ConnectionCount(), 1u);
  }
}

TEST(HTTPClient, OnRedirectDecidesAndMayChangeTheTarget) {
  ScriptedServer server;
  server.AddConnection(Answer(Reply("301 Moved", "Location: /old\r\n", "gone")));
  server.AddConnection(Answer(Reply("301 Moved", "Location: /old\r\n", "gone")));
  server.AddConnection(Answer(Reply("200 OK", "", "new")));
  Client client;
  client.http.HandleRedirects = true;
  client.http.OnRedirect = [](TObject*, std::string&, int32_t&, bool& AHandled, TIdHTTPMethod&) { AHandled = false; };
  std::string statusLine;
  std::string body;
  EXPECT_EQ(CodeOf([&] { client.http.GetDocument(server.BaseUrl() + "/a"); }, &statusLine, &body), 301);
  EXPECT_EQ(statusLine, "HTTP/1.1 301 Moved");
  EXPECT_EQ(body, "gone");

  client.http.OnRedirect = [](TObject*, std::string& ADest, int32_t&, bool&, TIdHTTPMethod&) { ADest = "/new"; };
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/a"), "new");
  EXPECT_EQ(RequestLine(server.Received(2)), "GET /new HTTP/1.1");
}

TEST(HTTPClient, AcceptedCodeEndsNormallyWithoutBody) {
  ScriptedServer server;
  server.AddConnection(Answer(Reply("404 Not Found", "", "nope")));
  Client client;
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/a", {404}), "");
}

// The caller's streams belong to one cycle: once it ends, in success or failure, nothing in
// the component points at them, the handler has its own read timeout back (the redirect's
// body is drained under a shorter one), and the request's header list its own folding.
TEST(HTTPClient, CallersStreamsAndTheReadTimeoutAreLetGoWhenTheCycleEnds) {
  ScriptedServer server;
  // Kept open, so the redirect's body is drained off a live connection.
  server.AddConnection(ConnScript().AwaitHead().Send(Reply("301 Moved", "Location: /b\r\n", "gone")).KeepOpen());
  server.AddConnection(Answer(Reply("200 OK", "", "body")));
  server.AddConnection(AnswerPost(Reply("404 Not Found", "", "nope")));
  Client client;
  client.http.HandleRedirects = true;
  client.http.Request().HeaderLines.FoldOnWrite = true;
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/a"), "body");
  EXPECT_EQ(client.http.Response().BodyStream, nullptr);
  ASSERT_NE(client.http.IOHandler(), nullptr);
  EXPECT_EQ(client.http.IOHandler()->ReadTimeout, kTestReadTimeoutMs);
  EXPECT_TRUE(client.http.Request().HeaderLines.FoldOnWrite);
  // The document's stream is gone; reading "the body" again must not reach it.
  EXPECT_NO_THROW(client.http.ProtocolWorker().ReadBody(TIdBodyReadContext{*client.http.IOHandler(), client.http}));

  TStringStream source(kPostBody);
  TMemoryStream target;
  EXPECT_EQ(CodeOf([&] { client.http.RunRequest(mkPost, server.BaseUrl() + "/p", &source, &target, {}); }), 404);
  EXPECT_EQ(client.http.Request().BodySource, nullptr);
  EXPECT_EQ(client.http.Response().BodyStream, nullptr);
}

// A redirect's body is drained under the limits' own read time-out, not the caller's; the
// body of the document that follows is read under the caller's again.
TEST(HTTPClient, ARedirectsBodyIsDrainedUnderTheDrainTimeout) {
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send(Reply("302 Found", "Location: /b\r\n", "gone")).KeepOpen());
  server.AddConnection(Answer(Reply("200 OK", "", "body")));
  Client client;
  client.http.HandleRedirects = true;
  TIdHTTPLimits limits;
  limits.RedirectDrainTimeoutMs = 1234;
  client.http.SetLimits(limits);
  std::vector<int32_t> timeouts;  // the handler's read time-out as each body starts
  client.http.OnWorkBegin = [&](TObject*, TWorkMode AMode, int64_t) {
    if (AMode == wkRead) timeouts.push_back(client.http.IOHandler()->ReadTimeout);
  };
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/a"), "body");
  EXPECT_EQ(timeouts, (std::vector<int32_t>{1234, kTestReadTimeoutMs}));
}
