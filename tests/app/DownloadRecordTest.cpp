#include "app/DownloadRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brondle;

namespace {

TDocumentAnswer AnswerOf(int32_t ACode, int64_t ALength, int64_t AComplete, const std::string& AValidator = "\"v2\"") {
  TDocumentAnswer answer;
  answer.StatusCode = ACode;
  answer.Length = ALength;
  answer.CompleteLength = AComplete;
  answer.Validator = AValidator;
  answer.URL = "http://h/final";
  return answer;
}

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
    int64_t AskedFrom;
    TDocumentAnswer Answer;
    TAnswerDecision Want;
  };
  const std::string otherLength = "The partial answer belongs to a document of another length.";
  const Case cases[] = {
      {"a first answer", TDownloadRecord{}, -1, AnswerOf(200, 2000, -1), {A::StartOver, {}}},
      {"the rest of the same length", StoredRecord(2000, 1000), 1000, AnswerOf(206, 1000, 2000), {A::Append, {}}},
      {"the rest of a document whose length was not known", StoredRecord(-1, 1000), 1000, AnswerOf(206, 1000, 2000),
       {A::Append, {}}},
      {"the rest with its whole length not said", StoredRecord(2000, 1000), 1000, AnswerOf(206, 1000, -1),
       {A::Append, {}}},
      {"a part of another length", StoredRecord(2000, 1000), 1000, AnswerOf(206, 2000, 3000), {A::Fail, otherLength}},
      {"the whole document instead of the rest", StoredRecord(2000, 1000), 1000, AnswerOf(200, 1500, -1),
       {A::StartOver, {}}},
      {"another 2xx instead of the rest", StoredRecord(2000, 1000), 1000, AnswerOf(203, 2000, -1), {A::StartOver, {}}},
      {"a part no range was asked for", StoredRecord(2000, 1000), -1, AnswerOf(206, 2000, 2000), {A::StartOver, {}}},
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
  EXPECT_EQ(record.StoredBytes(), 1100);
  EXPECT_TRUE(record.CanResume());
  record.BeginDocument(AnswerOf(200, 1500, -1, ""));
  EXPECT_EQ(record.URL, "http://h/doc");
  EXPECT_EQ(record.SourceURL, "http://h/final");
  EXPECT_EQ(record.Length, 1500);
  EXPECT_TRUE(record.Stored.empty());
  EXPECT_FALSE(record.CanResume());
}
