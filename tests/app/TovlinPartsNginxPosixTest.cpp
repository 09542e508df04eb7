// tovlin /p against a web server that no one here wrote: nginx, with a rate limit per
// connection as busy mirrors have, so that the parts really run side by side.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "app/ChildProcess.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

constexpr int kServerStartLimitMs = 20000;

std::string NginxConf(const fs::path& ADir, int APort) {
  const std::string dir = ADir.string();
  return "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
         "/error.log;\nevents { worker_connections 64; }\nhttp {\n  log_format parts '$status $http_range';\n"
         "  access_log " +
         dir + "/access.log parts;\n  client_body_temp_path " + dir + "/tmp;\n  proxy_temp_path " + dir +
         "/tmp;\n  fastcgi_temp_path " + dir + "/tmp;\n  uwsgi_temp_path " + dir + "/tmp;\n  scgi_temp_path " + dir +
         "/tmp;\n  server {\n    listen 127.0.0.1:" + std::to_string(APort) + ";\n    root " + dir +
         "/served;\n    limit_rate 2m;\n  }\n}\n";
}

bool BindFailed(const fs::path& ADir) { return ReadWholeFile(ADir / "error.log").find("bind()") != std::string::npos; }

}  // namespace

TEST(TovlinPartsNginx, PartsOverRateLimitedConnectionsMakeTheFileByteForByte) {
  std::string nginx = FindOnPath("nginx");
  if (nginx.empty() && fs::exists("/usr/sbin/nginx")) nginx = "/usr/sbin/nginx";
  if (nginx.empty()) GTEST_SKIP() << "nginx is not installed: no independent server to test against";

  ScratchDir dir("tovlin-parts-nginx-");
  fs::create_directories(dir.Path() / "served");
  fs::create_directories(dir.Path() / "tmp");
  std::string content(6 * 1024 * 1024 + 4099, '\0');
  std::mt19937 gen(37);
  for (char& c : content) c = static_cast<char>(gen() & 0xFF);
  WriteWholeFile(dir.Path() / "served" / "data.bin", content);

  // A port that was free a moment ago; nginx that cannot bind it ends, and another is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int port = 0;
    {
      ScriptedServer probe;
      port = probe.Port();
    }
    WriteWholeFile(dir.Path() / "nginx.conf", NginxConf(dir.Path(), port));
    BackgroundProcess server(nginx, {"-p", dir.Path().string(), "-c", (dir.Path() / "nginx.conf").string()});
    ASSERT_TRUE(server.Started());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/data.bin";
    const fs::path out = dir.Path() / "out.bin";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartLimitMs);
    ChildResult r;
    do {
      fs::remove(out);
      r = RunChild(TOVLIN_EXE, {url, out.string(), "/q", "/p:4"}, 60000);
      if (fs::exists(out) || BindFailed(dir.Path())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    if (!fs::exists(out) && BindFailed(dir.Path())) continue;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(fs::exists(out)) << "the server did not come up in time";
    EXPECT_TRUE(ReadWholeFile(out) == content) << "downloaded file differs from the served one";
    // The parts came as ranges, side by side with the first answer.
    const std::string log = ReadWholeFile(dir.Path() / "access.log");
    size_t ranges = 0;
    for (size_t at = log.find("206 bytes="); at != std::string::npos; at = log.find("206 bytes=", at + 1)) ++ranges;
    EXPECT_GE(ranges, 3u) << log;
    return;
  }
  FAIL() << "nginx could not bind a free port";
}

#endif  // TOVLIN_EXE
