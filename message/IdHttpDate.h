#pragma once

// HTTP dates: reading the three date forms of HTTP/1.1 (and a few variants) into local time,
// writing a date-time value as an HTTP date, and the local time's offset from UTC.
// Parsing never raises for a bad date: an unreadable date part is 0.

#include <string>

#include "platform/DateTime.h"

namespace brondle {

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

}  // namespace brondle
