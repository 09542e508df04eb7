#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cookies/IdCookieManager.h"
#include "core/IdException.h"
#include "http/IdSSL.h"
#include "http/IdZLibCompressorBase.h"
#include "net/IdIOHandlerStack.h"
#include "http/RecordingInflater.h"
#include "message/IdURI.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::ScriptedServer;

namespace {

// Every test bounds its reads, so a client that waits for bytes that never come fails.
constexpr int32_t kTestReadTimeoutMs = 5000;

std::string Reply(const std::string& AStatus, const std::string& AHeaders = "", const std::string& ABody = "") {
  return "HTTP/1.1 " + AStatus + "\r\n" + AHeaders + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" +
         ABody;
}

ConnScript Answer(const std::string& AResponse) { return ConnScript().AwaitHead().Send(AResponse).Close(); }

std::string RequestLine(const std::string& ARequest) { return ARequest.substr(0, ARequest.find("\r\n")); }

bool HasHeader(const std::string& ARequest, const std::string& ALine) {
  return ARequest.find("\r\n" + ALine + "\r\n") != std::string::npos;
}

struct Client {
  TIdHTTP http;
  Client() { http.SetReadTimeout(kTestReadTimeoutMs); }
};

// A stand-in for a secure handler that leaves the bytes as they are, so the tunnel and the
// request after it can be seen on the wire.
class PassThroughSecureHandler : public TIdSSLIOHandlerSocketBase {
 public:
  using TIdSSLIOHandlerSocketBase::TIdSSLIOHandlerSocketBase;
  void SetPlainMode(bool AValue) override {
    Modes.push_back(AValue);
    TIdSSLIOHandlerSocketBase::SetPlainMode(AValue);
  }
  void StartSSL() override {}
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override { return std::make_unique<PassThroughSecureHandler>(); }
  std::vector<bool> Modes;
};

int32_t CodeOf(const std::function<void()>& AAction, std::string* AStatusLine = nullptr, std::string* ABody = nullptr) {
  try {
    AAction();
  } catch (const EIdHTTPProtocolException& e) {
    if (AStatusLine) *AStatusLine = e.what();
    if (ABody) *ABody = e.ErrorBody();
    return e.ReplyErrorCode();
  }
  return 0;
}

// What a POST sends as its body, and what a server waits for before answering one.
constexpr const char* kPostBody = "data";

ConnScript AnswerPost(const std::string& AResponse) {
  return ConnScript().AwaitText(std::string("\r\n\r\n") + kPostBody).Send(AResponse).Close();
}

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
    bool handleRedirects;
    int32_t redirectMaximum;
    bool credentials;
    std::vector<ConnScript> answers;
    ConnScript afterwards;  // for every further connection; by default it is closed at once
    std::vector<Call> calls;
    std::vector<std::string> seen;
  };
  const std::string loop = Reply("302 Found", "Location: /loop\r\n", "moved");
  const std::string challenge = "WWW-Authenticate: Basic realm=\"r\"\r\n";
  const std::string created = Reply("201 Created", "Location: /items/7\r\n", "created 7");
  const Case cases[] = {
      {"endless redirects end in the failure of the last one",
       true,
       15,
       false,
       {},
       Answer(loop),
       {{mkGet, "/start", {}, "raised 302 (HTTP/1.1 302 Found): moved"}},
       Repeated({"GET /start HTTP/1.1"}, 14, "GET /loop HTTP/1.1")},
      {"an accepted redirect code at the limit ends normally, without a body",
       true,
       3,
       false,
       {},
       Answer(loop),
       {{mkGet, "/start", {302}, "ok: "}},
       {"GET /start HTTP/1.1", "GET /loop HTTP/1.1", "GET /loop HTTP/1.1"}},
      {"a cycle that failed midway leaves the next one all its redirects",
       true,
       2,
       false,
       {Answer(Reply("302 Found", "Location: /next\r\n")), Answer(Reply("404 Not Found", "", "nope")),
        Answer(Reply("302 Found", "Location: /next\r\n")), Answer(Reply("200 OK", "", "good"))},
       {},
       {{mkGet, "/a", {}, "raised 404 (HTTP/1.1 404 Not Found): nope"}, {mkGet, "/a", {}, "ok: good"}},
       {"GET /a HTTP/1.1", "GET /next HTTP/1.1", "GET /a HTTP/1.1", "GET /next HTTP/1.1"}},
      {"a 201 with Location is the answer to the POST",
       true,
       15,
       false,
       {AnswerPost(created)},
       {},
       {{mkPost, "/items", {}, "ok: created 7"}},
       {"POST /items HTTP/1.1 [data]"}},
      {"without redirects handled a 201 with Location still fails",
       false,
       15,
       false,
       {AnswerPost(created)},
       {},
       {{mkPost, "/items", {}, "raised 201 (HTTP/1.1 201 Created): created 7"}},
       {"POST /items HTTP/1.1 [data]"}},
      {"a 304 with Location is not followed",
       true,
       15,
       false,
       {Answer("HTTP/1.1 304 Not Modified\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")},
       {},
       {{mkGet, "/cached", {}, "raised 304 (HTTP/1.1 304 Not Modified): "}},
       {"GET /cached HTTP/1.1"}},
      {"the repeat with credentials goes where the 401 came from, with its method",
       true,
       15,
       true,
       {AnswerPost(Reply("303 See Other", "Location: sub/b\r\n")),
        Answer(Reply("401 Unauthorized", challenge, "denied")), Answer(Reply("200 OK", "", "b's secret"))},
       {},
       {{mkPost, "/dir/a", {}, "ok: b's secret"}},
       {"POST /dir/a HTTP/1.1 [data]", "GET /dir/sub/b HTTP/1.1", "GET /dir/sub/b HTTP/1.1 auth"}},
      {"a redirect to another scheme is not followed",
       true,
       15,
       false,
       {Answer(Reply("302 Found", "Location: ftp://127.0.0.1/f\r\n", "elsewhere"))},
       {},
       {{mkGet, "/a", {}, "raised 302 (HTTP/1.1 302 Found): elsewhere"}},
       {"GET /a HTTP/1.1"}},
      {"a relative Location with a URL in its query stays on this server",
       true,
       15,
       false,
       {Answer(Reply("302 Found", "Location: /go?to=http://127.0.0.2/y\r\n")), Answer(Reply("200 OK", "", "here"))},
       {},
       {{mkGet, "/a", {}, "ok: here"}},
       {"GET /a HTTP/1.1", "GET /go?to=http://127.0.0.2/y HTTP/1.1"}},
      {"a redirect without Location is not followed",
       true,
       15,
       false,
       {Answer(Reply("302 Found", "", "nowhere"))},
       {},
       {{mkGet, "/a", {}, "raised 302 (HTTP/1.1 302 Found): nowhere"}},
       {"GET /a HTTP/1.1"}},
      {"302 turns a POST into a GET",
       true,
       15,
       false,
       {AnswerPost(Reply("302 Found", "Location: /next\r\n")), Answer(Reply("200 OK", "", "done"))},
       {},
       {{mkPost, "/first", {}, "ok: done"}},
       {"POST /first HTTP/1.1 [data]", "GET /next HTTP/1.1"}},
      {"303 turns a POST into a GET",
       true,
       15,
       false,
       {AnswerPost(Reply("303 See Other", "Location: /next\r\n")), Answer(Reply("200 OK", "", "done"))},
       {},
       {{mkPost, "/first", {}, "ok: done"}},
       {"POST /first HTTP/1.1 [data]", "GET /next HTTP/1.1"}},
      {"307 keeps the POST and its body",
       true,
       15,
       false,
       {AnswerPost(Reply("307 Temporary Redirect", "Location: /next\r\n")), AnswerPost(Reply("200 OK", "", "done"))},
       {},
       {{mkPost, "/first", {}, "ok: done"}},
       {"POST /first HTTP/1.1 [data]", "POST /next HTTP/1.1 [data]"}},
      {"308 keeps the POST and its body",
       true,
       15,
       false,
       {AnswerPost(Reply("308 Permanent Redirect", "Location: /next\r\n")), AnswerPost(Reply("200 OK", "", "done"))},
       {},
       {{mkPost, "/first", {}, "ok: done"}},
       {"POST /first HTTP/1.1 [data]", "POST /next HTTP/1.1 [data]"}},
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

TEST(HTTPClient, BasicCredentialsAnswerA401) {
  const std::string challenge = "WWW-Authenticate: Basic realm=\"area\"\r\n";
  {
    SCOPED_TRACE("in-process: the request is repeated with credentials");
    ScriptedServer server;
    server.AddConnection(Answer(Reply("401 Unauthorized", challenge, "denied")));
    server.AddConnection(Answer(Reply("200 OK", "", "secret")));
    Client client;
    client.http.HTTPOptions |= hoInProcessAuth;
    client.http.Request().Username = "user";
    client.http.Request().Password = "pass";
    EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/p"), "secret");
    EXPECT_FALSE(HasHeader(server.Received(0), "Authorization: Basic dXNlcjpwYXNz"));
    EXPECT_TRUE(HasHeader(server.Received(1), "Authorization: Basic dXNlcjpwYXNz"));
  }
  {
    SCOPED_TRACE("not in-process: the 401 body is the result");
    ScriptedServer server;
    server.AddConnection(Answer(Reply("401 Unauthorized", challenge, "denied")));
    Client client;
    client.http.Request().Username = "user";
    client.http.Request().Password = "pass";
    EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/p"), "denied");
  }
  {
    SCOPED_TRACE("no password: the failure, and the scheme object stays");
    ScriptedServer server;
    server.AddConnection(Answer(Reply("401 Unauthorized", challenge, "denied")));
    Client client;
    EXPECT_EQ(CodeOf([&] { client.http.GetDocument(server.BaseUrl() + "/p"); }), 401);
    EXPECT_NE(client.http.Request().Authentication(), nullptr);
  }
}

// A URL writes its credentials percent-encoded; the server is sent what they stand for, and
// the current location keeps a form that reads back to the same. Credentials that cannot be
// sent as meant fail before anything is sent, and the failure never shows the password.
TEST(HTTPClient, UrlCredentialsAreSentAsTheyAreMeant) {
  const struct {
    const char* userInfo;  // before the host in the URL
    const char* sent;      // the Basic value of the repeat; nullptr: refused, nothing sent
    const char* refusal;   // the failure when refused
  } cases[] = {
      {"rwuser:rw%20pass%3A1@", "cnd1c2VyOnJ3IHBhc3M6MQ==", nullptr},  // rwuser / "rw pass:1"
      {"u:p%40ss@", "dTpwQHNz", nullptr},                              // an "@" escaped ...
      {"u:p@ss@", "dTpwQHNz", nullptr},                                // ... or as written
      {"u:a%2Fb@", "dTphL2I=", nullptr},
      {"u:p%C3%A4ss@", "dTpww6Rzcw==", nullptr},  // UTF-8 bytes stay bytes
      {"u:@", "dTo=", nullptr},                   // an empty password is still one
      {"at%40user:p@", "YXRAdXNlcjpw", nullptr},
      {"u:%zz%4@", "dTolenolNA==", nullptr},  // a "%" that escapes nothing is itself
      {"u%3Ax:pw@", nullptr, "The user name in the URL holds a \":\"."},
      {"u%0A:pw@", nullptr, "The user name in the URL holds a control byte."},
      {"u:p%0Dw@", nullptr, "The password in the URL holds a control byte."},
      {"u:p%00w@", nullptr, "The password in the URL holds a control byte."},
      {"u:p%7Fw@", nullptr, "The password in the URL holds a control byte."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userInfo);
    ScriptedServer server;
    server.AddConnection(Answer(Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "no")));
    server.AddConnection(Answer(Reply("200 OK", "", "in")));
    Client client;
    client.http.HTTPOptions |= hoInProcessAuth;
    const std::string url = "http://" + std::string(c.userInfo) + "127.0.0.1:" + std::to_string(server.Port()) + "/p";
    if (!c.sent) {
      try {
        client.http.GetDocument(url);
        ADD_FAILURE() << "sent";
      } catch (const EIdURIException& e) {
        EXPECT_STREQ(e.what(), c.refusal);
      }
      EXPECT_EQ(server.ConnectionCount(), 0u);
      continue;
    }
    EXPECT_EQ(client.http.GetDocument(url), "in");
    ASSERT_EQ(server.ConnectionCount(), 2u);
    EXPECT_EQ(server.Received(0).find("Authorization"), std::string::npos) << server.Received(0);
    EXPECT_TRUE(HasHeader(server.Received(1), std::string("Authorization: Basic ") + c.sent)) << server.Received(1);
    // The location with its credentials, as a caller may fetch it again, means the same.
    const TIdURI again(client.http.CurrentURI().ComposeUri(IncludeUserInfo));
    const TIdUserInfo meant = DecodedUserInfo(again);
    EXPECT_EQ(meant.Username, client.http.Request().Username);
    EXPECT_EQ(meant.Password, client.http.Request().Password);
    EXPECT_EQ(again.Host, "127.0.0.1");
  }
}

