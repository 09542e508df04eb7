// The answer policy decides from the response head and the component's settings alone, so
// its verdicts are read here without a connection: no row opens a socket or reads a body.
#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/IdException.h"
#include "platform/Streams.h"

using namespace brondle;

namespace {

// The component with its policy in reach of the test.
class TPolicyProbe : public TIdCustomHTTP {
 public:
  using TIdCustomHTTP::EvaluateResponse;
  using TIdCustomHTTP::TIdAnswerBody;
  using TIdCustomHTTP::TIdHTTPDecision;
  using TIdCustomHTTP::TIdHTTPNextStep;
  static constexpr TIdHTTPNextStep kFollow = nsFollow;
  static constexpr TIdHTTPNextStep kFinished = nsFinished;
  static constexpr TIdHTTPNextStep kRepeat = nsRepeatWithCredentials;
};

using Body = TPolicyProbe::TIdAnswerBody;
constexpr TPolicyProbe::TIdHTTPNextStep kFollow = TPolicyProbe::kFollow;
constexpr TPolicyProbe::TIdHTTPNextStep kFinished = TPolicyProbe::kFinished;
constexpr TPolicyProbe::TIdHTTPNextStep kRepeat = TPolicyProbe::kRepeat;

// What the program's OnRedirect handler does, if there is one.
enum class TRedirectHandler { None, Declines, Accepts, MovesToElsewhere };

constexpr const char* kStart = "/start";
constexpr TIdHTTPOptions kNone = 0;

// A row names what differs from a plain GET of kStart that nobody redirects or challenges,
// and what comes out.
struct DecisionCase {
  const char* statusLine;
  const char* location = "";   // the Location field; "" for none
  const char* challenge = "";  // a WWW-Authenticate (401) or Proxy-Authenticate (407) line; "" for none
  bool handleRedirects = false;
  int32_t redirectCount = 1;  // requests made so far in the cycle (RedirectMaximum stays 15)
  TIdHTTPMethod method = mkGet;
  TIdHTTPOptions options = kNone;
  const char* password = "";  // the request's stored credentials ("user" with it); "" for none
  TRedirectHandler onRedirect = TRedirectHandler::None;
  // What comes out: the verdict, and where the request goes next with which method.
  TPolicyProbe::TIdHTTPNextStep next = kFinished;
  Body body = Body::Error;
  const char* wantTarget = kStart;  // the request's target afterwards
  TIdHTTPMethod wantMethod = mkGet;
};

constexpr DecisionCase kDecisions[] = {
    // Answers that are the document.
    {.statusLine = "HTTP/1.1 200 OK", .body = Body::Deliver},
    {.statusLine = "HTTP/1.1 204 No Content", .body = Body::Unread},
    // A 201 naming what a POST created is the answer to a client that follows redirects,
    // and a refusal to one that does not.
    {.statusLine = "HTTP/1.1 201 Created",
     .location = "/new",
     .handleRedirects = true,
     .method = mkPost,
     .body = Body::Deliver,
     .wantMethod = mkPost},
    {.statusLine = "HTTP/1.1 200 OK", .location = "/new", .body = Body::Error},
    // Redirects, refused and followed.
    {.statusLine = "HTTP/1.1 301 Moved", .location = "/b", .body = Body::Error},
    {.statusLine = "HTTP/1.1 301 Moved",
     .location = "/b",
     .handleRedirects = true,
     .next = kFollow,
     .body = Body::Drain,
     .wantTarget = "/b"},
    {.statusLine = "HTTP/1.1 302 Found",
     .location = "/b",
     .handleRedirects = true,
     .method = mkPost,
     .next = kFollow,
     .body = Body::Drain,
     .wantTarget = "/b"},
    {.statusLine = "HTTP/1.1 303 See Other",
     .location = "/b",
     .handleRedirects = true,
     .method = mkPut,
     .next = kFollow,
     .body = Body::Drain,
     .wantTarget = "/b"},
    {.statusLine = "HTTP/1.1 307 Temporary",
     .location = "/b",
     .handleRedirects = true,
     .method = mkPost,
     .next = kFollow,
     .body = Body::Drain,
     .wantTarget = "/b",
     .wantMethod = mkPost},
    {.statusLine = "HTTP/1.1 308 Permanent",
     .location = "/b",
     .handleRedirects = true,
     .redirectCount = 14,
     .next = kFollow,
     .body = Body::Drain,
     .wantTarget = "/b"},
    // The fifteenth request's redirect is one too many.
    {.statusLine = "HTTP/1.1 301 Moved",
     .location = "/b",
     .handleRedirects = true,
     .redirectCount = 15,
     .body = Body::Error},
    // Nowhere this client can go.
    {.statusLine = "HTTP/1.1 301 Moved", .handleRedirects = true, .body = Body::Error},
    {.statusLine = "HTTP/1.1 301 Moved", .location = "ftp://h/b", .handleRedirects = true, .body = Body::Error},
    {.statusLine = "HTTP/1.1 301 Moved",
     .location = "HTTPS://h/b",
     .handleRedirects = true,
     .next = kFollow,
     .body = Body::Drain,
     .wantTarget = "HTTPS://h/b"},
    // The program's say on a redirect.
    {.statusLine = "HTTP/1.1 301 Moved",
     .location = "/b",
     .handleRedirects = true,
     .onRedirect = TRedirectHandler::Declines,
     .body = Body::Error},
    {.statusLine = "HTTP/1.1 301 Moved",
     .location = "/b",
     .handleRedirects = true,
     .onRedirect = TRedirectHandler::MovesToElsewhere,
     .next = kFollow,
     .body = Body::Drain,
     .wantTarget = "/elsewhere"},
    {.statusLine = "HTTP/1.1 301 Moved",
     .location = "/b",
     .onRedirect = TRedirectHandler::Accepts,
     .body = Body::Drain},
    // A 304 is no redirect; it ends like any other failure.
    {.statusLine = "HTTP/1.1 304 Not Modified", .handleRedirects = true, .body = Body::Error},
    // Challenges.
    {.statusLine = "HTTP/1.1 401 Unauthorized", .challenge = "Basic realm=\"r\"", .body = Body::Error},
    {.statusLine = "HTTP/1.1 401 Unauthorized",
     .challenge = "Basic realm=\"r\"",
     .password = "pw",
     .body = Body::Deliver},
    {.statusLine = "HTTP/1.1 401 Unauthorized",
     .challenge = "Basic realm=\"r\"",
     .options = hoInProcessAuth,
     .password = "pw",
     .next = kRepeat,
     .body = Body::Discard},
    {.statusLine = "HTTP/1.1 401 Unauthorized",
     .challenge = "Unknown realm=\"r\"",
     .options = hoInProcessAuth,
     .password = "pw",
     .body = Body::Error},
    {.statusLine = "HTTP/1.1 407 Proxy Authentication Required",
     .challenge = "Basic realm=\"p\"",
     .options = hoInProcessAuth,
     .body = Body::Error},
    // Everything else is a failure, a status line without a code included.
    {.statusLine = "HTTP/1.1 404 Not Found", .handleRedirects = true, .body = Body::Error},
    {.statusLine = "HTTP/1.1 503 Busy", .body = Body::Error},
    {.statusLine = "HTTP/1.1 199 Odd", .body = Body::Error},
    {.statusLine = "no status", .body = Body::Error},
};

const char* BodyName(Body ABody) {
  switch (ABody) {
    case Body::Deliver: return "Deliver";
    case Body::Unread: return "Unread";
    case Body::Discard: return "Discard";
    case Body::Drain: return "Drain";
    case Body::Error: return "Error";
  }
  return "?";
}

}  // namespace

