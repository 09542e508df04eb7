#include "app/PartPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

using namespace brondle;

namespace {

using TSpans = std::vector<TByteRange>;

TIdHeaderList Lines(std::initializer_list<const char*> ALines) {
  TIdHeaderList lines;
  for (const char* line : ALines) lines.Add(line);
  return lines;
}

// Stores ACount bytes of the part as a connection would: claim, write, count.
int64_t Store(TPartPlan& APlan, int APart, int64_t ACount, bool AOpenEnded = false) {
  const int64_t n = APlan.Claim(APart, ACount, AOpenEnded);
  APlan.Stored(APart, n);
  return n;
}

}  // namespace

TEST(PartsAllowed, NeedLengthStrongValidatorAndByteRanges) {
  struct Case {
    const char* Name;
    std::initializer_list<const char*> Lines;
    int64_t Length;
    const char* Validator;
    bool Want;
  };
  const Case cases[] = {
      {"all three", {"Accept-Ranges: bytes"}, 1000, "\"v1\"", true},
      {"unit in any case", {"Accept-Ranges: Bytes"}, 1000, "\"v1\"", true},
      {"unit in a list", {"Accept-Ranges: pages, bytes"}, 1000, "\"v1\"", true},
      {"unit on a second line", {"Accept-Ranges: pages", "Accept-Ranges: bytes"}, 1000, "\"v1\"", true},
      {"unit with blanks", {"Accept-Ranges:  bytes \t"}, 1000, "\"v1\"", true},
      {"none", {"Accept-Ranges: none"}, 1000, "\"v1\"", false},
      {"no Accept-Ranges", {}, 1000, "\"v1\"", false},
      {"another unit", {"Accept-Ranges: bytesx"}, 1000, "\"v1\"", false},
      {"unit inside a token", {"Accept-Ranges: by tes"}, 1000, "\"v1\"", false},
      {"no validator", {"Accept-Ranges: bytes"}, 1000, "", false},
      {"no length", {"Accept-Ranges: bytes"}, -1, "\"v1\"", false},
      {"empty document", {"Accept-Ranges: bytes"}, 0, "\"v1\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(PartsAllowed(c.Length, c.Validator, AcceptsByteRanges(Lines(c.Lines))), c.Want);
  }
}

TEST(TPartPlan, WhatIsMissingIsWhatTheStoredRangesLeaveOut) {
  struct Case {
    TSpans Stored;
    int64_t Length;
    TSpans Want;
  };
  const Case cases[] = {
      {{}, 100, {{0, 100}}},
      {{{0, 100}}, 100, {}},
      {{{0, 40}}, 100, {{40, 100}}},
      {{{0, 10}, {50, 60}}, 100, {{10, 50}, {60, 100}}},
      {{{20, 30}, {90, 100}}, 100, {{0, 20}, {30, 90}}},
      {{{0, 10}, {80, 150}}, 100, {{10, 80}}},  // a range past the end counts to the end
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MissingRanges(c.Stored, c.Length), c.Want);
  }
}

