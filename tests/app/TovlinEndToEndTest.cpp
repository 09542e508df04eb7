// tovlin against a web server that no one here wrote: python3's http.server.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "app/ChildProcess.h"
#include "support/ScriptedServer.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

// Generous: under wine on a busy machine python3 can take many seconds to start listening.
constexpr int kServerStartLimitMs = 60000;

std::string ReadFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(TovlinEndToEnd, DownloadsAFileServedByPythonHttpServer) {
  const std::string python = FindOnPath("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed: no independent server to test against";

  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("tovlin-e2e-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir / "served");
  std::string content(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 gen(42);
  for (char& c : content) c = static_cast<char>(gen() & 0xFF);
  std::ofstream(dir / "served" / "data.bin", std::ios::binary) << content;

  int port = 0;
  {
    ScriptedServer probe;  // lends us a free loopback port
    port = probe.Port();
  }
  BackgroundProcess server(python, {"-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                                    (dir / "served").string()});
  ASSERT_TRUE(server.Started());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/data.bin";

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartLimitMs);
  ChildResult r;
  do {
    fs::remove(dir / "out.bin");
    r = RunChild(TOVLIN_EXE, {url, (dir / "out.bin").string(), "/q"});
    if (fs::exists(dir / "out.bin")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(fs::exists(dir / "out.bin")) << "the server did not come up in time";
  EXPECT_TRUE(ReadFile(dir / "out.bin") == content) << "downloaded file differs from the served one";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

#endif  // TOVLIN_EXE
