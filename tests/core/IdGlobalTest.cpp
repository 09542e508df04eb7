/*
 * Checks the free helper functions for text, bytes and ticks, mostly at their edges: empty input,
 * embedded NUL bytes, the ends of ranges, overlap and wraparound. Larger sets of cases sit in
 * tables that a loop runs under SCOPED_TRACE, so a failure shows the input that caused it.
 * Failures that a helper reports by raising go through MessageOf, which turns the exception into
 * its message for a plain comparison. The helpers count positions differently, some from one and
 * some from zero, and the tests fix which does which.
 */
#include "core/IdGlobal.h"

#include <gtest/gtest.h>

#include "core/IdException.h"

using namespace brondle;

namespace {

template <class F>
std::string MessageOf(F AAction) {
  // Only EIdException and its subclasses become text. Another exception leaves the helper and
  // fails the test under its own name.
  try {
    AAction();
  } catch (const EIdException& E) {
    return E.Message();
  }
  // A marker unlike the expected messages, so a call that wrongly succeeds shows up as such in the
  // comparison.
  return "<nothing raised>";
}

}  // namespace

// One call of TakeToken: the arguments, the token it returns and what is left in the input
// afterwards. Without a match the token is the whole input, and Left is empty if Remove is on.
struct TakeTokenCase {
  const char* Input;
  const char* Delim;
  bool Remove;
  bool CaseSensitive;
  const char* Token;
  const char* Left;
};
constexpr TakeTokenCase kTakeToken[] = {
    {"Content-Type: text/html", ":", true, true, "Content-Type", " text/html"},
    {"xy;z", ";", true, true, "xy", "z"},
    {"xyz", ";", true, true, "xyz", ""},
    {";xyz", ";", true, true, "", "xyz"},
    {"xyz;", ";", true, true, "xyz", ""},
    {"a; b; c", "; ", true, true, "a", "b; c"},
    {"", ";", true, true, "", ""},
    {"xy;z", "", true, true, "xy;z", ""},
    // Remove off leaves the input as it was, found or not.
    {"xy;z", ";", false, true, "xy", "xy;z"},
    {"xyz", ";", false, true, "xyz", "xyz"},
    // Case-insensitive: the token keeps the input's own letters.
    {"name=Foo; PATH=/x; domain=a", "path=", true, false, "name=Foo; ", "/x; domain=a"},
    {"abcMAXdef", "max", true, false, "abc", "def"},
    {"abcMAXdef", "max", true, true, "abcMAXdef", ""},
    {"x\xe4Zy", "\xe4z", true, false, "x", "y"},
    {"x\xc4zy", "\xe4z", true, false, "x\xc4zy", ""},  // only ASCII letters fold
};

TEST(TakeToken, CutsAtTheFirstDelimiter) {
  for (const auto& C : kTakeToken) {
    SCOPED_TRACE(std::string(C.Input) + " | " + C.Delim);
    // A fresh copy for each row, because TakeToken changes the string it is given.
    std::string Input = C.Input;
    EXPECT_EQ(TakeToken(Input, C.Delim, C.Remove, C.CaseSensitive), C.Token);
    EXPECT_EQ(Input, C.Left);
  }
}

TEST(TakeToken, NulDelimiterCutsAtTheNulByte) {
  // The length is given because a plain literal would end at its NUL byte. Cutting there leaves
  // two bytes before it and two after.
  std::string Input("ab\0cd", 5);
  EXPECT_EQ(TakeToken(Input, std::string_view("\0", 1), true, false), "ab");
  EXPECT_EQ(Input, "cd");
}

TEST(FindText, PositionsAreOneBasedAndEmptyNeedleIsNeverFound) {
  EXPECT_EQ(FindText("a", "abc"), 1u);
  // The needle also occurs at position 4; the first match wins.
  EXPECT_EQ(FindText("bc", "abcbc"), 2u);
  // Zero can mean "not found" because real positions start at one.
  EXPECT_EQ(FindText("cd", "abc"), 0u);
  EXPECT_EQ(FindText("", "abc"), 0u);
  EXPECT_EQ(FindText("abcd", "abc"), 0u);
  EXPECT_EQ(FindText(std::string_view("\0", 1), std::string_view("a\0b", 3)), 2u);
}

