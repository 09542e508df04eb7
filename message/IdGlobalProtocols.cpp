/*
 * Reads and writes the text forms protocol headers use: integers, dates, URI paths and host names.
 * The date readers consume their text from the front, so the order of steps matters: ParseHttpDate
 * takes date and time and leaves the rest, which HttpDateToLocal hands to ZoneOffsetFromText
 * before adding CurrentUtcShift. Numeric fields go through ReadInt32, which narrows ReadInt64, and
 * a default stands in for unreadable text. Nothing here keeps state between calls.
 */
#include "message/IdGlobalProtocols.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "platform/AsciiText.h"
#include "platform/CodePage.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

// The order counts: a name's index plus one is the number the lookups return, and FormatHttpDate
// indexes the same tables by number minus one.
constexpr std::array<const char*, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Years below this two-digit limit belong to the 2000s, the rest of 0..99 to the 1900s.
constexpr unsigned kTwoDigitYearPivot = 80;
// The year a date is given when none can be read; also the marker of the asctime form.
constexpr int kYearUnread = 1900;
constexpr int kMinutesPerHour = 60;
// A sign and four digits. It is both the least rest HttpDateToLocal tries as a zone and the length
// ZoneOffsetFromText cuts to.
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

// Reads S as described at ParseHttpDate; false for an impossible date or time, with S
// left as it was at that moment.
bool ReadHttpDate(std::string& S, TDateTime& AResult) {
  // Only three letters are compared, but the whole word up to the blank is dropped, so "Sunday,
  // 06-Nov-94" reads as well as "Sun, 06 Nov 1994".
  if (DayNameIndex(S.substr(0, 3)) != 0) {
    // "Sun,06 Nov ..." is common enough to be worth reading.
    if (S.size() >= 4 && S[3] == ',' && (S.size() < 5 || S[4] != ' ')) S.insert(4, " ");
    TakeToken(S, " ");
    S = TrimTextLeft(S);
  }

  // A dash separates the date parts only when it stands before the first blank: "06-Nov-94
  // 08:49:37" has it at 3 and the blank at 10. In "06 Nov 1994 08:49:37 -0500" the dash belongs to
  // the zone.
  const size_t dash = FindText("-", S);
  const std::string delim = (dash >= 2 && dash < FindText(" ", S)) ? "-" : " ";

  int day = 0;
  int month = 0;
  auto readDay = [&] {
    // An unreadable day counts as 1, whereas an unknown month gives 0 and makes the date
    // impossible.
    day = IntFromText(TakeToken(S, delim), 1);
    S = TrimTextLeft(S);
  };
  auto readMonth = [&] {
    month = MonthNameIndex(TakeToken(S, delim));
    S = TrimTextLeft(S);
  };
  // Looks at the next token without taking it, since the asctime form puts the month first: "Nov
  // 6 08:49:37 1994".
  if (MonthNameIndex(TakeToken(S, delim, false)) > 0) {
    readMonth();
    readDay();
  } else {
    readDay();
    readMonth();
  }

  std::string yearText = TakeToken(S, " ");
  int year = IntFromText(yearText, kYearUnread);
  if (Word(year) == kYearUnread) {
    // asctime form: the time stands before the year.
    year = IntFromText(S, kYearUnread);
    // The token taken as the year was the time, so it goes back to be read below; for "08:49:37
    // 1994" the year is 1994 and S becomes "08:49:37".
    S = yearText;
  }
  year = Word(year);
  // 79 becomes 2079, 80 becomes 1980, and 100 or more stays as written.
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
  // The markers must go before the time is split: the "37PM" of "8:49:37PM" is no number and would
  // read as 0 seconds.
  if (const size_t p = FindText("AM", S); p > 0) {
    S.resize(p - 1);
    morning = true;
  }
  if (const size_t p = FindText("PM", S); p > 0) {
    S.resize(p - 1);
    afternoon = true;
  }

  // Without a colon the result stays at midnight of the date, and S keeps its text for the zone.
  if (FindText(":", S) > 0) {
    std::string timeText = TakeToken(S, " ");
    int hour = IntFromText(TakeToken(timeText, ":"), 0);
    const int minute = IntFromText(TakeToken(timeText, ":"), 0);
    const int second = IntFromText(TakeToken(timeText, " "), 0);
    S = TrimTextLeft(S);
    // 12 AM is hour 0, 12 PM stays 12, and 1 PM becomes 13.
    if (morning) {
      if (hour == 12) hour = 0;
    } else if (afternoon && hour < 12) {
      hour += 12;
    }
    TDateTime time = 0;
    if (!TryEncodeTime(Word(hour), Word(minute), Word(second), 0, time)) return false;
    AResult = ComposeDateTime(date, time);
  }
  S = TrimTextLeft(S);
  return true;
}

}  // namespace

