// HTTP dates in all three forms, with zones, and whatever a server writes instead.
#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "message/IdHttpDate.h"

using namespace brondle;
using namespace brondle::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const std::string text = in.All();
  // A bad date reads as 0; it never raises (the time-zone query cannot fail here).
  const TDateTime local = HttpDateToLocal(text);
  Check(std::isfinite(local), "HttpDateToLocal gave no number", text);
  std::string rest = text;
  const TDateTime asWritten = ParseHttpDate(rest);
  Check(std::isfinite(asWritten), "ParseHttpDate gave no number", text);
  Check(rest.size() <= text.size(), "ParseHttpDate grew its rest", text);
  const TDateTime zone = ZoneOffsetFromText(text);
  Check(std::isfinite(zone) && std::fabs(zone) < 5, "zone offset out of range", text);
  // Round trip from 1901 on: a year written as 1900 is read as the asctime form, and
  // 9999-12-31 is the last day with four year digits.
  if (asWritten >= 367 && asWritten < 2958466) {
    const std::string written = FormatHttpDate(asWritten);
    std::string reread = written;
    Check(std::fabs(ParseHttpDate(reread) - asWritten) < 1.0 / 86400, "date round trip", text + " -> " + written);
  }
  return 0;
}
