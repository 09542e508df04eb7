#include "app/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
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
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  std::string File(const char* AName) const { return (FPath / AName).string(); }

 private:
  fs::path FPath;
};

}  // namespace

TEST(Files, WriteThenReadLinesAndTestExistence) {
  TempDir dir;
  const std::string path = dir.File("url.txt");
  EXPECT_FALSE(FileExists(path));
  WriteFileBytes(path, "example.com/a\r\nsecond\rthird\nlast");
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(FileExists(dir.File("")));  // a directory is not a file
  const TStringList lines = ReadTextFileLines(path);
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines[0], "example.com/a");
  EXPECT_EQ(lines[3], "last");

  WriteFileBytes(path, "");  // truncates
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(ReadTextFileLines(path).Count(), 0);
}

TEST(Files, FailuresThrow) {
  TempDir dir;
  EXPECT_THROW(ReadTextFileLines(dir.File("missing")), EFOpenError);
  EXPECT_THROW(ReadTextFileLines(dir.File("")), EFOpenError);  // a directory
  EXPECT_THROW(WriteFileBytes(dir.File("no/such/dir"), "x"), EFCreateError);
  if (fs::exists("/dev/full")) {
    EXPECT_THROW(WriteFileBytes("/dev/full", "body"), EWriteError);  // a full disk
  }
}