std::string TrimTextLeft(std::string_view AText) { return std::string(TrimLeftView(AText, TIdTrimSet::Controls)); }

std::string TrimTextRight(std::string_view AText) { return std::string(TrimRightView(AText, TIdTrimSet::Controls)); }

std::string TrimText(std::string_view AText) { return Trimmed(AText, TIdTrimSet::Controls); }

std::optional<int64_t> ReadInt64(std::string_view AText) {
  // Only leading blanks are skipped; a trailing one makes the text unreadable, so callers cut
  // their token first.
  const std::optional<TIdIntegerSyntax> parts = SplitIntegerText(TrimLeftView(AText, TIdTrimSet::SpaceAndTab));
  if (!parts) return std::nullopt;
  const std::optional<uint64_t> magnitude = ParseDigits(parts->Digits, parts->Base, parts->MagnitudeLimit());
  if (!magnitude) return std::nullopt;
  // Wraps the most negative value's magnitude onto itself, which is that value.
  return parts->Negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
}

std::optional<int32_t> ReadInt32(std::string_view AText) {
  const std::optional<int64_t> value = ReadInt64(AText);
  // "2147483648" fits 64 bits but is refused here rather than wrapped to a negative number.
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*value);
}

int DayNameIndex(const std::string& AText) {
  return IndexOfName(AText, kDayNames.data(), kDayNames.size());
}

int MonthNameIndex(const std::string& AText) {
  return IndexOfName(AText, kMonthNames.data(), kMonthNames.size());
}

TDateTime ParseHttpDate(std::string& S) {
  S = TrimText(S);
  if (S.empty()) return 0;
  TDateTime result = 0;
  return ReadHttpDate(S, result) ? result : 0;
}

TDateTime ZoneOffsetFromText(const std::string& AText) {
  const std::string zone = TrimText(AText).substr(0, kMinZoneTextLength);
  if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) return 0;
  int hours = 0;
  int minutes = 0;
  const std::optional<int32_t> hourValue = ReadInt32(zone.substr(1, 2));
  // "+05" leaves the minutes empty, which is unreadable, so the whole zone counts as 0.
  const std::optional<int32_t> minuteValue = ReadInt32(zone.size() > 3 ? zone.substr(3, 2) : std::string());
  if (!hourValue || !minuteValue) return 0;
  hours = *hourValue;
  minutes = *minuteValue;
  TDateTime offset = 0;
  if (!TryEncodeTime(Word(hours), Word(minutes), 0, 0, offset)) return 0;
  // The sign is applied last because the time encoder takes the magnitude: "-0530" is 5.5 hours,
  // then negated.
  return zone[0] == '-' ? -offset : offset;
}

TDateTime CurrentUtcShift() {
  int minutes = 0;  // local time minus UTC, positive east of Greenwich
  if (!TryGetLocalUtcOffsetMinutes(minutes)) {
    EIdFailedToRetreiveTimeZoneInfo::ThrowNew("Failed attempting to retrieve time zone information.");
  }
  // Splitting the magnitude keeps hours and minutes non-negative: -210 gives 3:30, and the sign
  // returns at the end.
  const int magnitude = minutes < 0 ? -minutes : minutes;
  const TDateTime shift = EncodeTime(magnitude / kMinutesPerHour, magnitude % kMinutesPerHour, 0, 0);
  return minutes < 0 ? -shift : shift;
}

TDateTime HttpDateToLocal(const std::string& AText) {
  if (AText.empty()) return 0;
  std::string rest = AText;
  const TDateTime written = ParseHttpDate(rest);
  const TDateTime zone =
      rest.size() >= static_cast<size_t>(kMinZoneTextLength) ? ZoneOffsetFromText(rest) : 0;
  // Subtracting the zone gives UTC: 08:49:37 with "-0500" is 13:49:37, and 14:49:37 where local
  // time is one hour ahead.
  return written - zone + CurrentUtcShift();
}