TEST(TextTests, IndexOfTextAndSameTextNoCase) {
  static const char* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  EXPECT_EQ(IndexOfText("SUN", kDays), 0);
  EXPECT_EQ(IndexOfText("SAT", kDays, true), 6);
  // Unlike FindText, this counts from zero, so a miss has to be -1.
  EXPECT_EQ(IndexOfText("sat", kDays, true), -1);
  EXPECT_EQ(IndexOfText("sat", kDays, false), 6);
  EXPECT_EQ(IndexOfText("b", {"a", "b", "b"}), 1);
  EXPECT_TRUE(SameTextNoCase("Keep-Alive", "keep-alive"));
  EXPECT_FALSE(SameTextNoCase("close", "closed"));
  // The two characters differ by 0x20, exactly as an upper-case letter differs from its lower-case
  // form, so folding by that bit alone would wrongly make them equal.
  EXPECT_FALSE(SameTextNoCase("[", "{"));  // not letters: no folding
  EXPECT_EQ(ChooseText(true, "a", "b"), "a");
  EXPECT_EQ(ChooseText(false, "a", "b"), "b");
  EXPECT_EQ(MinOf(-3, 2), -3);
}

TEST(TextTests, CharIsInSetChecksThePosition) {
  EXPECT_TRUE(CharIsInSet("ab", 1, "a"));
  EXPECT_TRUE(CharIsInSet("a\tb", 2, " \t"));
  EXPECT_FALSE(CharIsInSet("ab", 2, "a"));
  // Position 3 is just past the end of the text and answers false. Position 0, before the first
  // character, raises instead.
  EXPECT_FALSE(CharIsInSet("ab", 3, "ab"));
  EXPECT_FALSE(CharIsInSet("", 1, "ab"));
  EXPECT_EQ(MessageOf([] { CharIsInSet("ab", 0, "a"); }), "Invalid ACharPos in CharIsInSet.");
}

TEST(TextTests, HexAndOctalTexts) {
  // Empty text holds no character that could be wrong, so both checks accept it.
  EXPECT_TRUE(IsHexText(""));
  EXPECT_TRUE(IsHexText("09afAF"));
  EXPECT_FALSE(IsHexText("0g"));
  EXPECT_TRUE(IsOctalText(""));
  EXPECT_TRUE(IsOctalText("0177"));
  EXPECT_FALSE(IsOctalText("018"));
}

TEST(TextTests, IsIntegerTextFollowsTheIntegerSyntax) {
  struct Case {
    const char* Text;
    bool Want;
  };
  // Leading spaces, one sign and a $ or 0x prefix are accepted, but at least one digit must follow
  // and nothing after the digits. Decimal values must fit a signed 64-bit integer. Hexadecimal
  // ones may use all 64 bits: sixteen F digits pass, while a 1 followed by sixteen zeros does not.
  constexpr Case kCases[] = {
      {"42", true},
      {"   42", true},
      {"-42", true},
      {"+7", true},
      {"$1F", true},
      {"0x1f", true},
      {"-$10", true},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"$FFFFFFFFFFFFFFFF", true},
      {"", false},
      {"   ", false},
      {"-", false},
      {"$", false},
      {"0x", false},
      {"12a", false},
      {"12 ", false},
      {"1 2", false},
      {"--1", false},
      {"9223372036854775808", false},
      {"-9223372036854775809", false},
      {"$10000000000000000", false},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(IsIntegerText(C.Text), C.Want);
  }
}

TEST(Format, FillsPlaceholdersInOrder) {
  EXPECT_EQ(Format("File \"%s\" not found", "a.txt"), "File \"a.txt\" not found");
  EXPECT_EQ(Format("Socket Error # %d\r\n%s", 10054, std::string("reset")), "Socket Error # 10054\r\nreset");
  EXPECT_EQ(Format("100%% of %d", int64_t{-5}), "100% of -5");
  // A placeholder without an argument stays in the text as written and raises nothing.
  EXPECT_EQ(Format("missing %s"), "missing %s");
}