TEST(TPartPlan, SplitsWhatIsMissingIntoEqualPartsInsideEachSpan) {
  struct Case {
    const char* Name;
    TSpans Missing;
    int Connections;
    int64_t Smallest;
    TSpans Want;
  };
  const Case cases[] = {
      {"four of a whole", {{0, 1000}}, 4, 1, {{0, 250}, {250, 500}, {500, 750}, {750, 1000}}},
      {"an uneven length", {{0, 1003}}, 4, 1, {{0, 250}, {250, 501}, {501, 752}, {752, 1003}}},
      {"one connection: as it is", {{0, 1000}}, 1, 1, {{0, 1000}}},
      {"no part below the smallest", {{0, 1000}}, 8, 300, {{0, 400}, {400, 700}, {700, 1000}}},
      {"too small to split", {{0, 500}}, 4, 300, {{0, 500}}},
      {"gaps are not fetched", {{0, 100}, {600, 1000}}, 2, 1, {{0, 100}, {600, 750}, {750, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPartPlan plan(c.Missing, c.Smallest);
    plan.Split(c.Connections);
    EXPECT_EQ(plan.Parts(), c.Want);
    // Connections take them front first.
    for (const TByteRange& want : c.Want) {
      const int part = plan.Take();
      ASSERT_NE(part, TPartPlan::kNone);
      EXPECT_EQ(plan.Next(part), want.From);
    }
  }
}

TEST(TPartPlan, AConnectionThatRunsDryTakesHalfOfTheLargestOpenPart) {
  TPartPlan plan({{0, 1000}}, 10);
  plan.Split(2);
  const int front = plan.TakeAt(0);
  const int back = plan.Take();
  ASSERT_NE(front, TPartPlan::kNone);
  ASSERT_NE(back, TPartPlan::kNone);
  EXPECT_EQ(Store(plan, back, 500), 500);
  EXPECT_TRUE(plan.Done(back));
  EXPECT_EQ(Store(plan, front, 100), 100);  // the slow one has stored [0, 100)
  const int taken = plan.Take();
  ASSERT_NE(taken, TPartPlan::kNone);
  EXPECT_EQ(plan.Next(taken), 300);
  EXPECT_EQ(plan.End(taken), 500);
  EXPECT_EQ(plan.End(front), 300);  // the slow one keeps the front half of what it had left
  // The largest by what is left to claim: [300, 500) now, not the front.
  EXPECT_EQ(plan.Claim(front, 150), 150);
  const int again = plan.Take();
  ASSERT_NE(again, TPartPlan::kNone);
  EXPECT_EQ(plan.Next(again), 400);
  EXPECT_EQ(plan.End(taken), 400);
  plan.Stored(front, 150);
  EXPECT_EQ(plan.Missing(), (TSpans{{250, 500}}));
}

TEST(TPartPlan, ASplitLeavesTheOwnersClaimedBytesAndNoPartBelowTheSmallest) {
  TPartPlan plan({{0, 1000}}, 100);
  const int owner = plan.TakeAt(0);
  EXPECT_EQ(plan.Claim(owner, 600), 600);  // a write in flight
  const int taken = plan.Take();
  ASSERT_NE(taken, TPartPlan::kNone);
  EXPECT_EQ(plan.Next(taken), 800);
  EXPECT_EQ(plan.End(owner), 800);
  plan.Stored(owner, 600);
  EXPECT_EQ(Store(plan, owner, 10), 10);
  EXPECT_EQ(Store(plan, taken, 10), 10);
  // 190 bytes left to claim in either part: less than two smallest parts.
  EXPECT_EQ(plan.Take(), TPartPlan::kNone);
  EXPECT_EQ(plan.Missing(), (TSpans{{610, 800}, {810, 1000}}));
}

TEST(TPartPlan, AWriteNeverPassesTheEndOfItsPart) {
  TPartPlan plan({{0, 100}, {200, 300}}, 1);
  const int first = plan.TakeAt(0);
  EXPECT_EQ(plan.Claim(first, 1000), 100);
  EXPECT_EQ(plan.Claim(first, 1), 0);
  plan.Stored(first, 100);
  EXPECT_TRUE(plan.Done(first));
  EXPECT_FALSE(plan.Complete());
  EXPECT_EQ(plan.Missing(), (TSpans{{200, 300}}));
}

TEST(TPartPlan, AnOpenEndedAnswerRunsOnIntoTheUnownedPartBehindIt) {
  TPartPlan plan({{0, 300}}, 1);
  plan.Split(3);
  const int front = plan.TakeAt(0);
  const int last = plan.Take();
  ASSERT_EQ(plan.Next(last), 100);  // [100, 200) is owned now; [200, 300) is not
  EXPECT_EQ(Store(plan, front, 100, true), 100);
  // The part behind belongs to another connection that has claimed a byte of it: the front
  // stops at its end.
  EXPECT_EQ(plan.Claim(last, 1), 1);
  EXPECT_EQ(Store(plan, front, 50, true), 0);
  plan.Stored(last, 1);
  // A range with an end does not run on, even into a part that no one owns.
  EXPECT_EQ(Store(plan, last, 99, false), 99);
  EXPECT_EQ(Store(plan, last, 50, false), 0);
  EXPECT_EQ(Store(plan, last, 50, true), 50);
  EXPECT_EQ(Store(plan, last, 100, true), 50);
  EXPECT_TRUE(plan.Complete());
  EXPECT_EQ(plan.Take(), TPartPlan::kNone);
}

TEST(TPartPlan, AnOpenEndedAnswerTakesOverAPartWhoseOwnerHasNotStarted) {
  TPartPlan plan({{0, 300}}, 1);
  plan.Split(3);
  const int front = plan.TakeAt(0);
  const int second = plan.Take();  // [100, 200), still connecting
  ASSERT_EQ(plan.Next(second), 100);
  EXPECT_EQ(Store(plan, front, 150, true), 150);
  EXPECT_TRUE(plan.Done(second));  // its owner finds nothing left and takes another
  EXPECT_EQ(plan.Claim(second, 10), 0);
  EXPECT_EQ(plan.Missing(), (TSpans{{150, 300}}));
}

TEST(TPartPlan, AReleasedPartIsTakenAgainFromWhereItStopped) {
  TPartPlan plan({{0, 1000}}, 1);
  plan.Split(2);
  const int front = plan.TakeAt(0);
  const int back = plan.Take();
  EXPECT_EQ(Store(plan, back, 200), 200);
  EXPECT_EQ(plan.Claim(back, 100), 100);  // a write in flight when the connection broke
  plan.Release(back);
  EXPECT_EQ(plan.TakeAt(700), back);
  EXPECT_EQ(plan.Next(back), 700);
  EXPECT_EQ(plan.Missing(), (TSpans{{0, 500}, {700, 1000}}));
  EXPECT_EQ(plan.Parts(), (TSpans{{0, 500}, {700, 1000}}));
  EXPECT_EQ(plan.Claim(front, 1000), 500);
}