std::string FormatHttpDate(TDateTime AValue) {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(AValue, year, month, day, hour, minute, second, msec);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %.2d %s %.4d %.2d:%.2d:%.2d GMT",
                kDayNames[static_cast<size_t>(DayOfWeek(AValue) - 1)], day,
                kMonthNames[static_cast<size_t>(month - 1)], year, hour, minute, second);
  return buffer;
}

std::string MergeUriPath(const std::string& ABase, const std::string& ARelative, char ASeparator) {
  // A relative path that starts at the root replaces the base and is returned untouched, ".."
  // segments included.
  if (!ARelative.empty() && ARelative.front() == ASeparator) return ARelative;
  const bool keepTrail = ARelative.empty() || ARelative.back() == ASeparator;

  std::string work = ABase;
  // The base counts as a directory, so its last segment stays: "/a/b" with "../c" becomes
  // "/a/b/../c" and resolves to "/a/c".
  if (!work.empty() && work.back() != ASeparator) work += ASeparator;
  work += ARelative;

  std::string result;
  result.reserve(work.size());
  for (size_t i = 0; i < work.size(); ++i) {
    const char c = work[i];
    if (c == ASeparator) {
      if (i == 0) {
        result.assign(1, ASeparator);
      } else if (result.empty() || result.back() != ASeparator) {
        // After a climb past the root the result is empty, and the next separator restores it:
        // "/../x" gives "/x".
        result += ASeparator;
      }
    } else if (c == '.' && !result.empty() && result.back() == ASeparator && work.compare(i, 2, "..") == 0 &&
               (i + 2 == work.size() || work[i + 2] == ASeparator)) {
      // Only a whole ".." segment climbs; "..x" is a name like any other.
      result.pop_back();
      while (!result.empty() && result.back() != ASeparator) result.pop_back();
      // Steps over the second dot; the separator after it then collapses into the one the climb
      // stopped at.
      ++i;
    } else {
      result += c;
    }
  }
  // A climb can leave a separator the caller did not write: "/a/b" with "c/.." gives "/a/b". A
  // lone root is kept.
  if (result.size() > 1 && result.back() == ASeparator && !keepTrail) result.pop_back();
  return result;
}

int FindLast(const std::string& ASub, const std::string& AText, int AStart) {
  const int textLen = static_cast<int>(AText.size());
  const int subLen = static_cast<int>(ASub.size());
  if (subLen == 0) return 0;
  int start = AStart == -1 ? textLen : AStart;
  // The last place a match can begin: 4 for two bytes in five. A longer ASub makes this 0 or less,
  // so the loop does not run.
  if (start > textLen - subLen + 1) start = textLen - subLen + 1;
  for (int pos = start; pos >= 1; --pos) {
    if (SameTextAscii(std::string_view(AText).substr(static_cast<size_t>(pos - 1), ASub.size()), ASub)) return pos;
  }
  return 0;
}

std::string RightPart(const std::string& AText, int ACount) {
  if (ACount < 0 || AText.size() < static_cast<size_t>(ACount)) return AText;
  return AText.substr(AText.size() - static_cast<size_t>(ACount));
}

bool IsDottedQuad(const std::string& AText) {
  std::string rest = TrimText(AText);
  for (int part = 0; part < 4; ++part) {
    // IntFromText also takes hexadecimal, so "0x7F.0.0.1" counts as a quad.
    const int value = IntFromText(TakeToken(rest, "."), -1);
    if (value < 0 || value > 255) return false;
  }
  return true;
}

bool IsNamedDomain(const std::string& AText) {
  // The search comes first so that front() is not called on empty text.
  if (FindText(".", AText) > 0 && AText.front() == '.') return false;
  return !IsDottedQuad(AText);
}

std::string FromFirstDot(const std::string& AText) {
  const size_t dot = AText.find('.');
  return dot == std::string::npos ? AText : AText.substr(dot);
}

bool IsLeadByte(uint8_t AByte) { return IsAnsiLeadByte(AByte); }

bool IsHttpTokenChar(char AChar) {
  const auto c = static_cast<unsigned char>(AChar);
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // The view leaves out the literal's terminating zero, so a NUL byte is no token character, nor
  // is a byte above 127.
  return std::string_view("!#$%&'*+-.^_`|~").find(AChar) != std::string_view::npos;
}

}  // namespace brondle
