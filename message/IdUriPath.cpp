/*
 * Joins a relative path to a base path and resolves ".." segments in one pass, using the result as
 * a stack that a climb pops back to the previous separator.
 */
#include "message/IdUriPath.h"

namespace brondle {

std::string MergeUriPath(const std::string& ABase, const std::string& ARelative, char ASeparator) {
  if (!ARelative.empty() && ARelative.front() == ASeparator) return ARelative;
  const bool keepTrail = ARelative.empty() || ARelative.back() == ASeparator;

  std::string work = ABase;
  if (!work.empty() && work.back() != ASeparator) work += ASeparator;
  work += ARelative;

  std::string result;
  result.reserve(work.size());
  for (size_t i = 0; i < work.size(); ++i) {
    const char c = work[i];
    if (c == ASeparator) {
      if (i == 0) {
        result.assign(1, ASeparator);
      } else if (result.empty() || result.back() != ASeparator) {
        result += ASeparator;
      }
    } else if (c == '.' && !result.empty() && result.back() == ASeparator && work.compare(i, 2, "..") == 0 &&
               (i + 2 == work.size() || work[i + 2] == ASeparator)) {
      // Only a whole ".." segment climbs; "..x" is a name like any other.
      result.pop_back();
      while (!result.empty() && result.back() != ASeparator) result.pop_back();
      // Skips the second dot. For "/a/b" and "../c" the result has gone from "/a/b/" to "/a/", and
      // the next separator is not doubled, giving "/a/c".
      ++i;
    } else {
      result += c;
    }
  }
  if (result.size() > 1 && result.back() == ASeparator && !keepTrail) result.pop_back();
  return result;
}

}  // namespace brondle
