/*
 * Takes the system's local or UTC calendar fields and encodes them as TDateTime; the UTC offset
 * comes from the time zone settings.
 */
#include <windows.h>

#include "platform/DateTime.h"

namespace brondle {

namespace {

TDateTime FromSystemTime(const SYSTEMTIME& t) {
  return ComposeDateTime(EncodeDate(t.wYear, t.wMonth, t.wDay),
                         EncodeTime(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds));
}

}  // namespace

TDateTime Now() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return FromSystemTime(t);
}

TDateTime NowUtc() {
  SYSTEMTIME t{};
  GetSystemTime(&t);
  return FromSystemTime(t);
}

bool TryGetLocalUtcOffsetMinutes(int& AMinutes) {
  TIME_ZONE_INFORMATION zone{};
  // The bias counts minutes the other way round: UTC = local time + bias.
  LONG bias;
  // The extra bias depends on the season now in force: Bias -60 with DaylightBias -60 makes -120,
  // answered as +120 minutes.
  switch (GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_UNKNOWN: bias = zone.Bias; break;
    case TIME_ZONE_ID_STANDARD: bias = zone.Bias + zone.StandardBias; break;
    case TIME_ZONE_ID_DAYLIGHT: bias = zone.Bias + zone.DaylightBias; break;
    default: return false;
  }
  AMinutes = static_cast<int>(-bias);
  return true;
}

}  // namespace brondle
