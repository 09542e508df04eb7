/*
 * Checks the reading of HTTP dates into local time, the helpers for zones and names, and the
 * writing of the GMT form. A date is read as written, its zone offset is subtracted and the
 * machine's current shift from UTC is added. The expected values hold UTC and get the shift at run
 * time, so they do not depend on the machine's time zone.
 */
#include "message/IdHttpDate.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "core/IdException.h"

using namespace brondle;

namespace {

// One date-time unit is a day; a millisecond is far below anything the parser can produce.
constexpr double kSameInstant = 1.0 / (24 * 60 * 60 * 1000);

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
}

struct DateCase {
  const char* Text;
  TDateTime Written;  // the date as written, before the local shift is added
};

}  // namespace

TEST(HttpDateToLocal, ReadsEveryFormAndShiftsToLocalTime) {
  // An offset is taken off the written time: 08:49 at +0100 is 07:49 UTC, and at -0530 it is
  // 14:19. A shortened +01 counts as no offset. Two-digit years turn over at 80, so 79 is 2079 and
  // 80 is 1980, and an unreadable day becomes the 1st.
  const DateCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", At(1994, 11, 6, 8, 49, 37)},
      {"Sun,06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {"sun, 06 nov 1994 08:49:37 gmt", At(1994, 11, 6, 8, 49, 37)},
      {"06 Nov 1994 08:49:37 +0100", At(1994, 11, 6, 7, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37 -0530", At(1994, 11, 6, 14, 19, 37)},
      {"Sun, 06 Nov 1994 08:49:37 +01", At(1994, 11, 6, 8, 49, 37)},
      {"Nov 06 1994", At(1994, 11, 6)},
      {"Sun, 06 Nov 1994", At(1994, 11, 6)},
      {"Sun, 06 Nov 1994 08:49 GMT", At(1994, 11, 6, 8, 49, 0)},
      {"Sun, 06 Nov 79 08:49:37 GMT", At(2079, 11, 6, 8, 49, 37)},
      {"Sun, 06 Nov 80 08:49:37 GMT", At(1980, 11, 6, 8, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37 PM GMT", At(1994, 11, 6, 20, 49, 37)},
      {"Sun, 06 Nov 1994 12:10:00 AM", At(1994, 11, 6, 0, 10, 0)},
      {"Sun, 06 Nov 1994 12:10:00 PM", At(1994, 11, 6, 12, 10, 0)},
      {"Sun, xx Nov 1994", At(1994, 11, 1)},
      {"01 Jan 1900 00:00:00 GMT", At(1900, 1, 1)},
      {"6 November 1994", 0},
      {"Sun, 31 Feb 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 25:00:00 GMT", 0},
      {"garbage", 0},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The shift is read around the call so a zone change in between cannot go unnoticed.
    const TDateTime before = CurrentUtcShift();
    const TDateTime got = HttpDateToLocal(c.Text);
    EXPECT_EQ(before, CurrentUtcShift());
    // A refused text has 0 as its written date, so the result is the bare UTC shift; empty text,
    // tested below, gives exactly 0.
    EXPECT_NEAR(got, c.Written + before, kSameInstant);
  }
}

TEST(HttpDateToLocal, EmptyTextIsExactlyNoDate) { EXPECT_EQ(HttpDateToLocal(""), 0.0); }

TEST(ParseHttpDate, LeavesTheZoneUnread) {
  std::string text = "  Sun, 06 Nov 1994 08:49:37 +0100  ";
  EXPECT_NEAR(ParseHttpDate(text), At(1994, 11, 6, 8, 49, 37), kSameInstant);
  EXPECT_EQ(text, "+0100");
}

TEST(ZoneOffsetFromText, ReadsSignedHoursAndMinutesOnly) {
  // Day zero of TDateTime is 30 December 1899, so one o'clock on that day is the plain value of
  // one hour, 1/24.
  EXPECT_NEAR(ZoneOffsetFromText("+0100"), At(1899, 12, 30, 1, 0, 0), kSameInstant);
  EXPECT_NEAR(ZoneOffsetFromText(" -0530 "), -EncodeTime(5, 30, 0, 0), kSameInstant);
  for (const char* zero : {"GMT", "EST", "", "+2400", "+0060", "+01x0", "0100"}) {
    SCOPED_TRACE(zero);
    EXPECT_EQ(ZoneOffsetFromText(zero), 0.0);
  }
}

TEST(CurrentUtcShift, IsLocalTimeMinusUtcInWholeMinutes) {
  const TDateTime shift = CurrentUtcShift();
  const double minutes = shift * 24 * 60;
  // The half added before the cast rounds to the nearest minute; the cast alone would cut
  // -329.9999999 to -329.
  EXPECT_NEAR(minutes, static_cast<double>(static_cast<long long>(minutes + (minutes < 0 ? -0.5 : 0.5))), 1e-6);
  EXPECT_LE(std::abs(minutes), 15 * 60);
}

TEST(FormatHttpDate, WritesEnglishNamesUnderAnyLocale) {
  // A locale with other day names and another time separator must not leak in.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // The old name was copied first because a later setlocale may overwrite the buffer it returned.
  // Where the German locale is not installed, the call changes nothing and the check runs under
  // the old one.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  const TDateTime value = At(1994, 11, 6, 8, 49, 37);
  EXPECT_EQ(FormatHttpDate(value), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(At(2001, 2, 3, 23, 4, 5)), "Sat, 03 Feb 2001 23:04:05 GMT");
  std::setlocale(LC_ALL, saved.c_str());
  // Read back, the written value comes out shifted to local time.
  EXPECT_NEAR(HttpDateToLocal(FormatHttpDate(value)), value + CurrentUtcShift(), kSameInstant);
}

TEST(DayAndMonthNames, MatchOnlyThreeLetterFormsIgnoringCase) {
  // Both indexes count from 1, days from Sunday, and 0 means no match.
  EXPECT_EQ(DayNameIndex("Sun"), 1);
  EXPECT_EQ(DayNameIndex("sat"), 7);
  EXPECT_EQ(DayNameIndex("Sunday"), 0);
  EXPECT_EQ(MonthNameIndex("JAN"), 1);
  EXPECT_EQ(MonthNameIndex("dec"), 12);
  EXPECT_EQ(MonthNameIndex("November"), 0);
  EXPECT_EQ(MonthNameIndex(""), 0);
}
