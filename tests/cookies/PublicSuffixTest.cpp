#include "cookies/IdPublicSuffix.h"

#include <gtest/gtest.h>

#include <string>

using namespace brondle;

namespace {

struct SuffixCase {
  const char* domain;
  const char* suffix;
  const char* registrable;
};

// Rules of every kind the list has: plain ones of one and more labels, its private part,
// wildcards with their exceptions, names in Unicode and in their "xn--" form, and the
// implicit "*" for names it does not know.
constexpr SuffixCase kSuffixes[] = {
    {"www.example.com", "com", "example.com"},
    {"Shop.Example.CO.UK", "co.uk", "example.co.uk"},
    {".example.co.uk", "co.uk", "example.co.uk"},
    {"co.uk", "co.uk", "co.uk"},
    {"me.github.io", "github.io", "me.github.io"},
    {"a.b.foo.ck", "foo.ck", "b.foo.ck"},
    {"a.www.ck", "ck", "www.ck"},
    {"shop.\xE5\x85\xAC\xE5\x8F\xB8.cn", "\xE5\x85\xAC\xE5\x8F\xB8.cn", "shop.\xE5\x85\xAC\xE5\x8F\xB8.cn"},
    {"shop.xn--55qx5d.cn", "xn--55qx5d.cn", "shop.xn--55qx5d.cn"},
    {"host.intranet-name", "intranet-name", "host.intranet-name"},
    {"localhost", "localhost", "localhost"},
};

}  // namespace

TEST(PublicSuffix, LongestRuleWithExceptionsFirst) {
  for (const SuffixCase& c : kSuffixes) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(PublicSuffixOf(c.domain), c.suffix);
    EXPECT_EQ(RegistrableDomain(c.domain), c.registrable);
    EXPECT_EQ(IsPublicSuffix(c.domain), std::string(c.suffix) == c.registrable);
  }
  EXPECT_FALSE(IsPublicSuffix(""));
  EXPECT_FALSE(IsPublicSuffix("..."));
}
