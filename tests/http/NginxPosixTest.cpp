// The client against a server no one here wrote: nginx, which answers a folded request
// header with 400, takes our long headers whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "cookies/IdCookieManager.h"
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/LocalPeer.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace brondle;
using namespace brondle::test;

namespace {

constexpr int kServerStartLimitMs = 30000;

std::string FindNginx() {
  const std::string onPath = FindOnPath("nginx");
  if (!onPath.empty()) return onPath;
  return fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : std::string();
}

// A throw-away configuration: one process in the foreground, every file in ADir.
void WriteNginxConfig(const fs::path& ADir, int APort) {
  std::ofstream conf(ADir / "nginx.conf");
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << (ADir / "nginx.pid").string() << ";\n"
       << "error_log " << (ADir / "error.log").string() << ";\n"
       << "events { worker_connections 16; }\n"
       << "http {\n  access_log off;\n"
       << "  client_body_temp_path " << (ADir / "tmp").string() << ";\n"
       << "  proxy_temp_path " << (ADir / "tmp").string() << ";\n"
       << "  fastcgi_temp_path " << (ADir / "tmp").string() << ";\n"
       << "  uwsgi_temp_path " << (ADir / "tmp").string() << ";\n"
       << "  scgi_temp_path " << (ADir / "tmp").string() << ";\n"
       << "  server {\n    listen 127.0.0.1:" << APort << ";\n    root " << (ADir / "www").string()
       << ";\n  }\n}\n";
}

}  // namespace

TEST(Nginx, AcceptsA4KiBCookieAndA2KiBUserAgentOnOneLineEach) {
  const std::string nginx = FindNginx();
  if (nginx.empty()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";

  ScratchDir dir("brondle-nginx-");
  fs::create_directories(dir.Path() / "www");
  fs::create_directories(dir.Path() / "tmp");
  WriteWholeFile(dir.Path() / "www" / "doc.txt", "served");
  // nginx takes no port 0: it is given one, and another when that one is taken.
  LocalPeer::Launch launch;
  launch.program = nginx;
  launch.args = [&](int APort) {
    WriteNginxConfig(dir.Path(), APort);
    return std::vector<std::string>{"-c", (dir.Path() / "nginx.conf").string(), "-p", dir.Path().string()};
  };
  launch.answers = [](int APort) {
    const std::string got = Exchange(APort, "GET /doc.txt HTTP/1.0\r\n\r\n", 4096, kServerWaitMs);
    return got.rfind("HTTP/1.1 200 ", 0) == 0 && got.find("\r\nServer: nginx") != std::string::npos;
  };
  launch.startLimitMs = kServerStartLimitMs;
  LocalPeer server(launch, dir.Path());
  ASSERT_TRUE(server.Ready()) << "nginx did not come up: " << server.Output();

  TIdHTTP http;
  http.SetReadTimeout(5000);
  TIdCookieManager cookies;
  http.SetCookieManager(&cookies);
  // 40 cookies of 100 bytes: a Cookie header of about 4 KiB, as real sites send.
  for (int i = 0; i < 40; ++i) cookies.AddSetCookie("c" + std::to_string(i) + "=" + std::string(95, 'v'), "127.0.0.1");
  http.Request().UserAgent = "Agent/1.0 " + std::string(2038, 'u');

  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/doc.txt";
  std::string body;
  int code = 0;
  try {
    body = http.GetDocument(url);
    code = http.Response().StatusCode();
  } catch (const EIdHTTPProtocolException& e) {
    code = e.ReplyErrorCode();
  }
  EXPECT_EQ(code, 200) << "nginx refused the request";
  EXPECT_EQ(body, "served");
  EXPECT_GE(http.Request().HeaderLines.ValueOf("Cookie").size(), 4000u);
}
