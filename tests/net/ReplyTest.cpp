/*
 * Checks the RFC reply class in both directions: a code and its text become wire lines, and wire
 * lines are parsed back into code and text. The remaining tests cover which codes are accepted,
 * how the end of a multi-line reply is recognised, and how a reply is raised, named, copied and
 * cleared. Line lists are compared as one string with a CR LF after each line.
 */
#include "net/IdReply.h"

#include <gtest/gtest.h>

#include <string>

#include "core/IdException.h"
#include "net/IdReplyRFC.h"

using namespace brondle;

namespace {

std::string Lines(const TStringList& l) { return l.Text(); }

TStringList ListOf(std::initializer_list<const char*> items) {
  TStringList l;
  for (const char* s : items) l.Add(s);
  return l;
}

struct FormatCase {
  const char* code;
  const char* text;  // lines separated by CR LF
  const char* want;
};
// A hyphen after the code announces more lines and a blank marks the last one. Without a code the
// text goes out bare, and a code without text gets no trailing blank.
const FormatCase kFormat[] = {
    {"250", "a\r\nb", "250-a\r\n250 b\r\n"},
    {"", "only", "only\r\n"},
    {"250", "", "250\r\n"},
    {"", "", ""},
};

TEST(ReplyRFC, FormatsCodeAndTextLines) {
  for (const auto& c : kFormat) {
    SCOPED_TRACE(std::string(c.code) + "/" + c.text);
    TIdReplyRFC r;
    r.SetReply(c.code, c.text);
    EXPECT_EQ(Lines(r.FormattedLines()), c.want);
  }
}

TEST(ReplyRFC, ParsesWireLines) {
  TIdReplyRFC r;
  r.ParseLines(ListOf({"220 ready"}));
  EXPECT_EQ(r.Code(), "220");
  EXPECT_EQ(r.NumericCode(), 220);
  EXPECT_EQ(Lines(r.Text()), "ready\r\n");

  // The second parse must replace the 220 reply, not add to it. The bare "250-" becomes an empty
  // middle line, hence the two CR LF in a row.
  r.ParseLines(ListOf({"250-first", "250-", "250 last"}));
  EXPECT_EQ(Lines(r.Text()), "first\r\n\r\nlast\r\n");

  r.ParseLines(TStringList());
  EXPECT_EQ(r.Code(), "");
  EXPECT_FALSE(r.HasContent());

  try {
    r.ParseLines(ListOf({"abc def"}));
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_STREQ(e.what(), "Reply Code is not valid: abc");
  }
}

TEST(ReplyRFC, AcceptsOnlyThreeDigitCodesOrBlanks) {
  struct {
    const char* code;
    bool valid;
  } const cases[] = {{"100", true}, {"999", true}, {"099", false}, {"1000", false},
                     {"", true},    {"   ", true}, {"2x0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TIdReplyRFC r;
    if (c.valid) {
      r.SetCode(c.code);
      EXPECT_EQ(r.Code(), c.code);  // stored unchanged
    } else {
      // A rejected code throws before anything is stored. "099" fails although it has three
      // digits, while "100" passes.
      EXPECT_THROW(r.SetCode(c.code), EIdException);
      EXPECT_EQ(r.Code(), "");
    }
  }
}

TEST(ReplyRFC, FinalLineHasABlankAsFourthCharacterOrIsShort) {
  TIdReplyRFC r;
  EXPECT_FALSE(r.IsFinalLine("250-more"));
  EXPECT_TRUE(r.IsFinalLine("250 done"));
  EXPECT_TRUE(r.IsFinalLine("25"));
  EXPECT_TRUE(r.IsFinalLine("250"));
}

TEST(ReplyRFC, RaisesItsCodeAndText) {
  TIdReplyRFC r;
  r.SetReply(550, "no\r\nway");
  try {
    r.RaiseReplyError();
    FAIL() << "no exception";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 550);
    // The message has no line end after "way", although Text() would add one.
    EXPECT_STREQ(e.what(), "no\r\nway");
  }
  EIdHTTPProtocolException http(404, "HTTP/1.1 404 Not Found", "body");
  EXPECT_EQ(http.ReplyErrorCode(), 404);
}

TEST(Reply, ContentDisplayNameAndCopies) {
  TIdReplyRFC r;
  EXPECT_FALSE(r.HasContent());
  r.SetReply(250, "");
  EXPECT_TRUE(r.HasContent());
  EXPECT_EQ(r.DisplayName(), "250");
  r.SetReply(250, "ok\r\nmore");
  // Only the first text line enters the name; with no text, the separating blank is dropped too.
  EXPECT_EQ(r.DisplayName(), "250 ok");

  TIdReplyRFC copy;
  copy.Assign(r);
  EXPECT_EQ(copy.Code(), "250");
  EXPECT_EQ(Lines(copy.Text()), "ok\r\nmore\r\n");

  r.ClearReply();
  EXPECT_EQ(r.Code(), "");
  EXPECT_EQ(r.Text().Count(), 0);
}

}  // namespace
