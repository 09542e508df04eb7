#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace brondle {

// Text tests shared by the protocol parsers. A blank is any byte up to 32
// (spaces and control characters).
std::string TrimText(std::string_view AText);
std::string TrimTextLeft(std::string_view AText);
std::string TrimTextRight(std::string_view AText);

// Reads an integer the way header values are read: leading blanks, an optional sign,
// then decimal digits or hexadecimal ones after "$" or "0x"; nothing may follow.
// Empty when the text is not such a number or the value does not fit.
std::optional<int64_t> ReadInt64(std::string_view AText);
std::optional<int32_t> ReadInt32(std::string_view AText);
inline int64_t Int64FromText(std::string_view AText, int64_t ADefault) {
  return ReadInt64(AText).value_or(ADefault);
}
inline int32_t IntFromText(std::string_view AText, int32_t ADefault) {
  return ReadInt32(AText).value_or(ADefault);
}

// HTTP dates. Parsing never raises for a bad date: an unreadable date part is 0.
// Reads any of the three HTTP/1.1 date forms and returns local time.
TDateTime HttpDateToLocal(const std::string& AText);
// Reads the date and time as written; AText receives the unread rest (normally the zone).
TDateTime ParseHttpDate(std::string& AText);
// "+hhmm" / "-hhmm" as a day fraction; zone names and anything malformed give 0.
TDateTime ZoneOffsetFromText(const std::string& AText);
// Local time minus UTC at this moment, as a day fraction (positive east of UTC).
// Raises EIdFailedToRetreiveTimeZoneInfo when the system cannot tell.
TDateTime CurrentUtcShift();
// "Sun, 06 Nov 1994 08:49:37 GMT" with English names under any locale. The value is
// written as it is; callers holding local time subtract CurrentUtcShift themselves.
std::string FormatHttpDate(TDateTime AValue);

// 1 = "SUN" ... 7 = "SAT", ignoring ASCII case; 0 for anything else.
int DayNameIndex(const std::string& AText);
// 1 = "JAN" ... 12 = "DEC", ignoring ASCII case; 0 for anything else.
int MonthNameIndex(const std::string& AText);

// Resolves ARelative against ABase ("." stays, a ".." segment climbs while "..x" is a name,
// runs of separators collapse).
std::string MergeUriPath(const std::string& ABase, const std::string& ARelative, char ASeparator);

// Last position (1-based, 0 = none) at or before AStart where AText continues with
// ASub ignoring case; AStart -1 means the end of the text.
int FindLast(const std::string& ASub, const std::string& AText, int AStart = -1);
// The last ACount bytes, or the whole text when it is shorter or ACount is negative.
std::string RightPart(const std::string& AText, int ACount);
// Four dot-separated numbers 0..255 at the start of the (trimmed) text.
bool IsDottedQuad(const std::string& AText);
// False for ".x" forms and for dotted quads.
bool IsNamedDomain(const std::string& AText);
// From the first "." (included) to the end; the whole text without a ".".
std::string FromFirstDot(const std::string& AText);
// Whether the byte begins a two-byte character of the system's 8-bit code page.
bool IsLeadByte(uint8_t AByte);

// Whether AChar may stand in a token (tchar of RFC 9110, 5.6.2): a header name, a coding,
// a chunk extension's name.
bool IsHttpTokenChar(char AChar);

}  // namespace brondle