TEST(AnswerPolicy, DecidesFromTheHeadAndTheSettings) {
  for (const auto& c : kDecisions) {
    SCOPED_TRACE(std::string(c.statusLine) + " Location=" + c.location + " challenge=" + c.challenge +
                 " follow=" + std::to_string(c.handleRedirects) + " count=" + std::to_string(c.redirectCount));
    TPolicyProbe http;
    http.HandleRedirects = c.handleRedirects;
    http.RedirectCount = c.redirectCount;
    http.HTTPOptions = c.options;
    if (c.onRedirect != TRedirectHandler::None) {
      http.OnRedirect = [&c](TObject*, std::string& ADest, int32_t&, bool& AHandled, TIdHTTPMethod&) {
        AHandled = c.onRedirect != TRedirectHandler::Declines;
        if (c.onRedirect == TRedirectHandler::MovesToElsewhere) ADest = "/elsewhere";
      };
    }
    TIdHTTPRequest& request = http.Request();
    request.RequestTarget = kStart;
    request.RequestMethod = c.method;
    if (*c.password) {
      request.Username = "user";
      request.Password = c.password;
    }
    TIdHTTPResponse& response = http.Response();
    response.StatusLine = c.statusLine;
    if (*c.challenge) {
      const bool proxy = response.StatusCode() == 407;
      response.HeaderLines.Add(std::string(proxy ? "Proxy-Authenticate: " : "WWW-Authenticate: ") + c.challenge);
    }
    if (*c.location) response.HeaderLines.Add(std::string("Location: ") + c.location);
    response.ParseHeaders();

    const TPolicyProbe::TIdHTTPDecision got = http.EvaluateResponse(http.ProtocolWorker());
    EXPECT_EQ(got.Next, c.next);
    EXPECT_EQ(BodyName(got.Body), std::string(BodyName(c.body)));
    EXPECT_EQ(request.RequestTarget, c.wantTarget);
    EXPECT_EQ(request.RequestMethod, c.wantMethod);
  }
}

