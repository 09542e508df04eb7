#include "app/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/TestFiles.h"

using namespace brondle;
namespace fs = std::filesystem;

TEST(Files, ExpandFileNameResolvesAgainstTheCurrentDirectory) {
  const std::string cwd = fs::current_path().string();
  const std::string parent = fs::current_path().parent_path().string();
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"/a/b/../c/./d", "/a/c/d"},
      {"/a//b/", "/a/b/"},
      {"/../..", "/"},
      {"x.txt", cwd + "/x.txt"},
      {"./x/../y", cwd + "/y"},
      {"../z", (parent == "/" ? "" : parent) + "/z"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExpandFileName(c.in), c.want);
  }
}

// "tovlin @<(echo host/path) out" names a pipe, whose reads return what the writer has sent
// so far: the head is read until it is complete, not taken from the first read alone.
TEST(Files, TheHeadOfAPipeIsGatheredOverSeveralReads) {
  test::ScratchDir dir("brondle_files_");
  const fs::path fifo = dir.Path() / "url";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    // Not blocking in open: a reader that never comes must not hold the test.
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(fd, 0) << "no reader opened the pipe";
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    EXPECT_EQ(::write(fd, "abc", 3), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::write(fd, "d", 1), 1);
    ::close(fd);
  });
  EXPECT_EQ(ReadFileHead(fifo.string(), 4), "abcd");
  writer.join();
}
