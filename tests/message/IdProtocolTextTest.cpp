#include "message/IdProtocolText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace brondle;

TEST(TextHelpers, FindLastAndRightPart) {
  EXPECT_EQ(FindLast("/", "a/b/c", 4), 4);
  EXPECT_EQ(FindLast("/", "a/b/c", -1), 4);
  EXPECT_EQ(FindLast("/", "a/b/c", 3), 2);
  EXPECT_EQ(FindLast("/", "abc", -1), 0);
  EXPECT_EQ(FindLast("B/", "ab/ab/", -1), 5);  // ignores case
  EXPECT_EQ(RightPart("abc", 5), "abc");
  EXPECT_EQ(RightPart("abc", 2), "bc");
  EXPECT_EQ(RightPart("abc", -1), "abc");
}

TEST(DecimalOrHexInteger, ReadsSignedDecimalAndPrefixedHexWithNothingAfter) {
  EXPECT_EQ(DecimalOrHexInt32(" 42", -1), 42);
  EXPECT_EQ(DecimalOrHexInt32("-7", 0), -7);
  EXPECT_EQ(DecimalOrHexInt32("$1F", 0), 31);
  EXPECT_EQ(DecimalOrHexInt32("0x10", 0), 16);
  EXPECT_EQ(DecimalOrHexInt32("42 ", -1), -1);
  EXPECT_EQ(DecimalOrHexInt32("4x", -1), -1);
  EXPECT_EQ(DecimalOrHexInt32("", -1), -1);
  EXPECT_EQ(DecimalOrHexInt32("2147483648", -1), -1);
  EXPECT_EQ(ReadDecimalOrHexInt64("3000000000"), 3000000000LL);
  EXPECT_EQ(ReadDecimalOrHexInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ReadDecimalOrHexInt64("-9223372036854775808"), INT64_MIN);
}

TEST(IsLeadByte, NoByteLeadsInASingleByteCodePage) {
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(IsLeadByte(static_cast<uint8_t>(b))) << b;
}