// A redirect that turns the request into a GET sends no body after it: the caller's stream
// is let go. A 307 keeps method and body.
TEST(AnswerPolicy, ARedirectToGetLetsGoOfTheRequestBody) {
  for (const char* line : {"HTTP/1.1 302 Found", "HTTP/1.1 303 See Other", "HTTP/1.1 307 Temporary"}) {
    SCOPED_TRACE(line);
    TPolicyProbe http;
    http.HandleRedirects = true;
    TStringStream source("form=1");
    http.Request().RequestMethod = mkPost;
    http.Request().BodySource = &source;
    http.Response().StatusLine = line;
    http.Response().Location = "/b";
    http.EvaluateResponse(http.ProtocolWorker());
    const bool keepsMethod = std::string(line).find(" 307 ") != std::string::npos;
    EXPECT_EQ(http.Request().BodySource, keepsMethod ? &source : nullptr);
    http.Request().BodySource = nullptr;
  }
}

// The challenges count their rounds: a server that keeps refusing gets the first request and
// three repeats, then the answer is the failure.
TEST(AnswerPolicy, ChallengesAreAnsweredAtMostMaxAuthRetriesTimes) {
  TPolicyProbe http;
  http.HTTPOptions = hoInProcessAuth;
  http.Request().Username = "user";
  http.Request().Password = "pw";
  TIdHTTPResponse& response = http.Response();
  response.StatusLine = "HTTP/1.1 401 Unauthorized";
  response.HeaderLines.Add("WWW-Authenticate: Basic realm=\"r\"");
  response.ParseHeaders();
  for (int round = 1; round <= http.MaxAuthRetries; ++round) {
    SCOPED_TRACE(round);
    const auto got = http.EvaluateResponse(http.ProtocolWorker());
    EXPECT_EQ(got.Next, kRepeat);
    EXPECT_EQ(BodyName(got.Body), std::string("Discard"));
  }
  const auto last = http.EvaluateResponse(http.ProtocolWorker());
  EXPECT_EQ(last.Next, kFinished);
  EXPECT_EQ(BodyName(last.Body), std::string("Error"));
  EXPECT_EQ(http.AuthRetries, http.MaxAuthRetries);
}

// Only the accepted codes end an error answer normally; every other one raises with the
// code, the status line as message and the error body read before.
TEST(AnswerPolicy, AnErrorAnswerRaisesUnlessItsCodeIsAccepted) {
  struct Case {
    const char* statusLine;
    TIdHTTPAcceptedCodes accepted;
    bool raises;
    int32_t code;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found", {}, true, 404},
      {"HTTP/1.1 404 Not Found", {404}, false, 404},
      {"HTTP/1.1 404 Not Found", {403, 405}, true, 404},
      {"HTTP/1.1 500 Oops", {200, 500}, false, 500},
      {"no status", {}, true, -1},
      {"no status", {-1}, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statusLine);
    TIdHTTP http;
    http.Response().StatusLine = c.statusLine;
    try {
      RaiseUnlessAccepted(http.Response(), "the error body", c.accepted);
      EXPECT_FALSE(c.raises) << "returned";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_TRUE(c.raises) << "raised";
      EXPECT_EQ(e.ReplyErrorCode(), c.code);
      EXPECT_STREQ(e.what(), c.statusLine);
      EXPECT_EQ(e.ErrorBody(), "the error body");
    }
  }
}
