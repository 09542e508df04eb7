#pragma once

// Tests of host text that the cookie rules rest on: is it an IPv4 address written as four
// numbers, or a domain name, and its part from the first dot.

#include <string>

namespace brondle {

// Four dot-separated numbers 0..255 at the start of the (trimmed) text.
bool IsDottedQuad(const std::string& AText);
// False for ".x" forms and for dotted quads.
bool IsNamedDomain(const std::string& AText);
// From the first "." (included) to the end; the whole text without a ".".
std::string FromFirstDot(const std::string& AText);

}  // namespace brondle
