#pragma once

#include <cstdint>

namespace brondle {

// Days since 1899-12-30 00:00; the fraction is the time of day. Before that day the value is
// the (negative) day number minus the time of day, so -1.25 is 1899-12-29 06:00: the integral
// part always names the day and the magnitude of the fraction the time.
using TDateTime = double;

constexpr int HoursPerDay = 24;
constexpr int MinsPerDay = HoursPerDay * 60;
constexpr int SecsPerDay = MinsPerDay * 60;
constexpr int64_t MSecsPerDay = static_cast<int64_t>(SecsPerDay) * 1000;
// Serial number of 1970-01-01.
constexpr int UnixDateDelta = 25569;

bool IsLeapYear(int AYear);
// Days in the month (28..31); 0 for a month outside 1..12.
int DaysInMonth(int AYear, int AMonth);

// Year 1..9999, month 1..12, day 1..DaysInMonth. EncodeDate throws EConvertError otherwise.
bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& AResult);
TDateTime EncodeDate(int AYear, int AMonth, int ADay);
// Hour 0..23, minute and second 0..59, millisecond 0..999. EncodeTime throws EConvertError otherwise.
bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& AResult);
TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec);
// Joins a date (EncodeDate) and a time of day (EncodeTime), also for days before 1899-12-30.
TDateTime ComposeDateTime(TDateTime ADate, TDateTime ATime);

// The value is first rounded to the nearest millisecond, so 23:59:59.9996 decodes as the next
// day at 00:00:00.000. Non-finite values and values beyond year 9999 throw EConvertError.
void DecodeDate(TDateTime AValue, int& AYear, int& AMonth, int& ADay);
void DecodeTime(TDateTime AValue, int& AHour, int& AMin, int& ASec, int& AMSec);
void DecodeDateTime(TDateTime AValue, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMin, int& ASec, int& AMSec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime AValue);

// The value as milliseconds on a straight time line (0 = 1899-12-30 00:00), and back.
// Arithmetic that must hold across 1899-12-30 goes through these.
int64_t DateTimeToMSecs(TDateTime AValue);
TDateTime MSecsToDateTime(int64_t AMSecs);
TDateTime IncMilliSecond(TDateTime AValue, int64_t AMSecs);
TDateTime IncSecond(TDateTime AValue, int64_t ASecs);
// Whole seconds from AFrom to ATo, truncated toward zero (negative when ATo is earlier).
int64_t SecondsFromTo(TDateTime AFrom, TDateTime ATo);

// The current local date and time, to the millisecond.
TDateTime Now();
// The current UTC date and time, to the millisecond.
TDateTime NowUtc();
// Local time minus UTC at this moment, in minutes (positive east of Greenwich). False when
// the system cannot tell.
bool TryGetLocalUtcOffsetMinutes(int& AMinutes);

}  // namespace brondle