TEST(HTTPClient, CredentialsStayWithTheirOrigin) {
  ScriptedServer other;
  other.AddConnection(Answer(Reply("200 OK", "", "elsewhere")));
  ScriptedServer origin;
  const std::string away = "Location: " + other.BaseUrl() + "/landing\r\n";
  origin.AddConnection(Answer(Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n")));
  origin.AddConnection(Answer(Reply("302 Found", away)));
  Client client;
  client.http.HandleRedirects = true;
  client.http.HTTPOptions |= hoInProcessAuth;
  const std::string url = "http://user:pass@127.0.0.1:" + std::to_string(origin.Port()) + "/p";
  EXPECT_EQ(client.http.GetDocument(url), "elsewhere");
  EXPECT_TRUE(HasHeader(origin.Received(1), "Authorization: Basic dXNlcjpwYXNz"));
  EXPECT_EQ(other.Received(0).find("Authorization"), std::string::npos) << other.Received(0);
  EXPECT_EQ(client.http.Request().Username, "");

  // Credentials the program set itself are not sent to the other host either.
  ScriptedServer again;
  again.AddConnection(Answer(Reply("302 Found", "Location: " + other.BaseUrl() + "/second\r\n")));
  other.AddConnection(Answer(Reply("200 OK", "", "elsewhere")));
  client.http.Request().Username = "u";
  client.http.Request().Password = "p";
  client.http.Request().BasicAuthentication = true;
  EXPECT_EQ(client.http.GetDocument(again.BaseUrl() + "/q"), "elsewhere");
  EXPECT_TRUE(HasHeader(again.Received(0), "Authorization: Basic dTpw"));
  EXPECT_EQ(other.Received(1).find("Authorization"), std::string::npos) << other.Received(1);
}

// A host reached by a redirect from the origin the credentials belong to may challenge as it
// likes: it gets one request and no answer, and nobody is asked for credentials on its behalf.
TEST(HTTPClient, AForeignHostThatChallengesAfterARedirectGetsOneRequest) {
  ScriptedServer foreign;
  foreign.SetDefaultScript(Answer(Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"f\"\r\n", "no")));
  ScriptedServer origin;
  origin.AddConnection(Answer(Reply("302 Found", "Location: " + foreign.BaseUrl() + "/there\r\n")));
  Client client;
  client.http.HandleRedirects = true;
  client.http.HTTPOptions |= hoInProcessAuth;
  int asked = 0;
  client.http.OnAuthorization = [&](TObject*, TIdAuthentication& AAuth, bool& AHandled) {
    ++asked;
    AAuth.SetUserName("u");
    AAuth.SetPassword("p");
    AHandled = true;
  };
  const std::string url = "http://user:pass@127.0.0.1:" + std::to_string(origin.Port()) + "/p";
  EXPECT_EQ(CodeOf([&] { client.http.GetDocument(url); }), 401);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(foreign.ConnectionCount(), 1u);
  EXPECT_EQ(foreign.Received(0).find("Authorization"), std::string::npos) << foreign.Received(0);
}

TEST(HTTPClient, ProxyGetsTheAbsoluteUriAndAnswers407WithCredentials) {
  ScriptedServer proxy;
  proxy.AddConnection(Answer(Reply("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"p\"\r\n")));
  proxy.AddConnection(Answer(Reply("200 OK", "", "via proxy")));
  Client client;
  client.http.ProtocolVersion = pv1_0;
  client.http.HTTPOptions |= hoInProcessAuth;
  client.http.ProxyParams().SetProxyServer("127.0.0.1");
  client.http.ProxyParams().SetProxyPort(proxy.Port());
  int asked = 0;
  client.http.OnProxyAuthorization = [&](TObject*, TIdAuthentication& AAuth, bool& AHandled) {
    ++asked;
    AAuth.SetUserName("pu");
    AAuth.SetPassword("pp");
    AHandled = true;
  };
  EXPECT_EQ(client.http.GetDocument("http://origin.invalid:8080/a/b?c=d"), "via proxy");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(proxy.Received(0),
            "GET http://origin.invalid:8080/a/b?c=d HTTP/1.0\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "Host: origin.invalid:8080\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "User-Agent: Mozilla/3.0 (compatible; brondleHTTP Library)\r\n"
            "\r\n");
  EXPECT_TRUE(HasHeader(proxy.Received(1), "Proxy-Authorization: Basic cHU6cHA="));
}

// A server or proxy that rejects every answer gets MaxAuthRetries of them, then the cycle
// fails with its challenge.
TEST(HTTPClient, ChallengesAreAnsweredAtMostMaxAuthRetriesTimes) {
  const struct {
    const char* name;
    bool proxy;
    const char* answer;
  } cases[] = {
      {"401 from the server", false, "401 Unauthorized"},
      {"407 from the proxy", true, "407 Proxy Authentication Required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    const std::string challenge = std::string(c.proxy ? "Proxy" : "WWW") + "-Authenticate: Basic realm=\"r\"\r\n";
    server.SetDefaultScript(Answer(Reply(c.answer, challenge)));
    Client client;
    client.http.HTTPOptions |= hoInProcessAuth;
    client.http.MaxAuthRetries = 2;
    auto answer = [](TObject*, TIdAuthentication& AAuth, bool& AHandled) {
      AAuth.SetUserName("u");
      AAuth.SetPassword("p");
      AHandled = true;
    };
    client.http.OnAuthorization = answer;
    client.http.OnProxyAuthorization = answer;
    client.http.Request().Username = "u";
    client.http.Request().Password = "p";
    std::string url = server.BaseUrl() + "/p";
    if (c.proxy) {
      client.http.ProxyParams().SetProxyServer("127.0.0.1");
      client.http.ProxyParams().SetProxyPort(server.Port());
      url = "http://origin.invalid/p";
    }
    EXPECT_EQ(CodeOf([&] { client.http.GetDocument(url); }), c.proxy ? 407 : 401);
    EXPECT_EQ(server.ConnectionCount(), 3u);
  }
}

// Stored credentials answer a challenge the request did not carry them to; a challenge to a
// request that did carry them spends the stored password, and then the program's handler is
// asked, also when a user name is stored. Proxy and server follow the same rule.
TEST(HTTPClient, StoredCredentialsAreTriedOnceBeforeTheHandlerIsAsked) {
  const struct {
    const char* name;
    bool proxy;
    bool sendAtOnce;       // BasicAuthentication: the first request carries them already
    const char* password;  // the stored one
    int refusals;          // challenges before the document
    bool handler;          // the handler gives "u":"right"
    int wantAsked;
    std::vector<const char*> wantCredentials;  // per request: the Basic credentials sent, "" for none
    int32_t wantCode;                          // 0: the document arrives
  } cases[] = {
      {"407 answered from storage", true, false, "right", 1, true, 0, {"", "dTpyaWdodA=="}, 0},
      {"407 to a wrong stored password asks the handler",
       true,
       false,
       "wrong",
       2,
       true,
       1,
       {"", "dTp3cm9uZw==", "dTpyaWdodA=="},
       0},
      {"407 to credentials sent at once asks the handler",
       true,
       true,
       "wrong",
       1,
       true,
       1,
       {"dTp3cm9uZw==", "dTpyaWdodA=="},
       0},
      {"407 to a wrong stored password, no handler", true, false, "wrong", 3, false, 0, {"", "dTp3cm9uZw=="}, 407},
      {"401 answered from storage", false, false, "right", 1, true, 0, {"", "dTpyaWdodA=="}, 0},
      {"401 to a wrong stored password asks the handler",
       false,
       false,
       "wrong",
       2,
       true,
       1,
       {"", "dTp3cm9uZw==", "dTpyaWdodA=="},
       0},
      {"401 to a wrong stored password, no handler", false, false, "wrong", 3, false, 0, {"", "dTp3cm9uZw=="}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each answer closes its connection, and says so: a repeat never races the close.
    const std::string challenge =
        std::string(c.proxy ? "Proxy-Authenticate: Basic realm=\"p\"\r\n" : "WWW-Authenticate: Basic realm=\"r\"\r\n") +
        "Connection: close\r\n";
    ScriptedServer server;
    for (int i = 0; i < c.refusals; ++i) {
      server.AddConnection(
          Answer(Reply(c.proxy ? "407 Proxy Authentication Required" : "401 Unauthorized", challenge)));
    }
    server.AddConnection(Answer(Reply("200 OK", "", "document")));
    Client client;
    client.http.HTTPOptions |= hoInProcessAuth;
    int asked = 0;
    const auto handler = [&](TObject*, TIdAuthentication& AAuth, bool& AHandled) {
      ++asked;
      AAuth.SetUserName("u");
      AAuth.SetPassword("right");
      AHandled = true;
    };
    std::string url = server.BaseUrl() + "/p";
    if (c.proxy) {
      client.http.ProxyParams().SetProxyServer("127.0.0.1");
      client.http.ProxyParams().SetProxyPort(server.Port());
      client.http.ProxyParams().ProxyUsername = "u";
      client.http.ProxyParams().ProxyPassword = c.password;
      client.http.ProxyParams().BasicAuthentication = c.sendAtOnce;
      if (c.handler) client.http.OnProxyAuthorization = handler;
      url = "http://origin.invalid/p";
    } else {
      client.http.Request().Username = "u";
      client.http.Request().Password = c.password;
      client.http.Request().BasicAuthentication = c.sendAtOnce;
      if (c.handler) client.http.OnAuthorization = handler;
    }
    std::string document;
    EXPECT_EQ(CodeOf([&] { document = client.http.GetDocument(url); }), c.wantCode);
    if (c.wantCode == 0) {
      EXPECT_EQ(document, "document");
    }
    EXPECT_EQ(asked, c.wantAsked);
    // A row that went wrong must not keep the rows after it from running.
    EXPECT_EQ(server.ConnectionCount(), c.wantCredentials.size());
    if (server.ConnectionCount() != c.wantCredentials.size()) continue;
    const std::string field = c.proxy ? "Proxy-Authorization" : "Authorization";
    for (size_t i = 0; i < c.wantCredentials.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "request " << i);
      const std::string want = c.wantCredentials[i];
      if (want.empty()) {
        EXPECT_EQ(server.Received(i).find("Authorization:"), std::string::npos) << server.Received(i);
      } else {
        EXPECT_TRUE(HasHeader(server.Received(i), field + ": Basic " + want)) << server.Received(i);
      }
    }
  }
}

TEST(HTTPClient, TunnelOpensOnAnEmptyAnswerAndCarriesTheRequest) {
  ScriptedServer proxy;
  proxy.AddConnection(ConnScript().AwaitHead().Send("\r\n").AwaitHead().Send(Reply("200 OK", "", "tunnelled")).Close());
  Client client;
  auto* secure = new PassThroughSecureHandler(&client.http);
  client.http.SetIOHandler(secure);
  client.http.ProxyParams().SetProxyServer("127.0.0.1");
  client.http.ProxyParams().SetProxyPort(proxy.Port());
  EXPECT_EQ(client.http.GetDocument("https://secure.invalid/doc"), "tunnelled");
  const std::string wire = proxy.Received(0);
  const std::string connect =
      "CONNECT secure.invalid:443 HTTP/1.1\r\n"
      "Pragma: no-cache\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Host: secure.invalid\r\n"
      "Accept: text/html, */*\r\n"
      "User-Agent: Mozilla/3.0 (compatible; brondleHTTP Library)\r\n"
      "\r\n";
  EXPECT_EQ(wire.substr(0, connect.size()), connect);
  EXPECT_EQ(RequestLine(wire.substr(connect.size())), "GET /doc HTTP/1.1");
  EXPECT_EQ(secure->Modes, (std::vector<bool>{true, false}));
  EXPECT_EQ(secure->TargetURI(), "https://secure.invalid:443/doc");
}

TEST(HTTPClient, TunnelFailsWithTheProxyAnswer) {
  {
    SCOPED_TRACE("407 to the stored credentials, without a handler");
    ScriptedServer proxy;
    // Each answer closes its connection, and says so: the repeat never races the close.
    proxy.SetDefaultScript(Answer(
        Reply("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"p\"\r\nConnection: close\r\n")));
    Client client;
    client.http.SetIOHandler(new PassThroughSecureHandler(&client.http));
    client.http.ProxyParams().SetProxyServer("127.0.0.1");
    client.http.ProxyParams().SetProxyPort(proxy.Port());
    client.http.ProxyParams().ProxyUsername = "pu";
    client.http.ProxyParams().ProxyPassword = "stale";
    EXPECT_EQ(CodeOf([&] { client.http.GetDocument("https://secure.invalid/"); }), 407);
    // The stored password went out once; the proxy's refusal of it is what spends it.
    ASSERT_EQ(proxy.ConnectionCount(), 2u);
    EXPECT_FALSE(HasHeader(proxy.Received(0), "Proxy-Authorization: Basic cHU6c3RhbGU="));
    EXPECT_TRUE(HasHeader(proxy.Received(1), "Proxy-Authorization: Basic cHU6c3RhbGU="));
    EXPECT_EQ(client.http.ProxyParams().ProxyPassword, "");
  }
  {
    SCOPED_TRACE("a proxy that keeps redirecting the CONNECT");
    ScriptedServer proxy;
    proxy.SetDefaultScript(Answer(Reply("302 Found", "Location: /again\r\nConnection: close\r\n")));
    Client client;
    client.http.SetIOHandler(new PassThroughSecureHandler(&client.http));
    client.http.HandleRedirects = true;
    client.http.RedirectMaximum = 3;
    client.http.ProxyParams().SetProxyServer("127.0.0.1");
    client.http.ProxyParams().SetProxyPort(proxy.Port());
    EXPECT_EQ(CodeOf([&] { client.http.GetDocument("https://secure.invalid/"); }), 302);
    EXPECT_EQ(proxy.ConnectionCount(), 3u);
  }
}

TEST(HTTPClient, HttpsGetsTheRegisteredSecureHandlerUnlessTheCallerAssignedOne) {
  // The pass-through stand-in takes the place of the system's TLS handler.
  SetDefaultSSLIOHandlerClass(
      [](TComponent* AOwner) -> TIdSSLIOHandlerSocketBase* { return new PassThroughSecureHandler(AOwner); });
  struct Restore {
    ~Restore() { SetDefaultSSLIOHandlerClass(nullptr); }
  } restore;
  {
    SCOPED_TRACE("a plain handler the caller assigned is refused before connecting");
    Client client;
    TIdIOHandlerStack plain;
    client.http.SetIOHandler(&plain);
    EXPECT_THROW(client.http.GetDocument("https://127.0.0.1:1/"), EIdIOHandlerPropInvalid);
  }
  {
    SCOPED_TRACE("the component's own plain handler gives way; the secure one then serves http too");
    ScriptedServer server;
    server.SetDefaultScript(Answer(Reply("200 OK", "", "x")));
    Client client;
    EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/plain"), "x");
    EXPECT_EQ(dynamic_cast<TIdSSLIOHandlerSocketBase*>(client.http.IOHandler()), nullptr);
    const std::string secureUrl = "https://127.0.0.1:" + std::to_string(server.Port()) + "/secure";
    EXPECT_EQ(client.http.GetDocument(secureUrl), "x");
    auto* secure = dynamic_cast<PassThroughSecureHandler*>(client.http.IOHandler());
    ASSERT_NE(secure, nullptr);
    EXPECT_TRUE(client.http.OwnsIOHandler());
    EXPECT_EQ(secure->TargetURI(), secureUrl);
    EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/again"), "x");
    EXPECT_EQ(client.http.IOHandler(), secure);
    EXPECT_EQ(secure->Modes, (std::vector<bool>{false, true}));
    EXPECT_EQ(RequestLine(server.Received(1)), "GET /secure HTTP/1.1");
    // 443 is https's own port; any other shows in the Host line.
    EXPECT_TRUE(HasHeader(server.Received(1), "Host: 127.0.0.1:" + std::to_string(server.Port())));
  }
}

TEST(HTTPClient, CookiesOfEveryHeadAreSentWithTheNextRequest) {
  ScriptedServer server;
  server.AddConnection(
      Answer("HTTP/1.1 100 Continue\r\nSet-Cookie: a=1\r\n\r\n"
             "HTTP/1.1 103 Early Hints\r\nSet-Cookie: b=2\r\n\r\n" +
             Reply("200 OK", "Set-Cookie: c=3\r\n", "first")));
  server.AddConnection(Answer(Reply("200 OK", "", "second")));
  Client client;
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/dir/first.html"), "first");
  EXPECT_EQ(client.http.GetDocument("second.html?x=1"), "second");
  const std::string second = server.Received(1);
  EXPECT_EQ(RequestLine(second), "GET /dir/second.html?x=1 HTTP/1.1");
  EXPECT_TRUE(HasHeader(second, "Cookie: a=1; b=2; c=3")) << second;
  EXPECT_TRUE(client.http.OwnsCookieManager());
}

TEST(HTTPClient, CookieManagerDestroyedElsewhereIsForgotten) {
  Client client;
  auto manager = std::make_unique<TIdCookieManager>();
  client.http.SetCookieManager(manager.get());
  EXPECT_EQ(client.http.CookieManager(), manager.get());
  manager.reset();
  EXPECT_EQ(client.http.CookieManager(), nullptr);
}

TEST(HTTPClient, AnswersWithoutBodyReadNothing) {
  {
    SCOPED_TRACE("HEAD with a length");
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n").KeepOpen());
    Client client;
    TStringStream result;
    client.http.RunRequest(mkHead, server.BaseUrl() + "/h", nullptr, &result, {});
    EXPECT_EQ(result.DataString(), "");
    EXPECT_EQ(client.http.Response().ContentLength(), 100);
  }
  {
    SCOPED_TRACE("304 with chunked framing");
    ScriptedServer server;
    server.AddConnection(
        ConnScript().AwaitHead().Send("HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n").KeepOpen());
    Client client;
    std::string body = "untouched";
    EXPECT_EQ(CodeOf([&] { client.http.GetDocument(server.BaseUrl() + "/h"); }, nullptr, &body), 304);
    EXPECT_EQ(body, "");
  }
}

TEST(HTTPClient, LengthBeyond32BitsIsKeptAndACutBodyFails) {
  ScriptedServer server;
  server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\nonly this"));
  Client client;
  EXPECT_THROW(client.http.GetDocument(server.BaseUrl() + "/big"), EIdBodyCutShort);
  EXPECT_EQ(client.http.Response().ContentLength(), 5000000000);
}

// A range request sends its Range and If-Range lines; a 206 is appended only when it holds
// the range asked for, and one that does not (or that answers no range at all) adds nothing.
TEST(HTTPClient, APartialAnswerIsTakenOnlyForTheRangeAskedFor) {
  struct Case {
    const char* name;
    int64_t rangeStart;
    std::string answer;
    const char* stream;  // nullptr: EIdHTTPRangeMismatch
  };
  const Case cases[] = {
      {"the rest of the document", 6,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-9/10\r\nContent-Length: 4\r\n\r\n6789",
       "012345"
       "6789"},
      {"a range that starts elsewhere", 6,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n0123456789", nullptr},
      {"a start written in hexadecimal", 6,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0x6-9/10\r\nContent-Length: 4\r\n\r\n6789", nullptr},
      {"a partial answer to a request for the whole document", -1,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-9/10\r\nContent-Length: 4\r\n\r\n6789", nullptr},
      {"the whole document is appended as it came: the caller decides", 6, Reply("200 OK", "", "0123456789"),
       "012345"
       "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.AddConnection(Answer(c.answer));
    Client client;
    client.http.Request().RangeStart = c.rangeStart;
    client.http.Request().IfRange = "\"v1\"";
    TStringStream stream("012345");
    stream.SetPosition(6);
    if (c.stream) {
      client.http.GetToStream(server.BaseUrl() + "/doc", stream);
    } else {
      EXPECT_THROW(client.http.GetToStream(server.BaseUrl() + "/doc", stream), EIdHTTPRangeMismatch);
    }
    EXPECT_EQ(stream.DataString(), c.stream ? c.stream : "012345");
    const std::string request = server.Received(0);
    EXPECT_EQ(HasHeader(request, "Range: bytes=6-") && HasHeader(request, "If-Range: \"v1\""), c.rangeStart >= 0);
  }
}

// A cycle that fails inside a persistent answer leaves the connection at an unknown point of
// the stream: the next request must not be sent over it, or it would read the rest of the old
// body as its answer.
TEST(HTTPClient, AFailureInsideAPersistentAnswerClosesTheConnection) {
  ScriptedServer server;
  server.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal")
                           .Pause(600)
                           .Send("f body!HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwrong")
                           .KeepOpen());
  server.AddConnection(Answer(Reply("200 OK", "", "right")));
  Client client;
  client.http.SetReadTimeout(200);
  EXPECT_THROW(client.http.GetDocument(server.BaseUrl() + "/a"), EIdReadTimeout);
  EXPECT_TRUE(server.WaitForPeerClose(0));
  client.http.SetReadTimeout(kTestReadTimeoutMs);
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/b"), "right");
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST(HTTPClient, OneWorkSpanCoversTheWholeBodyWhateverItsFraming) {
  const struct {
    const char* name;
    std::string answer;
    int64_t announced;  // the begin's maximum
    int64_t received;   // the last running count
    bool complete = true;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 10, 10},
      // Chunk framing is counted as received: ten data bytes, three size lines, three more line ends.
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n", 0, 25},
      {"until close", "HTTP/1.1 200 OK\r\n\r\n0123456789", 0, 10},
      // A body that fails still ends its span, so a watcher is never left waiting.
      {"cut short by the close", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789", 20, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.AddConnection(ConnScript()
                             .AwaitHead()
                             .Send(c.answer.substr(0, c.answer.size() - 6))
                             .Pause(50)
                             .Send(c.answer.substr(c.answer.size() - 6))
                             .Close());
    Client client;
    std::vector<int64_t> begins, counts;
    int ends = 0;
    client.http.OnWorkBegin = [&](TObject*, TWorkMode m, int64_t max) {
      if (m == wkRead) begins.push_back(max);
    };
    client.http.OnWork = [&](TObject*, TWorkMode m, int64_t n) {
      if (m == wkRead) counts.push_back(n);
    };
    client.http.OnWorkEnd = [&](TObject*, TWorkMode m) { ends += m == wkRead; };
    if (c.complete) {
      EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/b"), "0123456789");
    } else {
      EXPECT_THROW(client.http.GetDocument(server.BaseUrl() + "/b"), EIdException);
    }
    EXPECT_EQ(begins, std::vector<int64_t>{c.announced});
    EXPECT_EQ(ends, 1);
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), c.received);
  }
}

TEST(HTTPClient, IPv6HostIsBracketedAndKeptForRelativeUrls) {
  if (!ScriptedServer::IPv6Available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ScriptedServer server(ScriptedServer::Family::IPv6);
  server.AddConnection(Answer(Reply("200 OK", "", "one")));
  server.AddConnection(Answer(Reply("200 OK", "", "two")));
  Client client;
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/x"), "one");
  EXPECT_EQ(client.http.GetDocument("/y"), "two");
  EXPECT_TRUE(HasHeader(server.Received(0), "Host: [::1]:" + std::to_string(server.Port())));
  EXPECT_EQ(RequestLine(server.Received(1)), "GET /y HTTP/1.1");
}

// A bound below 1 would refuse every answer or, as a line length, mean none: such a record is
// refused whole and the one in force stays; 1 is a bound like any other.
TEST(HTTPClient, LimitsBelowOneAreRefusedWhole) {
  const struct {
    const char* name;
    void (*set)(TIdHTTPLimits&, int32_t);
  } fields[] = {
      {"MaxLineLength", [](TIdHTTPLimits& L, int32_t V) { L.MaxLineLength = V; }},
      {"MaxHeadBytes", [](TIdHTTPLimits& L, int32_t V) { L.MaxHeadBytes = V; }},
      {"MaxHeaderLines", [](TIdHTTPLimits& L, int32_t V) { L.MaxHeaderLines = V; }},
      {"MaxInterimResponses", [](TIdHTTPLimits& L, int32_t V) { L.MaxInterimResponses = V; }},
      {"MaxTrailerBytes", [](TIdHTTPLimits& L, int32_t V) { L.MaxTrailerBytes = V; }},
      {"MaxErrorBodyBytes", [](TIdHTTPLimits& L, int32_t V) { L.MaxErrorBodyBytes = V; }},
      {"MaxChunkSizeDigits", [](TIdHTTPLimits& L, int32_t V) { L.MaxChunkSizeDigits = V; }},
      {"RedirectDrainTimeoutMs", [](TIdHTTPLimits& L, int32_t V) { L.RedirectDrainTimeoutMs = V; }},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    TIdHTTP http;
    TIdHTTPLimits before;
    before.MaxHeadBytes = 2 << 20;
    http.SetLimits(before);
    for (const int32_t bad : {0, -1}) {
      TIdHTTPLimits limits;
      f.set(limits, bad);
      try {
        http.SetLimits(limits);
        ADD_FAILURE() << bad << " taken";
      } catch (const EIdException& e) {
        EXPECT_NE(std::string(e.what()).find(f.name), std::string::npos) << e.what();
      }
      EXPECT_TRUE(http.Limits() == before);
    }
    TIdHTTPLimits one;
    f.set(one, 1);
    http.SetLimits(one);
    EXPECT_TRUE(http.Limits() == one);
  }
}

TEST(HTTPClient, StatusCodeAndPersistenceFollowTheStatusLine) {
  const struct {
    const char* line;
    int32_t code;
  } cases[] = {{"HTTP/1.1 200 OK", 200},
               {"HTTP/1.0 404 Not Found", 404},
               {"HTTP/1.0  404  Not Found", -1},  // one blank each, exactly
               // Between them these hold every digit, and a 9 in the tens and in the units.
               {"HTTP/1.1 199 Odd", 199},
               {"HTTP/1.1 299 Odd", 299},
               {"HTTP/1.1 429 Too Many Requests", 429},
               {"HTTP/1.1 499 Odd", 499},
               {"HTTP/1.1 509 Bandwidth Limit Exceeded", 509},
               {"HTTP/1.1 599 Odd", 599},
               {"HTTP/1.1 368 Odd", 368},
               {"HTTP/1.1 787 Odd", 787},
               {"HTTP/1.1", -1},
               {"", -1},
               {"HTTP/1.1 OK", -1}};
  TIdHTTP http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    http.Response().StatusLine = c.line;
    EXPECT_EQ(http.Response().StatusCode(), c.code);
  }
}

TEST(HTTPClient, CompressorDecodesAGzipBody) {
  ScriptedServer server;
  const std::string member = std::string("\x1f\x8b\x08\x00", 4) + std::string(6, '\0') + "DATA" + "CRC-LEN-";
  server.AddConnection(Answer(Reply("200 OK", "Content-Encoding: gzip\r\n", member)));
  Client client;
  brondle::test::RecordingInflater inflater;
  client.http.SetCompressor(&inflater);
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/z"), "inflated");
  EXPECT_EQ(inflater.Seen, std::string("\x78\x9c", 2) + "DATA");
  EXPECT_TRUE(HasHeader(server.Received(0), "Accept-Encoding: deflate, gzip, identity"));
}
