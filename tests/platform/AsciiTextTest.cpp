#include "platform/AsciiText.h"

#include <gtest/gtest.h>

#include <string>

namespace brondle {
namespace {

struct TrimCase {
  const char* text;
  TIdTrimSet set;
  const char* left;
  const char* right;
  const char* both;
};

// The sets differ exactly where their formats differ: a tab or a control byte is padding
// in one and data in another.
const TrimCase kTrim[] = {
    {"", TIdTrimSet::Controls, "", "", ""},
    {" \t\r\n\x01 a b \x1f\x7f", TIdTrimSet::Controls, "a b \x1f\x7f", " \t\r\n\x01 a b \x1f\x7f", "a b \x1f\x7f"},
    {" \x20 x\xA0 ", TIdTrimSet::Controls, "x\xA0 ", " \x20 x\xA0", "x\xA0"},
    {"\t a \t", TIdTrimSet::Space, "\t a \t", "\t a \t", "\t a \t"},
    {"  a  ", TIdTrimSet::Space, "a  ", "  a", "a"},
    {"   ", TIdTrimSet::Space, "", "", ""},
    {"\t a\r \t", TIdTrimSet::SpaceAndTab, "a\r \t", "\t a\r", "a\r"},
    {"\013a", TIdTrimSet::SpaceAndTab, "\013a", "\013a", "\013a"},
};

TEST(AsciiText, TrimsOnlyTheNamedSet) {
  for (const auto& c : kTrim) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" set " + std::to_string(static_cast<int>(c.set)));
    EXPECT_EQ(TrimLeftView(c.text, c.set), c.left);
    EXPECT_EQ(TrimRightView(c.text, c.set), c.right);
    EXPECT_EQ(TrimView(c.text, c.set), c.both);
    EXPECT_EQ(Trimmed(c.text, c.set), c.both);
  }
}

TEST(AsciiText, FoldsOnlyAsciiLetters) {
  // The bytes next to the letter ranges ('@', '[', '`', '{') and a high byte stay as they are.
  EXPECT_EQ(LowerCaseAscii("@AZ[`az{\xC4"), "@az[`az{\xC4");
  EXPECT_EQ(UpperCaseAscii("@AZ[`az{\xE4"), "@AZ[`AZ{\xE4");
  EXPECT_TRUE(SameTextAscii("Content-LENGTH", "content-length"));
  EXPECT_TRUE(SameTextAscii("", ""));
  EXPECT_FALSE(SameTextAscii("abc", "abcd"));
  EXPECT_FALSE(SameTextAscii("[", "{"));  // differ by the case bit, but are no letters
  EXPECT_FALSE(SameTextAscii("\xC4", "\xE4"));
}

}  // namespace
}  // namespace brondle
