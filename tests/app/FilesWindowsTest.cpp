/*
 * Checks how ExpandFileName makes absolute Windows paths: it folds dot segments, turns forward
 * slashes round, keeps a trailing separator and leaves an empty name empty.
 */
#include "app/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace brondle;
namespace fs = std::filesystem;

TEST(Files, ExpandFileNameResolvesWindowsPaths) {
  const std::string cwd = fs::current_path().string();  // such as "C:\work"
  // The first two characters are the drive, so the current directory must begin with a drive
  // letter.
  const std::string drive = cwd.substr(0, 2);
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"C:\\a\\b\\..\\c\\.\\d", "C:\\a\\c\\d"},
      {"C:/a/b/", "C:\\a\\b\\"},
      {"x.txt", cwd + "\\x.txt"},
      {".\\x\\..\\y", cwd + "\\y"},
      {"\\top\\f", drive + "\\top\\f"},  // rooted on the current drive
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExpandFileName(c.in), c.want);
  }
}
