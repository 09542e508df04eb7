// tovlin against a web server that no one here wrote: python3's http.server.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "app/ChildProcess.h"
#include "support/LocalPeer.h"
#include "support/TestFiles.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

TEST(TovlinEndToEnd, DownloadsAFileServedByPythonHttpServer) {
  const std::string python = FindOnPath("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed: no independent server to test against";

  ScratchDir dir("tovlin-e2e-");
  fs::create_directories(dir.Path() / "served");
  std::string content(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 gen(42);
  for (char& c : content) c = static_cast<char>(gen() & 0xFF);
  WriteWholeFile(dir.Path() / "served" / "data.bin", content);

  // Port 0: the server binds a port of its own and names it on its first line (unbuffered,
  // or the line would wait in python's buffer).
  LocalPeer::Launch launch;
  launch.program = python;
  launch.args = [&](int APort) {
    return std::vector<std::string>{"-u",     "-m",        "http.server", std::to_string(APort),
                                    "--bind", "127.0.0.1", "--directory", (dir.Path() / "served").string()};
  };
  launch.announcedPort = [](const std::string& AOutput) { return NumberAfter(AOutput, " port "); };
  LocalPeer server(launch, dir.Path());
  ASSERT_TRUE(server.Ready()) << "the server did not come up in time: " << server.Output();

  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/data.bin";
  const ChildResult r = RunChild(TOVLIN_EXE, {url, (dir.Path() / "out.bin").string(), "/q"});

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(fs::exists(dir.Path() / "out.bin"));
  EXPECT_TRUE(ReadWholeFile(dir.Path() / "out.bin") == content) << "downloaded file differs from the served one";
}

#endif  // TOVLIN_EXE
