/*
 * Converts between calendar fields, TDateTime doubles and whole milliseconds. Encoding goes
 * through DaysFromCivil; decoding first rounds the double in DateTimeToMSecs, splits off the day
 * with FloorDiv and passes it to CivilFromDays. Before day 0 the fraction runs against the sign,
 * so adding to the double directly would go wrong there; increments, differences and weekdays
 * therefore work on the linear millisecond count.
 */
#include "platform/DateTime.h"

#include <cmath>

#include "platform/Errors.h"

namespace brondle {

namespace {

// Largest magnitude accepted by the decoders: a little beyond 9999-12-31.
constexpr double kMaxSerial = 2958466.0;

// Days from 1970-01-01 to the civil date (proleptic Gregorian), valid far beyond 1..9999.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps it out of the month formula.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
  // gives 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& AYear, int& AMonth, int& ADay) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out of doe first, so that dividing by 365 cannot land in the wrong year at
  // a year's end.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  AYear = static_cast<int>(yoe + era * 400 + (m <= 2));
  AMonth = m;
  ADay = d;
}

// Rounds toward negative infinity where C++ truncates: -1 ms belongs to day -1, not 0, and the
// remainder left to the callers is never negative.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

bool IsLeapYear(int AYear) { return (AYear % 4 == 0) && ((AYear % 100 != 0) || (AYear % 400 == 0)); }

int DaysInMonth(int AYear, int AMonth) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (AMonth < 1 || AMonth > 12) return 0;
  return (AMonth == 2 && IsLeapYear(AYear)) ? 29 : kDays[AMonth - 1];
}

// AResult is left untouched when the answer is false.
bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& AResult) {
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12) return false;
  if (ADay < 1 || ADay > DaysInMonth(AYear, AMonth)) return false;
  AResult = static_cast<double>(DaysFromCivil(AYear, AMonth, ADay) + UnixDateDelta);
  return true;
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  TDateTime result = 0;
  if (!TryEncodeDate(AYear, AMonth, ADay, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& AResult) {
  if (AHour < 0 || AHour > 23 || AMin < 0 || AMin > 59 || ASec < 0 || ASec > 59 || AMSec < 0 || AMSec > 999) {
    return false;
  }
  const int64_t ms = ((static_cast<int64_t>(AHour) * 60 + AMin) * 60 + ASec) * 1000 + AMSec;
  AResult = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec) {
  TDateTime result = 0;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, result)) throw EConvertError("Invalid argument to time encode");
  return result;
}

// The sign of ATime is ignored; day -1 with 0.25 gives -1.25, which is 06:00 on that day.
TDateTime ComposeDateTime(TDateTime ADate, TDateTime ATime) {
  return ADate < 0 ? ADate - std::fabs(ATime) : ADate + std::fabs(ATime);
}

int64_t DateTimeToMSecs(TDateTime AValue) {
  // This check must come before the conversions to integers, which are undefined for NaN or huge
  // values.
  if (!std::isfinite(AValue) || std::fabs(AValue) > kMaxSerial) throw EConvertError("Invalid date-time value");
  const double day = std::trunc(AValue);
  // The time always counts forward from its day: -1.25 gives -86400000 + 21600000 = -64800000.
  // Rounding may yield a full day, which the sum carries over.
  const int64_t timeMs = std::llround(std::fabs(AValue - day) * static_cast<double>(MSecsPerDay));
  return static_cast<int64_t>(day) * MSecsPerDay + timeMs;
}

TDateTime MSecsToDateTime(int64_t AMSecs) {
  // Flooring restores the day and a forward time: -64800000 splits into day -1 and 21600000 ms,
  // giving -1.25 again.
  const int64_t day = FloorDiv(AMSecs, MSecsPerDay);
  const double time = static_cast<double>(AMSecs - day * MSecsPerDay) / static_cast<double>(MSecsPerDay);
  return ComposeDateTime(static_cast<double>(day), time);
}

TDateTime IncMilliSecond(TDateTime AValue, int64_t AMSecs) { return MSecsToDateTime(DateTimeToMSecs(AValue) + AMSecs); }

TDateTime IncSecond(TDateTime AValue, int64_t ASecs) { return IncMilliSecond(AValue, ASecs * 1000); }

int64_t SecondsFromTo(TDateTime AFrom, TDateTime ATo) {
  return (DateTimeToMSecs(ATo) - DateTimeToMSecs(AFrom)) / 1000;  // C++ division truncates toward zero
}

void DecodeDateTime(TDateTime AValue, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMin, int& ASec,
                    int& AMSec) {
  const int64_t ms = DateTimeToMSecs(AValue);
  const int64_t day = FloorDiv(ms, MSecsPerDay);
  int64_t time = ms - day * MSecsPerDay;
  CivilFromDays(day - UnixDateDelta, AYear, AMonth, ADay);
  AMSec = static_cast<int>(time % 1000);
  time /= 1000;
  ASec = static_cast<int>(time % 60);
  time /= 60;
  AMin = static_cast<int>(time % 60);
  AHour = static_cast<int>(time / 60);
}

void DecodeDate(TDateTime AValue, int& AYear, int& AMonth, int& ADay) {
  int h, m, s, ms;
  DecodeDateTime(AValue, AYear, AMonth, ADay, h, m, s, ms);
}

void DecodeTime(TDateTime AValue, int& AHour, int& AMin, int& ASec, int& AMSec) {
  int y, mo, d;
  DecodeDateTime(AValue, y, mo, d, AHour, AMin, ASec, AMSec);
}

int DayOfWeek(TDateTime AValue) {
  // Adding 13 keeps the remainder positive for negative days: day 0 gives 7 (Saturday), day -1
  // gives 6 (Friday).
  const int64_t day = FloorDiv(DateTimeToMSecs(AValue), MSecsPerDay);
  // Day 0, 1899-12-30, was a Saturday.
  return static_cast<int>(((day % 7) + 13) % 7) + 1;
}

}  // namespace brondle
