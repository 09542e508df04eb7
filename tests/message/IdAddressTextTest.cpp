/*
 * Pins down which host texts count as dotted addresses or named domains.
 */
#include "message/IdAddressText.h"

#include <gtest/gtest.h>

using namespace brondle;

TEST(HostTextTests, ClassifyAddressesAndDomains) {
  EXPECT_TRUE(IsDottedQuad("10.0.0.1"));
  // Blanks around the text are ignored, and a fifth number does not spoil the match.
  EXPECT_TRUE(IsDottedQuad(" 1.2.3.4.5 "));
  EXPECT_FALSE(IsDottedQuad("1.2.3"));
  EXPECT_FALSE(IsDottedQuad("256.1.1.1"));
  EXPECT_FALSE(IsDottedQuad("a.b.c.d"));
  EXPECT_FALSE(IsNamedDomain(".b.c"));
  EXPECT_FALSE(IsNamedDomain("10.0.0.1"));
  EXPECT_TRUE(IsNamedDomain("host"));
  EXPECT_TRUE(IsNamedDomain("www.example.org"));
  EXPECT_EQ(FromFirstDot("a.b.c"), ".b.c");
  EXPECT_EQ(FromFirstDot("abc"), "abc");
}
