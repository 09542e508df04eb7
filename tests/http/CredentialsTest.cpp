// Credentials as the server and the proxy get them: Basic answers to a challenge, from the
// URL, from storage or from the program's handler, never to a host they do not belong to,
// and no more often than MaxAuthRetries allows.
#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IdException.h"
#include "http/ScriptedAnswers.h"
#include "message/IdURI.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using namespace brondle::test;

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
    bool sendAtOnce = false;  // BasicAuthentication: the first request carries them already
    const char* password;     // the stored one
    int refusals;             // challenges before the document
    bool handler = true;      // the handler gives "u":"right"
    int wantAsked = 0;
    std::vector<const char*> wantCredentials;  // per request: the Basic credentials sent, "" for none
    int32_t wantCode = 0;                      // 0: the document arrives
  } cases[] = {
      {.name = "407 answered from storage",
       .proxy = true,
       .password = "right",
       .refusals = 1,
       .wantCredentials = {"", "dTpyaWdodA=="}},
      {.name = "407 to a wrong stored password asks the handler",
       .proxy = true,
       .password = "wrong",
       .refusals = 2,
       .wantAsked = 1,
       .wantCredentials = {"", "dTp3cm9uZw==", "dTpyaWdodA=="}},
      {.name = "407 to credentials sent at once asks the handler",
       .proxy = true,
       .sendAtOnce = true,
       .password = "wrong",
       .refusals = 1,
       .wantAsked = 1,
       .wantCredentials = {"dTp3cm9uZw==", "dTpyaWdodA=="}},
      {.name = "407 to a wrong stored password, no handler",
       .proxy = true,
       .password = "wrong",
       .refusals = 3,
       .handler = false,
       .wantCredentials = {"", "dTp3cm9uZw=="},
       .wantCode = 407},
      {.name = "401 answered from storage",
       .proxy = false,
       .password = "right",
       .refusals = 1,
       .wantCredentials = {"", "dTpyaWdodA=="}},
      {.name = "401 to a wrong stored password asks the handler",
       .proxy = false,
       .password = "wrong",
       .refusals = 2,
       .wantAsked = 1,
       .wantCredentials = {"", "dTp3cm9uZw==", "dTpyaWdodA=="}},
      {.name = "401 to a wrong stored password, no handler",
       .proxy = false,
       .password = "wrong",
       .refusals = 3,
       .handler = false,
       .wantCredentials = {"", "dTp3cm9uZw=="},
       .wantCode = 401},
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
