/*
 * Reads the real-time clock, breaks it into local or UTC fields and encodes these as TDateTime.
 */
#include <ctime>

#include "platform/DateTime.h"

namespace brondle {

namespace {

TDateTime FromTm(const std::tm& t, long AMSec) {
  // tm counts years from 1900 and months from 0. A leap second (60) is held at 59, since
  // EncodeTime would throw.
  return ComposeDateTime(EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
                         EncodeTime(t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, static_cast<int>(AMSec)));
}

}  // namespace

TDateTime Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  ::localtime_r(&ts.tv_sec, &t);
  return FromTm(t, ts.tv_nsec / 1000000);
}

TDateTime NowUtc() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  ::gmtime_r(&ts.tv_sec, &t);
  return FromTm(t, ts.tv_nsec / 1000000);
}

bool TryGetLocalUtcOffsetMinutes(int& AMinutes) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &t) == nullptr) return false;
  // tm_gmtoff is in seconds east of UTC and already includes daylight saving.
  AMinutes = static_cast<int>(t.tm_gmtoff / 60);
  return true;
}

}  // namespace brondle
