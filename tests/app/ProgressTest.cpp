#include "app/Progress.h"

#include <gtest/gtest.h>

#include <string>

#include "support/LineEnd.h"

using namespace brondle;
using brondle::test::kEol;

TEST(ProgressText, CountsRatesAndTimes) {
  const struct {
    int64_t done, total;
    double rate, left;
    const char* want;
  } cases[] = {
      {0, 0, -1, -1, "0 B"},
      {1023, 0, 512, -1, "1023 B, 512 B/s"},
      {1536, 10240, 1024, 8.5, "1,5 KiB von 10,0 KiB (15 %), 1,0 KiB/s, noch 0:09"},
      {1048575, 1048576, -1, -1, "1,0 MiB von 1,0 MiB (99 %)"},  // never 100 % before the end
      {1048576, 1048576, 3.5 * 1048576, -1, "1,0 MiB von 1,0 MiB (100 %), 3,5 MiB/s"},
      {5368709120, 0, -1, 3723, "5,0 GiB, noch 1:02:03"},
      {3, 2, -1, -1, "3 B von 2 B (100 %)"},  // a count past the announced total stays at 100 %
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatProgress(c.done, c.total, c.rate, c.left), c.want);
  }
}

TEST(ProgressLine, RedrawsAtMostFiveTimesASecondAndEndsTheLine) {
  double now = 100.0;
  std::string shown;
  TProgressLine line([&](std::string_view t) { shown += t; }, [&] { return now; });

  line.Update(5);  // before any begin: nothing
  line.Begin(4096);
  now += 0.1;
  line.Update(1024);  // too soon after the begin
  EXPECT_EQ(shown, "");
  now += 0.15;
  line.Update(2048);  // 2048 bytes in 0.25 s: 8 KiB/s, 2048 left: 0.25 s
  EXPECT_EQ(shown, "\r2,0 KiB von 4,0 KiB (50 %), 8,0 KiB/s, noch 0:00");
  shown.clear();
  now += 0.1;
  line.Update(3000);  // too soon after the last drawing
  EXPECT_EQ(shown, "");
  now += 0.25;
  line.Update(4096);
  // 4096 bytes in 0.6 s; blanks wipe the rest of the longer text before.
  EXPECT_EQ(shown, "\r4,0 KiB von 4,0 KiB (100 %), 6,7 KiB/s" + std::string(10, ' '));
  shown.clear();
  now += 0.1;
  line.End();  // the average over the whole body: 4096 bytes in 0.7 s
  EXPECT_EQ(shown, "\r4,0 KiB von 4,0 KiB (100 %), 5,7 KiB/s" + kEol);
  EXPECT_FALSE(line.IsOpen());
  shown.clear();
  line.End();
  line.Update(5000);
  EXPECT_EQ(shown, "") << "an ended line stays ended until the next begin";
}

TEST(ProgressLine, RateFollowsTheLastSecondsSoTheTimeLeftFollowsAChangeOfPace) {
  double now = 0;
  std::string last;
  TProgressLine line([&](std::string_view t) { last = t; }, [&] { return now; });
  line.Begin(101 * 1024 * 1024);
  int64_t done = 0;
  // Ten seconds at 1 MiB/s, then ten at 4 MiB/s: the rate shown is the new one.
  for (int step = 1; step <= 40; ++step) {
    now += 0.5;
    done += (step <= 20 ? 1 : 4) * 512 * 1024;
    line.Update(done);
  }
  EXPECT_NE(last.find(", 4,0 MiB/s, noch 0:13"), std::string::npos) << last;  // 51 MiB left
}

TEST(ProgressLine, AResumedBodyCountsOnFromWhatWasStored) {
  double now = 0;
  std::string shown;
  TProgressLine line([&](std::string_view t) { shown += t; }, [&] { return now; });
  line.Begin(4096, 3072);
  now += 0.5;
  line.Update(3584);  // 512 new bytes in 0.5 s: 1 KiB/s, not the stored ones as well
  EXPECT_EQ(shown, "\r3,5 KiB von 4,0 KiB (87 %), 1,0 KiB/s, noch 0:01");
  shown.clear();
  now += 0.5;
  line.End();
  EXPECT_EQ(shown, "\r3,5 KiB von 4,0 KiB (87 %), 512 B/s" + std::string(13, ' ') + kEol);
}
