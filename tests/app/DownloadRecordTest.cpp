/*
 * Tests the record that lets a partial download continue in a later run. DecideAnswer compares a
 * record with the server's answer and chooses between appending, starting over and failing;
 * AddStored keeps the stored byte ranges joined and in order; RecordText and ReadRecordText carry
 * the record to text and back. Since that text leaves out the password, WithPasswordOf and
 * SameDocumentURL work with the URL given to the next run. Two helpers build the answers and
 * records, with validators that differ by default.
 */
#include "app/DownloadRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brondle;

namespace {

// AComplete is -1 where the answer does not say the whole length. The default validator differs
// from the "v1" of StoredRecord, so a row that expects Append after a resume has to pass "v1" or
// an empty one.
TDocumentAnswer AnswerOf(int32_t ACode, int64_t ALength, int64_t AComplete, const std::string& AValidator = "\"v2\"") {
  TDocumentAnswer answer;
  answer.StatusCode = ACode;
  answer.Length = ALength;
  answer.CompleteLength = AComplete;
  answer.Validator = AValidator;
  answer.URL = "http://h/final";
  return answer;
}

// Describes a document of ALength bytes, or -1 if not known, whose first AStored bytes are already
// stored.
TDownloadRecord StoredRecord(int64_t ALength, int64_t AStored) {
  TDownloadRecord record;
  record.URL = "http://h/doc";
  record.SourceURL = "http://h/final";
  record.Validator = "\"v1\"";
  record.Length = ALength;
  record.AddStored(0, AStored);
  return record;
}

}  // namespace

