#include "message/IdUriPath.h"

#include <gtest/gtest.h>

#include <string>

using namespace brondle;

namespace {

struct MergeCase {
  const char* Base;
  const char* Relative;
  const char* Want;
};

}  // namespace

TEST(MergeUriPath, ResolvesRelativePaths) {
  constexpr MergeCase cases[] = {
      {"", "/dir/", "/dir/"},
      {"/dir/", "", "/dir/"},
      {"/a/b/", "../c/", "/a/c/"},
      {"/a/b/", "../../../x/", "/x/"},
      {"/a/b", "c/", "/a/b/c/"},
      {"/a/b/", "c", "/a/b/c"},
      {"/a//b/", "c/", "/a/b/c/"},
      {"/a/b/", "./c/", "/a/b/./c/"},
      // Only a whole ".." segment climbs; two dots inside, at the end or at the start of a
      // name are the name.
      {"/a/", "b..c/", "/a/b..c/"},
      {"/a/b/", "c../", "/a/b/c../"},
      {"/a/", "..x/", "/a/..x/"},
      {"/a/b/", "..x", "/a/b/..x"},
      {"/a/b/", "c/..", "/a/b"},
      // An absolute path replaces the whole base, however deep.
      {"/dir/sub/", "/other/x/", "/other/x/"},
      {"/", "..", ""},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(std::string(c.Base) + " + " + c.Relative);
    EXPECT_EQ(MergeUriPath(c.Base, c.Relative, '/'), c.Want);
  }
}
