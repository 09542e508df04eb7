#include "app/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
