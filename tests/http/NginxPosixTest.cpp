// The client against a server no one here wrote: nginx, which answers a folded request
// header with 400, takes our long headers whole, and checks Basic credentials itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/ChildProcess.h"
#include "cookies/IdCookieManager.h"
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/NginxServer.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace brondle;
using namespace brondle::test;

TEST(Nginx, AcceptsA4KiBCookieAndA2KiBUserAgentOnOneLineEach) {
  const std::string nginx = FindNginx();
  if (nginx.empty()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";
  NginxServer server(nginx, "", {{"www/doc.txt", "served"}});
  ASSERT_NE(server.Port(), 0) << "nginx did not come up: " << server.Output();

  TIdHTTP http;
  http.SetReadTimeout(5000);
  TIdCookieManager cookies;
  http.SetCookieManager(&cookies);
  // 40 cookies of 100 bytes: a Cookie header of about 4 KiB, as real sites send.
  for (int i = 0; i < 40; ++i) cookies.AddSetCookie("c" + std::to_string(i) + "=" + std::string(95, 'v'), "127.0.0.1");
  http.Request().UserAgent = "Agent/1.0 " + std::string(2038, 'u');

  EXPECT_EQ(http.GetDocument(server.Url("/doc.txt")), "served");
  EXPECT_EQ(http.Response().StatusCode(), 200);
  EXPECT_GE(http.Request().HeaderLines.ValueOf("Cookie").size(), 4000u);
}

// Credentials percent-encoded in the URL reach nginx's auth_basic as they are meant; wrong
// ones, and none, get its 401.
TEST(Nginx, TakesUrlCredentialsAsTheyAreMeant) {
  const std::string nginx = FindNginx();
  if (nginx.empty()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";
  // {PLAIN}: nginx compares the password as written, so no hashing tool is needed here. Its
  // file ends a password at a ":" (a comment follows), so the scripted server's table holds
  // the passwords with one.
  const std::string users =
      "rwuser:{PLAIN}rw pass\n"
      "at@user:{PLAIN}p@ss/w#?\n"
      "utf:{PLAIN}p\xC3\xA4ss\n"
      "nopw:{PLAIN}\n";
  NginxServer server(nginx, "    location /secret/ { auth_basic \"area\"; auth_basic_user_file DIR/users; }\n",
                     {{"users", users}, {"www/secret/doc.txt", "secret document"}});
  ASSERT_NE(server.Port(), 0) << "nginx did not come up: " << server.Output();

  const struct {
    const char* userInfo;
    int code;  // what nginx answers
  } cases[] = {
      {"rwuser:rw%20pass@", 200},
      {"at%40user:p%40ss%2Fw%23%3F@", 200},
      {"at%40user:p@ss%2Fw%23%3F@", 200},
      {"utf:p%C3%A4ss@", 200},
      {"nopw:@", 200},
      {"rwuser:rw%20pasS@", 401},
      {"rwuser:rw%2520pass@", 401},  // decoded once: "rw%20pass" is another password
      {"rwuser:rw+pass@", 401},      // a "+" is no blank outside a form
      {"", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userInfo);
    TIdHTTP http;
    http.SetReadTimeout(5000);
    http.HTTPOptions |= hoInProcessAuth;
    const std::string url =
        "http://" + std::string(c.userInfo) + "127.0.0.1:" + std::to_string(server.Port()) + "/secret/doc.txt";
    std::string body;
    int code = 0;
    try {
      body = http.GetDocument(url);
      code = http.Response().StatusCode();
    } catch (const EIdHTTPProtocolException& e) {
      code = e.ReplyErrorCode();
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(body, c.code == 200 ? "secret document" : "");
  }
}
