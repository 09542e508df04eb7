#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/Errors.h"

using namespace brondle;

// serial is the day count from 1899-12-30, so 1970-01-01 is 25569 and the day before day 0 is -1.
// dow runs from 1 for Sunday to 7 for Saturday: 1994-11-06, a Sunday, has 1.
struct KnownDate {
  int y, m, d;
  double serial;
  int dow;
};

TEST(DateTime, KnownDatesEncodeDecodeAndNameTheirWeekday) {
  const KnownDate cases[] = {
      {1899, 12, 30, 0, 7},    {1900, 1, 1, 2, 2},         {2000, 1, 1, 36526, 7},
      {1994, 11, 6, 34644, 1}, {1970, 1, 1, 25569, 5},     {1899, 12, 29, -1, 6},
      {1, 1, 1, -693593, 2},   {9999, 12, 31, 2958465, 6}, {2024, 2, 29, 45351, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
    EXPECT_EQ(DayOfWeek(c.serial), c.dow);
  }
}

TEST(DateTime, EveryDayOfFourHundredYearsRoundTrips) {
  // These 400 years include the century years 1800, 1900 and 2100, which have no leap day, and
  // 2000, which has one. They also cross day 0, so both signs are walked.
  for (double serial = EncodeDate(1800, 1, 1); serial < EncodeDate(2200, 1, 1); serial += 1) {
    int y, m, d;
    DecodeDate(ComposeDateTime(serial, 0.5), y, m, d);  // noon, on either side of day 0
    ASSERT_EQ(EncodeDate(y, m, d), serial);
  }
}

TEST(DateTime, InvalidPartsAreRefused) {
  TDateTime v;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeDate(2000, 13, 1, v));
  EXPECT_THROW(EncodeDate(2000, 4, 31), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  int y, m, d;
  EXPECT_THROW(DecodeDate(std::numeric_limits<double>::quiet_NaN(), y, m, d), EConvertError);
  // The last date in the table above, 9999-12-31, is day 2958465; 1e9 lies far beyond it and must
  // be refused rather than wrapped.
  EXPECT_THROW(DayOfWeek(1e9), EConvertError);
}

TEST(DateTime, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2001, 4), 30);
  EXPECT_EQ(DaysInMonth(2001, 12), 31);
  // A month outside 1 to 12 gives 0 here, not an exception.
  EXPECT_EQ(DaysInMonth(2001, 13), 0);
}

TEST(DateTime, TimeOfDayRoundsToTheMillisecondAndCarriesIntoTheNextDay) {
  int h, mi, s, ms;
  const TDateTime t = EncodeTime(8, 49, 37, 123);
  DecodeTime(EncodeDate(1994, 11, 6) + t, h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{h, mi, s, ms}), (std::vector<int>{8, 49, 37, 123}));

  int y, m, d;
  // This is 0.4 ms before midnight. Rounded to milliseconds it is a full day of 86400000 ms, so
  // the carry has to reach the date as well, through day, month and year.
  const TDateTime almostMidnight = EncodeDate(1999, 12, 31) + 86399.9996 / 86400.0;
  DecodeDateTime(almostMidnight, y, m, d, h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h, mi, s, ms}), (std::vector<int>{2000, 1, 1, 0, 0, 0, 0}));
}

TEST(DateTime, DaysBefore1899CountTheTimeOfDayForward) {
  const TDateTime v = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
  // Day -1 with a quarter day gives -1.25, not -0.75: the sign belongs to the day, and the size of
  // the fraction is the time.
  EXPECT_EQ(v, -1.25);
  int y, m, d, h, mi, s, ms;
  DecodeDateTime(v, y, m, d, h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h}), (std::vector<int>{1899, 12, 29, 6}));
  // Arithmetic across day 0 follows the clock, not the raw numbers.
  EXPECT_EQ(IncSecond(-1.75, 6 * 3600), 0.0);  // 1899-12-29 18:00 + 6 h
  // One day after 1899-12-29 06:00 is 1899-12-30 06:00, or 0.25, although the raw numbers differ
  // by 1.5.
  EXPECT_EQ(IncSecond(v, 86400), 0.25);
  EXPECT_EQ(SecondsFromTo(v, 0.25), 86400);
  EXPECT_EQ(SecondsFromTo(0.25, v), -86400);
  EXPECT_EQ(SecondsFromTo(0, 1.5 / 86400), 1);  // truncated toward zero
  EXPECT_EQ(SecondsFromTo(1.5 / 86400, 0), -1);
}

TEST(DateTime, NowIsUtcShiftedByTheLocalOffset) {
  int offset = 0;
  ASSERT_TRUE(TryGetLocalUtcOffsetMinutes(offset));
  const TDateTime utc = NowUtc();
  const TDateTime local = Now();
  // The offset is in minutes, hence the factor 60. The five seconds allow for the two clock
  // readings being taken one after the other.
  EXPECT_NEAR(static_cast<double>(SecondsFromTo(utc, local)), offset * 60.0, 5.0);
  EXPECT_GT(utc, EncodeDate(2020, 1, 1));
}
