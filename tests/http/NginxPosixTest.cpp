// The client against a server no one here wrote: nginx, which answers a folded request
// header with 400, takes our long headers whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "app/ChildProcess.h"
#include "cookies/IdCookieManager.h"
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/ScriptedServer.h"

namespace fs = std::filesystem;
using namespace brondle;
using namespace brondle::test;

namespace {

constexpr int kServerStartLimitMs = 10000;

// Returns an empty string when nginx is neither on PATH nor in /usr/sbin, a directory that
// ordinary users' PATH often omits. The test then skips instead of failing.
std::string FindNginx() {
  const std::string onPath = FindOnPath("nginx");
  if (!onPath.empty()) return onPath;
  return fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : std::string();
}

// A throw-away configuration: one process in the foreground, every file in ADir.
void WriteNginxConfig(const fs::path& ADir, int APort) {
  // ADir must already exist, since opening the stream creates no directories. The stream closes on
  // return, so the whole configuration is on disk before nginx is started.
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

  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("brondle-nginx-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir / "www");
  fs::create_directories(dir / "tmp");
  // The temporary stream closes at the end of this statement, which flushes the document before it
  // can be requested.
  std::ofstream(dir / "www" / "doc.txt") << "served";
  int port = 0;
  {
    // The inner scope ends the probe before nginx starts, as both would need the same port.
    ScriptedServer probe;  // lends us a free loopback port
    port = probe.Port();
  }
  WriteNginxConfig(dir, port);
  BackgroundProcess server(nginx, {"-c", (dir / "nginx.conf").string(), "-p", dir.string()});
  ASSERT_TRUE(server.Started());

  TIdHTTP http;
  http.SetReadTimeout(5000);
  TIdCookieManager cookies;
  http.SetCookieManager(&cookies);
  // 40 cookies of 100 bytes: a Cookie header of about 4 KiB, as real sites send.
  for (int i = 0; i < 40; ++i) cookies.AddSetCookie("c" + std::to_string(i) + "=" + std::string(95, 'v'), "127.0.0.1");
  // The prefix is 10 characters, so 10 + 2038 gives 2048.
  http.Request().UserAgent = "Agent/1.0 " + std::string(2038, 'u');

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/doc.txt";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartLimitMs);
  std::string body;
  int code = 0;
  // Polls until nginx answers. A protocol exception carries a status code, so the server is up and
  // a 400 ends the loop at once. Other client exceptions are retried every 50 ms. After the
  // deadline, code stays 0 and body empty, so both checks below fail.
  for (;;) {
    try {
      body = http.GetDocument(url);
      code = http.Response().StatusCode();
      break;
    } catch (const EIdHTTPProtocolException& e) {
      code = e.ReplyErrorCode();
      break;
    } catch (const EIdException&) {
      // Not listening yet.
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(code, 200) << "nginx refused the request or did not come up";
  EXPECT_EQ(body, "served");
  // Guards against passing with a short header. Ten cookies of 98 bytes and thirty of 99 make
  // 3950, and 39 two-byte separators bring it to 4028.
  EXPECT_GE(http.Request().HeaderLines.ValueOf("Cookie").size(), 4000u);
  // The error_code overload keeps a failed cleanup from throwing and failing the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}
