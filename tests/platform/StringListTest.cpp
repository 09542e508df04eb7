/*
 * Checks the string list as text, as an indexed list and as a set of name=value lines. Setting the
 * text splits it into lines that replace the old ones, and reading it back joins them with CR LF,
 * whatever line ends came in. Each line may carry an object pointer, which must stay with its line
 * through inserts, deletes and copies. Searches ignore the case of ASCII letters only and return
 * the first match.
 */
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Errors.h"

using namespace brondle;

namespace {
std::vector<std::string> Lines(const TStringList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
  return out;
}
}  // namespace

struct SplitCase {
  std::string text;
  std::vector<std::string> lines;
};

TEST(StringListText, SplitsAtCrLfCrOrLf) {
  // A final line end closes its line and does not open an empty one: "a\r\nb\r\n" has two lines,
  // and "\r\n" alone is one empty line.
  const SplitCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR are two line ends
      {"a\r\r\nb", {"a", "", "b"}},
      {std::string("x\0y\nz", 5), {std::string("x\0y", 3), "z"}},  // zero bytes are data
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList l;
    l.Add("old");
    l.SetText(c.text);
    EXPECT_EQ(Lines(l), c.lines);
  }
}

TEST(StringListText, EveryLineEndsWithCrLf) {
  TStringList l;
  EXPECT_EQ(l.Text(), "");
  l.Add("a");
  l.Add("");
  l.Add("b");
  EXPECT_EQ(l.Text(), "a\r\n\r\nb\r\n");
}

TEST(StringList, EditingKeepsOrderAndObjects) {
  // The objects live on the stack, so the list must hold plain pointers to them and never delete
  // them.
  TObject one, two;
  TStringList l;
  EXPECT_EQ(l.Add("b"), 0);
  EXPECT_EQ(l.AddObject("d", &two), 1);
  l.Insert(0, "a");
  // The list is a, b, d at this point; "c" goes in at 2 and pushes "d" with its object to 3.
  // Deleting index 2 later brings that object back to 2.
  l.InsertObject(2, "c", &one);
  l.Insert(4, "e");  // at Count appends
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(l.Objects(2), &one);
  EXPECT_EQ(l.IndexOfObject(&two), 3);
  l.Delete(2);
  l.SetStrings(0, "A");
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"A", "b", "d", "e"}));
  EXPECT_EQ(l.Objects(2), &two);
  EXPECT_THROW(l.Delete(4), EListError);
  EXPECT_THROW(l.Strings(-1), EListError);
  EXPECT_THROW(l.Insert(5, "x"), EListError);
}

TEST(StringList, IndexOfFoldsAsciiOnlyAndFindsTheFirst) {
  TStringList l;
  l.SetText("Host\nhost\n\xC4pfel\nX");
  EXPECT_EQ(l.IndexOf("HOST"), 0);
  // The byte C4 has to match exactly, while the ASCII letters after it are folded.
  EXPECT_EQ(l.IndexOf("\xC4PFEL"), 2);
  EXPECT_EQ(l.IndexOf("\xE4pfel"), -1);  // bytes above 127 are not letters here
  EXPECT_EQ(l.IndexOf("Hos"), -1);
}

TEST(StringList, NameValueAccess) {
  TStringList l;
  l.SetText("PATH=/a=b\nSECURE\nDomain=x\npath=second");
  EXPECT_EQ(l.IndexOfName("path"), 0);
  EXPECT_EQ(l.Values("Path"), "/a=b");  // the value runs past further '='
  EXPECT_EQ(l.Values("SECURE"), "");    // a line without '=' has no name to match
  EXPECT_EQ(l.IndexOfName("SECURE"), -1);
  EXPECT_EQ(l.Names(2), "Domain");
  EXPECT_EQ(l.ValueFromIndex(1), "");
  // Setting a value rewrites the first line of that name, taking over the caller's spelling, or
  // appends a new line. An empty value removes the first match: "PATH=/a=b" goes and "path=second"
  // stays.
  l.SetValues("domain", "y");
  l.SetValues("new", "v");
  l.SetValues("PATH", "");
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"SECURE", "domain=y", "path=second", "new=v"}));
}

TEST(StringList, AssignAndAddStringsCopyLinesWithObjects) {
  TObject o;
  TStringList a, b;
  a.AddObject("x", &o);
  a.Add("y");
  b.Add("old");
  b.Assign(a);
  EXPECT_EQ(Lines(b), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(b.Objects(0), &o);
  // The source grows while it is being read, so the copy must stop at the count it had at the
  // start.
  b.AddStrings(b);  // adding a list to itself doubles it
  EXPECT_EQ(Lines(b), (std::vector<std::string>{"x", "y", "x", "y"}));
  EXPECT_EQ(b.Objects(2), &o);
}
