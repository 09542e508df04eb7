// nginx started for one test, in a scratch directory of its own: what the tests against a
// server no one here wrote share.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/ChildProcess.h"
#include "support/LocalPeer.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

namespace brondle::test {

inline constexpr int kNginxStartLimitMs = 30000;

inline std::string FindNginx() {
  const std::string onPath = FindOnPath("nginx");
  if (!onPath.empty()) return onPath;
  return std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : std::string();
}

// nginx in the foreground with every file in a scratch directory, on a loopback port. nginx
// takes no port 0, so LocalPeer hands it one and starts it again on another when its bind
// fails. It counts as up once it serves the marker of this very run, so a stranger on the
// port is never taken for it.
class NginxServer {
 public:
  // AServerConfig: more directives for the one server block; "DIR" in it stands for the
  // scratch directory. AFiles: files to put under the scratch directory before the start.
  NginxServer(const std::string& AProgram, std::string AServerConfig,
              const std::vector<std::pair<std::string, std::string>>& AFiles)
      : scratch_("brondle-nginx-") {
    const std::filesystem::path& dir = scratch_.Path();
    std::filesystem::create_directories(dir / "www");
    std::filesystem::create_directories(dir / "tmp");
    for (size_t at = AServerConfig.find("DIR"); at != std::string::npos;
         at = AServerConfig.find("DIR", at + dir.string().size())) {
      AServerConfig.replace(at, 3, dir.string());
    }
    for (const auto& [name, content] : AFiles) {
      std::filesystem::create_directories((dir / name).parent_path());
      WriteWholeFile(dir / name, content);
    }
    std::random_device rd;
    const std::string marker = "nginx of this run " + std::to_string(rd()) + std::to_string(rd());
    WriteWholeFile(dir / "www" / "marker.txt", marker);
    LocalPeer::Launch launch;
    launch.program = AProgram;
    launch.args = [this, AServerConfig](int APort) {
      WriteConfig(APort, AServerConfig);
      return std::vector<std::string>{"-c", (scratch_.Path() / "nginx.conf").string(), "-p", scratch_.Path().string()};
    };
    launch.answers = [marker](int APort) {
      const std::string got = Exchange(APort, "GET /marker.txt HTTP/1.0\r\n\r\n", 1 << 16, kServerWaitMs);
      return got.rfind("HTTP/1.1 200 ", 0) == 0 && got.size() >= marker.size() &&
             got.compare(got.size() - marker.size(), marker.size(), marker) == 0;
    };
    launch.startLimitMs = kNginxStartLimitMs;
    peer_ = std::make_unique<LocalPeer>(launch, dir);
  }

  int Port() const { return peer_->Ready() ? peer_->Port() : 0; }  // 0: nginx did not come up
  std::string Output() const { return peer_->Output(); }
  std::string Url(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(Port()) + APath; }

 private:
  void WriteConfig(int APort, const std::string& AServerConfig) {
    const std::filesystem::path& dir = scratch_.Path();
    std::ofstream conf(dir / "nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "error.log").string() << ";\n"
         << "events { worker_connections 16; }\n"
         << "http {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << temp << "_temp_path " << (dir / "tmp").string() << ";\n";
    }
    conf << "  server {\n    listen 127.0.0.1:" << APort << ";\n    root " << (dir / "www").string() << ";\n"
         << AServerConfig << "  }\n}\n";
  }

  ScratchDir scratch_;
  std::unique_ptr<LocalPeer> peer_;
};

}  // namespace brondle::test
