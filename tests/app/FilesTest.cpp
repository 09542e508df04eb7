/*
 * Checks FileExists and ReadFileHead against real files in a temporary directory that each test
 * makes and its destructor removes. An empty name passed to File gives the directory itself, which
 * both functions have to turn down.
 */
#include "app/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/Errors.h"

using namespace brondle;
namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() : FPath(fs::temp_directory_path() / ("brondle_files_" + std::to_string(std::random_device{}()))) {
    fs::create_directories(FPath);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  std::string File(const char* AName) const { return (FPath / AName).string(); }

 private:
  fs::path FPath;
};

}  // namespace

TEST(Files, ReadsAtMostTheHeadAndTellsFilesFromDirectories) {
  TempDir dir;
  const std::string path = dir.File("url.txt");
  EXPECT_FALSE(FileExists(path));
  // The explicit length keeps the zero byte and what follows it: 13 + 2 + 6 + 1 + 4 bytes, with
  // the literal's own terminator as the 27th.
  const std::string text("example.com/a\r\nsecond\0last", 27);
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(FileExists(dir.File("")));  // a directory is not a file
  EXPECT_EQ(ReadFileHead(path, 13), "example.com/a");
  EXPECT_EQ(ReadFileHead(path, text.size()), text);
  EXPECT_EQ(ReadFileHead(path, 1000), text);  // a shorter file gives what it holds
  EXPECT_EQ(ReadFileHead(path, 0), "");

  std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
  EXPECT_EQ(ReadFileHead(path, 10), "");
}

TEST(Files, FailuresThrow) {
  TempDir dir;
  EXPECT_THROW(ReadFileHead(dir.File("missing"), 10), EFOpenError);
  EXPECT_THROW(ReadFileHead(dir.File(""), 10), EFOpenError);  // a directory
}
