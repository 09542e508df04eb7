#pragma once

// Host names as people write them, in the form that goes on the wire. A URL may name its
// host in any script ("bücher.example"), in UTF-8 or percent-encoded UTF-8; DNS, the Host
// line, a proxy, TLS's server name and the certificate check all know only ASCII names. A
// name with bytes beyond ASCII becomes its A-label form ("xn--bcher-kva.example", IDNA2008
// with the UTS #46 mapping, non-transitional); an ASCII name is left as it is written.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/IdException.h"

namespace brondle {

// A host name that has no ASCII form: not UTF-8, a character IDNA2008 does not allow, a
// label or name too long for DNS. Raised before anything is sent to or about that host.
BRONDLE_EXCEPTION_CLASS(EIdInvalidHostName, EIdException);

// What DNS can carry: a name of at most 253 bytes (without a final dot), labels of 1 to 63.
constexpr size_t IdMaxDnsNameLength = 253;
constexpr size_t IdMaxDnsLabelLength = 63;

// The ASCII form of AHost in AAscii, or false with the reason in AWhy. Percent escapes are
// decoded first; an IPv6 literal (it holds ":") and an ASCII name without escapes come back
// unchanged, letter case included.
bool TryAsciiHostName(std::string_view AHost, std::string& AAscii, std::string& AWhy);

// The same, raising EIdInvalidHostName with a message that names the host and the reason.
std::string AsciiHostName(std::string_view AHost);

// AUrl with its host in ASCII form and every other byte as it was, so a URL that needs no
// conversion comes back unchanged. Raises EIdInvalidHostName as AsciiHostName does.
std::string UrlWithAsciiHost(const std::string& AUrl);

}  // namespace brondle