TEST(Bytes, ConversionsKeepMemoryOrder) {
  EXPECT_EQ(BytesFromText(std::string_view("a\0\xff", 3), beEightBit), (TBytes{'a', 0, 0xff}));
  EXPECT_TRUE(BytesFromText("", beEightBit).empty());
  EXPECT_EQ(MessageOf([] { BytesFromText("x", beNone); }), "No encoding specified.");

  // Least significant byte first on the processors we build for.
  EXPECT_EQ(BytesFromUInt32(0x01020304u), (TBytes{4, 3, 2, 1}));
  EXPECT_EQ(BytesFromUInt16(0x0102), (TBytes{2, 1}));
  // -2 is 0xFFFFFFFE in 32 bits, so the FE byte comes first.
  EXPECT_EQ(BytesFromInt32(-2), (TBytes{0xfe, 0xff, 0xff, 0xff}));
  // Only the first four bytes are read; the trailing 9 is ignored.
  EXPECT_EQ(Int32FromBytes(TBytes{0xfe, 0xff, 0xff, 0xff, 9}), -2);

  TBytes Stored{9, 9, 9, 9, 7};
  StoreUInt32(Stored, 0x01020304u);
  // The value overwrites the first four bytes in place, and the array keeps its length and its
  // fifth byte.
  EXPECT_EQ(Stored, (TBytes{4, 3, 2, 1, 7}));
  // Too short an array is refused instead of being written past its end.
  TBytes Short(3, 0);
  EXPECT_THROW(StoreUInt32(Short, 1), EIdException);
  EXPECT_THROW(Int32FromBytes(Short), EIdException);
}

TEST(Bytes, TextFromBytesBounds) {
  const TBytes Abc{'a', 'b', 'c'};
  EXPECT_EQ(TextFromBytes(Abc), "abc");
  // A count beyond the end is cut to what is there, here one byte.
  EXPECT_EQ(TextFromBytes(Abc, 2, 10), "c");
  EXPECT_EQ(TextFromBytes(Abc, 1, 1), "b");
  EXPECT_EQ(TextFromBytes(Abc, 0, 0), "");
  // Start 0 is allowed on an empty array although no byte has that index; start 1 raises, as the
  // last check shows.
  EXPECT_EQ(TextFromBytes(TBytes{}, 0, IdMaxInt), "");
  EXPECT_EQ(TextFromBytes(TBytes{'\0', 'x'}), std::string("\0x", 2));
  // A start equal to the length is already out of bounds, even though only the count could be cut.
  EXPECT_EQ(MessageOf([&] { TextFromBytes(Abc, 3, 10); }), "Index out of bounds.");
  EXPECT_EQ(MessageOf([&] { TextFromBytes(Abc, -1, 10); }), "Index out of bounds.");
  EXPECT_EQ(MessageOf([] { TextFromBytes(TBytes{}, 1, 10); }), "Index out of bounds.");
}

TEST(Bytes, CopyAndAppendHandleOverlap) {
  TBytes Data{1, 2, 3, 4, 5};
  // Source and target overlap by three bytes. A plain copy from front to back would read bytes it
  // had just overwritten and fill the array with ones.
  CopyByteRange(Data, 0, Data, 1, 4);
  EXPECT_EQ(Data, (TBytes{1, 1, 2, 3, 4}));
  CopyByteRange(Data, 2, Data, 0, 3);
  EXPECT_EQ(Data, (TBytes{2, 3, 4, 3, 4}));

  TBytes Dest(2, 0);
  CopyByteRange(TBytes{7, 8, 9}, 1, Dest, 0, 2);
  EXPECT_EQ(Dest, (TBytes{8, 9}));
  // Two bytes from index 1 would end at 3 in an array of two, so the copy raises.
  EXPECT_THROW(CopyByteRange(TBytes{7, 8, 9}, 0, Dest, 1, 2), EIdException);

  TBytes Grow{1, 2};
  AppendByteArray(Grow, TBytes{3});
  AppendByteArray(Grow, TBytes{});
  EXPECT_EQ(Grow, (TBytes{1, 2, 3}));
  // Growing the target may move its storage, and here the source is that same storage, so the old
  // bytes must survive the growth.
  AppendByteArray(Grow, Grow);
  EXPECT_EQ(Grow, (TBytes{1, 2, 3, 1, 2, 3}));
}

TEST(Ticks, ElapsedHandlesOneWrap) {
  EXPECT_EQ(TicksElapsed(100, 350), 250u);
  EXPECT_EQ(TicksElapsed(7, 7), 0u);
  EXPECT_EQ(TicksElapsed(0xFFFFFFF0u, 16), 31u);
  const uint32_t Start = TickCountMs();
  SleepMs(20);
  const uint32_t Waited = TicksElapsed(Start, TickCountMs());
  // There is no upper bound, because a busy machine may sleep far longer than asked. The bound of
  // 19 leaves one tick for readings that fall between two ticks.
  EXPECT_GE(Waited, 19u);
}
