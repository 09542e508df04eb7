#include "message/IdHttpDate.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "message/IdProtocolText.h"
#include "platform/AsciiText.h"

namespace brondle {

namespace {

constexpr std::array<const char*, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Years below this two-digit limit belong to the 2000s, the rest of 0..99 to the 1900s.
constexpr unsigned kTwoDigitYearPivot = 80;
// The year a date is given when none can be read; also the marker of the asctime form.
constexpr int kYearUnread = 1900;
constexpr int kMinutesPerHour = 60;
constexpr int kMinZoneTextLength = 5;

int IndexOfName(const std::string& AText, const char* const* ANames, size_t ACount) {
  if (AText.size() != 3) return 0;
  for (size_t i = 0; i < ACount; ++i) {
    if (SameTextAscii(AText, ANames[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Year, month, day and the parts of the time are 16-bit quantities in the date
// arithmetic these texts were made for; a negative number wraps and is then impossible.
int Word(int AValue) { return static_cast<uint16_t>(AValue); }

void TrimLeftInPlace(std::string& S) { S.erase(0, S.size() - TrimLeftView(S, TIdTrimSet::Controls).size()); }

// Reads S as described at ParseHttpDate; false for an impossible date or time, with S
// left as it was at that moment.
bool ReadHttpDate(std::string& S, TDateTime& AResult) {
  if (DayNameIndex(S.substr(0, 3)) != 0) {
    // "Sun,06 Nov ..." is common enough to be worth reading.
    if (S.size() >= 4 && S[3] == ',' && (S.size() < 5 || S[4] != ' ')) S.insert(4, " ");
    TakeToken(S, " ");
    TrimLeftInPlace(S);
  }

  const size_t dash = FindText("-", S);
  const std::string delim = (dash >= 2 && dash < FindText(" ", S)) ? "-" : " ";

  int day = 0;
  int month = 0;
  auto readDay = [&] {
    day = DecimalOrHexInt32(TakeToken(S, delim), 1);
    TrimLeftInPlace(S);
  };
  auto readMonth = [&] {
    month = MonthNameIndex(TakeToken(S, delim));
    TrimLeftInPlace(S);
  };
  if (MonthNameIndex(TakeToken(S, delim, false)) > 0) {
    readMonth();
    readDay();
  } else {
    readDay();
    readMonth();
  }

  std::string yearText = TakeToken(S, " ");
  int year = DecimalOrHexInt32(yearText, kYearUnread);
  if (Word(year) == kYearUnread) {
    // asctime form: the time stands before the year.
    year = DecimalOrHexInt32(S, kYearUnread);
    S = yearText;
  }
  year = Word(year);
  if (year < static_cast<int>(kTwoDigitYearPivot)) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }
  TDateTime date = 0;
  if (!TryEncodeDate(Word(year), Word(month), Word(day), date)) return false;
  AResult = date;

  bool morning = false;
  bool afternoon = false;
  if (const size_t p = FindText("AM", S); p > 0) {
    S.resize(p - 1);
    morning = true;
  }
  if (const size_t p = FindText("PM", S); p > 0) {
    S.resize(p - 1);
    afternoon = true;
  }

  if (FindText(":", S) > 0) {
    std::string timeText = TakeToken(S, " ");
    int hour = DecimalOrHexInt32(TakeToken(timeText, ":"), 0);
    const int minute = DecimalOrHexInt32(TakeToken(timeText, ":"), 0);
    const int second = DecimalOrHexInt32(TakeToken(timeText, " "), 0);
    TrimLeftInPlace(S);
    if (morning) {
      if (hour == 12) hour = 0;
    } else if (afternoon && hour < 12) {
      hour += 12;
    }
    TDateTime time = 0;
    if (!TryEncodeTime(Word(hour), Word(minute), Word(second), 0, time)) return false;
    AResult = ComposeDateTime(date, time);
  }
  TrimLeftInPlace(S);
  return true;
}

}  // namespace
int DayNameIndex(const std::string& AText) { return IndexOfName(AText, kDayNames.data(), kDayNames.size()); }

int MonthNameIndex(const std::string& AText) { return IndexOfName(AText, kMonthNames.data(), kMonthNames.size()); }

TDateTime ParseHttpDate(std::string& S) {
  S = Trimmed(S, TIdTrimSet::Controls);
  if (S.empty()) return 0;
  TDateTime result = 0;
  return ReadHttpDate(S, result) ? result : 0;
}

TDateTime ZoneOffsetFromText(const std::string& AText) {
  const std::string zone = Trimmed(AText, TIdTrimSet::Controls).substr(0, kMinZoneTextLength);
  if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) return 0;
  int hours = 0;
  int minutes = 0;
  const std::optional<int32_t> hourValue = ReadDecimalOrHexInt32(zone.substr(1, 2));
  const std::optional<int32_t> minuteValue = ReadDecimalOrHexInt32(zone.size() > 3 ? zone.substr(3, 2) : std::string());
  if (!hourValue || !minuteValue) return 0;
  hours = *hourValue;
  minutes = *minuteValue;
  TDateTime offset = 0;
  if (!TryEncodeTime(Word(hours), Word(minutes), 0, 0, offset)) return 0;
  return zone[0] == '-' ? -offset : offset;
}

TDateTime CurrentUtcShift() {
  int minutes = 0;  // local time minus UTC, positive east of Greenwich
  if (!TryGetLocalUtcOffsetMinutes(minutes)) {
    EIdFailedToRetreiveTimeZoneInfo::ThrowNew("Failed attempting to retrieve time zone information.");
  }
  const int magnitude = minutes < 0 ? -minutes : minutes;
  const TDateTime shift = EncodeTime(magnitude / kMinutesPerHour, magnitude % kMinutesPerHour, 0, 0);
  return minutes < 0 ? -shift : shift;
}

TDateTime HttpDateToLocal(const std::string& AText) {
  if (AText.empty()) return 0;
  std::string rest = AText;
  const TDateTime written = ParseHttpDate(rest);
  const TDateTime zone = rest.size() >= static_cast<size_t>(kMinZoneTextLength) ? ZoneOffsetFromText(rest) : 0;
  return written - zone + CurrentUtcShift();
}

std::string FormatHttpDate(TDateTime AValue) {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(AValue, year, month, day, hour, minute, second, msec);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %.2d %s %.4d %.2d:%.2d:%.2d GMT",
                kDayNames[static_cast<size_t>(DayOfWeek(AValue) - 1)], day, kMonthNames[static_cast<size_t>(month - 1)],
                year, hour, minute, second);
  return buffer;
}

}  // namespace brondle