TEST(DownloadDecision, AnAnswerAppendsStartsOverOrFails) {
  using A = TAnswerAction;
  struct Case {
    const char* Name;
    TDownloadRecord Record;
    // -1 means that no range was asked for, while 0 is a real range request from the first byte. A
    // 206 therefore starts over in the first case and appends in the second.
    int64_t AskedFrom;
    TDocumentAnswer Answer;
    TAnswerDecision Want;
  };
  // The row expecting this text differs in its validator too, so it also fixes the order of the
  // checks: the length is reported before the version.
  const std::string otherLength = "The partial answer belongs to a document of another length.";
  // For a 206 the length is that of the part: 1000 bytes asked from 1000 complete a document of
  // 2000. An empty validator or an unstated whole length does not count as a difference, but a
  // validator that is present and differs does.
  const Case cases[] = {
      {"a first answer", TDownloadRecord{}, -1, AnswerOf(200, 2000, -1), {A::StartOver, {}}},
      {"the rest of the same length",
       StoredRecord(2000, 1000),
       1000,
       AnswerOf(206, 1000, 2000, "\"v1\""),
       {A::Append, {}}},
      {"the rest without a validator of its own",
       StoredRecord(2000, 1000),
       1000,
       AnswerOf(206, 1000, 2000, ""),
       {A::Append, {}}},
      {"a part of another version",
       StoredRecord(2000, 1000),
       1000,
       AnswerOf(206, 1000, 2000, "\"v2\""),
       {A::Fail, "The partial answer belongs to another version of the document."}},
      {"the rest of a document whose length was not known",
       StoredRecord(-1, 1000),
       1000,
       AnswerOf(206, 1000, 2000, ""),
       {A::Append, {}}},
      {"the rest with its whole length not said",
       StoredRecord(2000, 1000),
       1000,
       AnswerOf(206, 1000, -1, ""),
       {A::Append, {}}},
      {"a part of another length", StoredRecord(2000, 1000), 1000, AnswerOf(206, 2000, 3000), {A::Fail, otherLength}},
      {"the whole document instead of the rest",
       StoredRecord(2000, 1000),
       1000,
       AnswerOf(200, 1500, -1),
       {A::StartOver, {}}},
      {"another 2xx instead of the rest", StoredRecord(2000, 1000), 1000, AnswerOf(203, 2000, -1), {A::StartOver, {}}},
      {"a part no range was asked for", StoredRecord(2000, 1000), -1, AnswerOf(206, 2000, 2000), {A::StartOver, {}}},
      {"a part from the first byte, asked for so",
       StoredRecord(2000, 10),
       0,
       AnswerOf(206, 2000, 2000, ""),
       {A::Append, {}}},
      {"an empty answer after a resume", StoredRecord(2000, 1000), 1000, AnswerOf(200, 0, -1), {A::StartOver, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DecideAnswer(c.Record, c.AskedFrom, c.Answer), c.Want);
  }
}

TEST(DownloadRecord, StoredRangesJoinWhereTheyTouchOrOverlap) {
  struct Case {
    const char* Name;
    std::vector<TByteRange> Added;
    std::vector<TByteRange> Want;
    int64_t FromStart;
  };
  // Ranges are half-open, so 0-10 and 10-20 touch without sharing a byte. In the last row 1-11
  // meets 2-4, 6-8 and 10-12, and the result runs from the lowest start to the highest end, 1-12.
  // FromStart is the end of a range beginning at 0, or 0 if there is none.
  const Case cases[] = {
      {"nothing", {}, {}, 0},
      {"one from the start", {{0, 10}}, {{0, 10}}, 10},
      {"an empty range adds nothing", {{5, 5}}, {}, 0},
      {"one later on", {{20, 30}}, {{20, 30}}, 0},
      {"two apart stay apart, in order", {{20, 30}, {0, 10}}, {{0, 10}, {20, 30}}, 10},
      {"touching ranges join", {{0, 10}, {10, 20}}, {{0, 20}}, 20},
      {"a range that fills the gap joins all three", {{0, 10}, {20, 30}, {10, 20}}, {{0, 30}}, 30},
      {"an overlap joins", {{5, 15}, {0, 8}}, {{0, 15}}, 15},
      {"a range inside another changes nothing", {{0, 30}, {5, 6}}, {{0, 30}}, 30},
      {"one over several", {{2, 4}, {6, 8}, {10, 12}, {1, 11}}, {{1, 12}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDownloadRecord record;
    for (const TByteRange& range : c.Added) record.AddStored(range.From, range.To);
    EXPECT_EQ(record.Stored, c.Want);
    EXPECT_EQ(record.StoredFromStart(), c.FromStart);
  }
}

TEST(DownloadRecord, ANewDocumentForgetsTheStoredBytesAndTakesTheAnswersValidator) {
  TDownloadRecord record = StoredRecord(2000, 1000);
  record.AddStored(1500, 1600);
  // 1000 bytes from the start plus the 100 of 1500-1600; the gap between them is not counted.
  EXPECT_EQ(record.StoredBytes(), 1100);
  EXPECT_TRUE(record.CanResume());
  record.BeginDocument(AnswerOf(200, 1500, -1, ""));
  // The URL first asked for stays, while the source is the URL that gave the answer.
  EXPECT_EQ(record.URL, "http://h/doc");
  EXPECT_EQ(record.SourceURL, "http://h/final");
  EXPECT_EQ(record.Length, 1500);
  EXPECT_TRUE(record.Stored.empty());
  EXPECT_FALSE(record.CanResume());
}

TEST(DownloadRecordText, IsReadBackAsWritten) {
  TDownloadRecord record = StoredRecord(40000, 1000);
  record.AddStored(5000, 7000);
  const std::string text = RecordText(record);
  // The text is compared literally because records already on disk depend on it: a change of field
  // order or spelling would make them unreadable.
  EXPECT_EQ(text,
            "tovlin partial download record 1\nurl http://h/doc\nsource http://h/final\nvalidator \"v1\"\n"
            "length 40000\nstored 0 1000\nstored 5000 7000\nend\n");
  TDownloadRecord read;
  ASSERT_EQ(ReadRecordText(text, read), TRecordRead::Read);
  EXPECT_EQ(read, record);
  TDownloadRecord empty;
  empty.Length = -1;
  // read still holds the first record here, so its URLs, length and ranges must be replaced, not
  // added to.
  ASSERT_EQ(ReadRecordText(RecordText(empty), read), TRecordRead::Read);
  EXPECT_EQ(read, empty);
  // The name a directory target chose makes it version 2, its name after the length.
  record.Name = "report v2.pdf";
  const std::string named = RecordText(record);
  EXPECT_EQ(named,
            "tovlin partial download record 2\nurl http://h/doc\nsource http://h/final\nvalidator \"v1\"\n"
            "length 40000\nname report v2.pdf\nstored 0 1000\nstored 5000 7000\nend\n");
  ASSERT_EQ(ReadRecordText(named, read), TRecordRead::Read);
  EXPECT_EQ(read, record);
}

TEST(DownloadRecordText, AnythingButAWholeSoundRecordIsRefused) {
  using R = TRecordRead;
  // The length of 100 is what the range rows are measured against: a range ending at 101 is
  // refused.
  const std::string head = "tovlin partial download record 1\nurl u\nsource s\nvalidator \"v\"\nlength 100\n";
  const std::string named = "tovlin partial download record 2\nurl u\nsource s\nvalidator \"v\"\nlength 100\n";
  struct Case {
    const char* Name;
    std::string Text;
    TRecordRead Want;
  };
  // The first line separates the two refusals. Without a complete mark line the text is NotOurs;
  // once the mark is there, an unknown version or a defect further on makes it Unreadable.
  // Touching ranges are refused although their numbers are valid, because AddStored would have
  // joined them and so a written record does not contain them.
  const Case cases[] = {
      {"sound", head + "stored 0 10\nend\n", R::Read},
      {"empty", "", R::NotOurs},
      {"another file", "hello\n", R::NotOurs},
      {"the mark without its line end", "tovlin partial download record 1", R::NotOurs},
      {"another version", "tovlin partial download record 3\nwhatever\n", R::Unreadable},
      {"version 2 with its name", named + "name doc.bin\nstored 0 10\nend\n", R::Read},
      {"version 2 without a name", named + "stored 0 10\nend\n", R::Unreadable},
      {"version 2 with an empty name", named + "name \nend\n", R::Unreadable},
      {"version 2 with a path for a name", named + "name ../doc.bin\nend\n", R::Unreadable},
      {"version 2 with a Windows path for a name", named + "name a\\b\nend\n", R::Unreadable},
      {"version 2 naming the directory", named + "name ..\nend\n", R::Unreadable},
      {"version 1 with a name", head + "name doc.bin\nend\n", R::Unreadable},
      {"cut before its end line", head + "stored 0 10\n", R::Unreadable},
      {"cut inside a line", head + "stored 0 1", R::Unreadable},
      {"bytes after its end", head + "end\nmore\n", R::Unreadable},
      {"a field missing", "tovlin partial download record 1\nurl u\nvalidator v\nlength 1\nend\n", R::Unreadable},
      {"a CR in a value", "tovlin partial download record 1\nurl u\r\nsource s\nvalidator v\nlength 1\nend\n",
       R::Unreadable},
      {"a length that is no number", "tovlin partial download record 1\nurl u\nsource s\nvalidator v\nlength x\nend\n",
       R::Unreadable},
      {"a length below -1", "tovlin partial download record 1\nurl u\nsource s\nvalidator v\nlength -2\nend\n",
       R::Unreadable},
      {"a signed count", head + "stored +0 10\nend\n", R::Unreadable},
      {"an empty range", head + "stored 10 10\nend\n", R::Unreadable},
      {"a range past the length", head + "stored 0 101\nend\n", R::Unreadable},
      {"ranges out of order", head + "stored 50 60\nstored 0 10\nend\n", R::Unreadable},
      {"ranges that touch", head + "stored 0 10\nstored 10 20\nend\n", R::Unreadable},
      {"a range without its end", head + "stored 10\nend\n", R::Unreadable},
      {"a count too large", head + "stored 0 99999999999999999999\nend\n", R::Unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDownloadRecord read;
    // A marker to show that a refused text leaves the caller's record alone, even when its first
    // fields could be read.
    read.URL = "untouched";
    EXPECT_EQ(ReadRecordText(c.Text, read), c.Want);
    if (c.Want != R::Read) {
      EXPECT_EQ(read.URL, "untouched");
    }
  }
}

// The record on the disk holds no password; the next run puts back the one of the URL it is
// given, but only where the same user is asked at the same origin.
TEST(DownloadRecordText, KeepsNoPasswordAndTheNextRunPutsItBackOnlyWhereItBelongs) {
  TDownloadRecord record = StoredRecord(40000, 1000);
  record.URL = "http://u:s%40cret@h/doc";
  record.SourceURL = "http://u:s%40cret@h/final";
  const std::string text = RecordText(record);
  // Searches for the tail of the password, which is the same whether the "%40" before it was kept
  // or decoded.
  EXPECT_EQ(text.find("cret"), std::string::npos) << text;
  EXPECT_NE(text.find("url http://u@h/doc\nsource http://u@h/final\n"), std::string::npos) << text;

  struct Case {
    const char* stored;
    const char* given;
    const char* want;
  };
  // Scheme and host match in either letter case, and a default port matches a missing one: "h:80"
  // is the same http origin as "H". The result is the stored URL with the password added, not the
  // given URL; an explicit :80 is gone from it, while :443 stays.
  const Case cases[] = {
      {"http://u@h/doc", "http://u:pw@h/doc", "http://u:pw@h/doc"},
      {"http://u@h/final", "http://u:pw@h/doc", "http://u:pw@h/final"},
      {"http://u@h:80/final", "HTTP://u:pw@H/doc", "http://u:pw@h/final"},
      {"https://u@h:443/final?q=1", "https://u:pw@h/doc", "https://u:pw@h:443/final?q=1"},
      // Another origin or another user never gets the password.
      {"http://u@other/final", "http://u:pw@h/doc", "http://u@other/final"},
      {"https://u@h/final", "http://u:pw@h/doc", "https://u@h/final"},
      {"http://u@h:8080/final", "http://u:pw@h/doc", "http://u@h:8080/final"},
      {"http://v@h/final", "http://u:pw@h/doc", "http://v@h/final"},
      {"http://h/final", "http://u:pw@h/doc", "http://h/final"},
      // Nothing to put back.
      {"http://u@h/final", "http://u@h/doc", "http://u@h/final"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.given);
    EXPECT_EQ(WithPasswordOf(c.stored, c.given), c.want);
  }
  // The password is left out of the comparison because a stored URL has none; a different user or
  // path still makes it another document.
  EXPECT_TRUE(SameDocumentURL("http://u@h/doc", "http://u:pw@h/doc"));
  EXPECT_FALSE(SameDocumentURL("http://u@h/doc", "http://v:pw@h/doc"));
  EXPECT_FALSE(SameDocumentURL("http://u@h/doc", "http://u:pw@h/doc2"));
}
