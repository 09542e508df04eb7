#pragma once

// The ASCII form of an international host name: every label that is not ASCII becomes its
// A-label ("xn--..."), by IDNA2008 with the UTS #46 mapping in its non-transitional form, so
// "faß.de" stays the domain its owner registered ("xn--fa-hia.de") instead of turning into
// "fass.de". libidn2 does the work on POSIX systems, the system's IdnToAscii on Windows.

#include <string>

namespace brondle {

// Converts AUtf8 (UTF-8 text) and answers true with the result in AAscii; answers false with
// the converter's reason in AError when the name is not valid. The result is what the
// converter gives back: the caller checks it against the rules of a host name.
bool IdnaToAscii(const std::string& AUtf8, std::string& AAscii, std::string& AError);

}  // namespace brondle
