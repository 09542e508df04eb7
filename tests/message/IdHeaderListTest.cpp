/*
 * Checks a list of raw header lines that is read and edited by name. The lines stay as added,
 * folds included, and names and joined values are worked out when they are asked for. Writing
 * through SetValue replaces the first header of that name together with its continuation lines, or
 * appends a new one, and folds long text to the set width.
 */
#include "message/IdHeaderList.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Errors.h"

using namespace brondle;

namespace {

void Fill(TIdHeaderList& AList, std::initializer_list<const char*> ALines) {
  for (const char* line : ALines) AList.Add(line);
}

std::vector<std::string> Lines(const TStringList& AList) {
  std::vector<std::string> lines;
  for (int i = 0; i < AList.Count(); ++i) lines.push_back(AList[i]);
  return lines;
}

using V = std::vector<std::string>;

}  // namespace

TEST(TIdHeaderList, NamesAreUpperCasedAndSplitAtTheFirstColon) {
  TIdHeaderList list;
  Fill(list, {"Content-Type: text/html", "Content-Type : text/html", "no separator", "X: a: b"});
  EXPECT_EQ(list.NameAt(0), "CONTENT-TYPE");
  EXPECT_EQ(list.ValueOf("content-type"), "text/html");
  // The blank before the colon stays in the name, which is why a lookup of Content-Type misses
  // such a line.
  EXPECT_EQ(list.NameAt(1), "CONTENT-TYPE ");
  EXPECT_EQ(list.NameAt(2), "");
  EXPECT_EQ(list.ValueAt(2), "o separator");
  EXPECT_EQ(list.ValueOf("x"), "a: b");
  list.PreserveNameCase = true;
  EXPECT_EQ(list.NameAt(0), "Content-Type");
  // Four lines were added, so 4 is the first index past the end; NameAt throws there, while
  // ValueAt gives an empty text.
  EXPECT_THROW(list.NameAt(4), EListError);
}

TEST(TIdHeaderList, BlankBeforeTheColonHidesTheHeader) {
  TIdHeaderList list;
  Fill(list, {"Content-Type : text/html"});
  EXPECT_EQ(list.ValueOf("Content-Type"), "");
  EXPECT_EQ(list.FindName("Content-Type"), -1);
}

TEST(TIdHeaderList, ContinuationLinesAreJoinedOnRead) {
  TIdHeaderList list;
  Fill(list, {"X-A: one", " two", "\ttwo more", "X-B: b"});
  EXPECT_EQ(list.ValueOf("X-A"), "one two two more");
  EXPECT_EQ(list.ValueOf("X-B"), "b");
  list.UnfoldOnRead = false;
  EXPECT_EQ(list.ValueOf("X-A"), "one");
}

TEST(TIdHeaderList, OnlyTheFirstOfDuplicatesIsFoundButAllAreCollected) {
  TIdHeaderList list;
  Fill(list, {"A: 1", "B: x", "a: 2"});
  EXPECT_EQ(list.ValueOf("A"), "1");
  TStringList values;
  list.CollectValues("A", &values);
  EXPECT_EQ(Lines(values), (V{"1", "2"}));
  list.CollectValues("A", nullptr);  // no target, nothing to do
}

TEST(TIdHeaderList, IndexesOutsideTheListReadAsEmpty) {
  TIdHeaderList list;
  Fill(list, {"A: 1"});
  EXPECT_EQ(list.ValueAt(-1), "");
  EXPECT_EQ(list.ValueAt(1), "");
  EXPECT_EQ(list.ValueOf("missing"), "");
}

// Before only refers to its array of strings. That array lives as long as the row because the row
// is brace-initialised in place; a copied SetCase would not keep it alive.
struct SetCase {
  std::initializer_list<const char*> Before;
  const char* Name;
  const char* Value;
  V After;
};

// Only the first A is rewritten and a second one stays. An empty value deletes the header with its
// continuation lines, or does nothing when the name is missing, and a replaced line takes the
// caller's spelling of the name.
TEST(TIdHeaderList, SetValueReplacesAppendsOrDeletes) {
  const SetCase cases[] = {
      {{"A: 1", "A: 2"}, "A", "3", {"A: 3", "A: 2"}},
      {{"A: 1", " cont", "B: 2"}, "A", "", {"B: 2"}},
      {{"A: 1"}, "C", "", {"A: 1"}},
      {{"A: 1", "B: 2"}, "A", "9", {"A: 9", "B: 2"}},
      {{"A: 1", " old fold", "B: 2"}, "a", "new", {"a: new", "B: 2"}},
      {{"A: 1"}, "B", "2", {"A: 1", "B: 2"}},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " = " + c.Value);
    TIdHeaderList list;
    Fill(list, c.Before);
    list.SetValue(c.Name, c.Value);
    EXPECT_EQ(Lines(list), c.After);
  }
}

struct FoldCase {
  const char* Name;
  std::string Value;
  V Lines;
};

TEST(TIdHeaderList, LongValuesAreFoldedAtBreakCharactersOutsideQuotes) {
  const std::string quoted = "\"" + std::string("abc def ghi jkl mno pqr stu vwx") + "\"";
  ASSERT_EQ(quoted.size(), 33u);
  const std::string word(33, 'a');
  const FoldCase cases[] = {
      {"Accept", "text/html, image/gif, image/jpeg, */*", {"Accept: text/html,", " image/gif,", " image/jpeg, */*"}},
      {"X-Q", quoted + " tail end here", {"X-Q:", " " + quoted, " tail end here"}},
      {"X-Long", word + " bbb", {"X-Long:", " " + word, " bbb"}},
      // name + ": " + value is 21 bytes, one past the width: still one line.
      {"X-Name", "0123456789abc", {"X-Name: 0123456789abc"}},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdHeaderList list;
    // At width 20, "Accept: text/html," takes 18 bytes and has no room for " image/gif,". The
    // 33-byte quoted text and word offer no usable break, so each overruns the width on a line of
    // its own.
    list.FoldWidth = 20;
    list.SetValue(c.Name, c.Value);
    EXPECT_EQ(Lines(list), c.Lines);
    // Folding is undone on read, up to the blanks at the folds.
    EXPECT_EQ(list.ValueOf(c.Name), c.Value);
  }
}

TEST(TIdHeaderList, RefoldingReplacesOldContinuationLinesInPlace) {
  TIdHeaderList list;
  list.FoldWidth = 20;
  list.SetValue("Accept", "text/html, image/gif, image/jpeg, */*");
  list.SetValue("B", "2");
  list.SetValue("Accept", "x/y");
  EXPECT_EQ(Lines(list), (V{"Accept: x/y", "B: 2"}));
  list.FoldOnWrite = false;
  // At 31 bytes this line is past the width of 20, so only the switch keeps it whole.
  list.SetValue("B", "a, b, c, d, e, f, g, h, i, j");
  EXPECT_EQ(Lines(list), (V{"Accept: x/y", "B: a, b, c, d, e, f, g, h, i, j"}));
}

TEST(WrapHeaderText, KeepsBreaksAlreadyInTheText) {
  EXPECT_EQ(WrapHeaderText("ab\r\n cd", "\r\n ", "\t ,", 78), "ab\r\n cd");
  EXPECT_EQ(WrapHeaderText("short", "\r\n ", "\t ,", 78), "short");
  EXPECT_EQ(WrapHeaderText("", "\r\n ", "\t ,", 78), "");
}
