#include "message/IdHostName.h"

#include <utility>

#include "message/IdContentDisposition.h"
#include "message/IdURI.h"
#include "platform/Idna.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr const char* kIncompleteEscape = "a percent escape in it is not complete";
constexpr const char* kEscapedDelimiter = "a percent escape in it stands for a byte that has no place in a host name";
constexpr const char* kNotUtf8 = "it is not UTF-8";
constexpr const char* kByteInResult = "its ASCII form holds a byte that has no place in a host name";
constexpr const char* kEmptyLabel = "it has an empty label";
constexpr const char* kHyphenAtEdge = "a label of it begins or ends with a hyphen";
constexpr const char* kLabelTooLong = "a label of its ASCII form is longer than 63 bytes";
constexpr const char* kNameTooLong = "its ASCII form is longer than 253 bytes";
// Bytes that end or split an authority: decoded from an escape into the host, they would
// make the name mean another URL wherever it is written out again.
constexpr std::string_view kAuthorityDelimiters = ":/?#[]@%\\";

bool IsAscii(std::string_view AText) {
  for (const char c : AText) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool PercentDecodeHost(std::string_view AHost, std::string& AOut, std::string& AWhy) {
  AOut.clear();
  for (size_t i = 0; i < AHost.size(); ++i) {
    if (AHost[i] != '%') {
      AOut += AHost[i];
      continue;
    }
    const int high = i + 2 < AHost.size() ? HexDigitValue(AHost[i + 1]) : -1;
    const int low = i + 2 < AHost.size() ? HexDigitValue(AHost[i + 2]) : -1;
    if (high < 0 || low < 0) {
      AWhy = kIncompleteEscape;
      return false;
    }
    const auto byte = static_cast<unsigned char>(high * 16 + low);
    if (byte <= 0x20 || byte == 0x7F || kAuthorityDelimiters.find(static_cast<char>(byte)) != std::string_view::npos) {
      AWhy = kEscapedDelimiter;
      return false;
    }
    AOut += static_cast<char>(byte);
    i += 2;
  }
  return true;
}

// A label that begins or ends with a hyphen, in the name as written: its A-label begins with
// "xn--" whatever the label began with, so this is looked at before the conversion too.
bool HyphenAtLabelEdge(std::string_view AName) {
  if (!AName.empty() && AName.back() == '.') AName.remove_suffix(1);
  for (size_t start = 0; start <= AName.size();) {
    size_t end = AName.find('.', start);
    if (end == std::string_view::npos) end = AName.size();
    if (end > start && (AName[start] == '-' || AName[end - 1] == '-')) return true;
    start = end + 1;
  }
  return false;
}

bool IsHostNameByte(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '_';
}

// The converters check the characters of a name by the rules of IDNA, but the UTS #46
// mapping may still bring forth ASCII that no host name holds ("℀" becomes "a/c"); and the
// lengths and the hyphens at the edges of a label (RFC 5891, 4.2.3.1) are checked here the
// same way on every system, whichever rules the system's converter keeps.
bool FitsDns(std::string_view AName, std::string& AWhy) {
  if (!AName.empty() && AName.back() == '.') AName.remove_suffix(1);
  if (AName.size() > IdMaxDnsNameLength) {
    AWhy = kNameTooLong;
    return false;
  }
  size_t label = 0;
  for (size_t i = 0; i <= AName.size(); ++i) {
    if (i == AName.size() || AName[i] == '.') {
      if (label == 0) {
        AWhy = kEmptyLabel;
        return false;
      }
      if (label > IdMaxDnsLabelLength) {
        AWhy = kLabelTooLong;
        return false;
      }
      label = 0;
    } else if (!IsHostNameByte(AName[i])) {
      AWhy = kByteInResult;
      return false;
    } else {
      ++label;
    }
  }
  return true;
}

// The host as a message may show it: whatever is not printable ASCII is percent-encoded,
// so neither a control byte nor a look-alike character reaches a console or a log.
std::string Printable(std::string_view AHost) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : AHost) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

bool TryAsciiHostName(std::string_view AHost, std::string& AAscii, std::string& AWhy) {
  if (AHost.find(':') != std::string_view::npos) {
    AAscii = std::string(AHost);
    return true;
  }
  std::string decoded;
  if (!PercentDecodeHost(AHost, decoded, AWhy)) return false;
  if (IsAscii(decoded)) {
    AAscii = std::move(decoded);
    return true;
  }
  if (!IsUtf8Text(decoded)) {
    AWhy = kNotUtf8;
    return false;
  }
  std::string converted;
  if (!IdnaToAscii(decoded, converted, AWhy)) return false;
  if (!FitsDns(converted, AWhy)) return false;
  if (HyphenAtLabelEdge(decoded) || HyphenAtLabelEdge(converted)) {
    AWhy = kHyphenAtEdge;
    return false;
  }
  AAscii = std::move(converted);
  return true;
}

std::string AsciiHostName(std::string_view AHost) {
  std::string ascii;
  std::string why;
  if (!TryAsciiHostName(AHost, ascii, why)) {
    EIdInvalidHostName::ThrowNew("The host name \"" + Printable(AHost) + "\" is not valid: " + why);
  }
  return ascii;
}

std::string UrlWithAsciiHost(const std::string& AUrl) {
  const TIdURI uri(AUrl);
  if (uri.Host.empty() || uri.IPVersion == Id_IPv6) return AUrl;
  const std::string ascii = AsciiHostName(uri.Host);
  if (ascii == uri.Host) return AUrl;
  // The host stands right after the scheme, or after the first "@" of the authority, as the
  // URI parser finds it.
  size_t start = AUrl.find("://");
  if (start == std::string::npos) return AUrl;
  start += 3;
  const size_t authorityEnd = AUrl.find_first_of("/\\", start);
  const size_t at = AUrl.find('@', start);
  if (at != std::string::npos && (authorityEnd == std::string::npos || at < authorityEnd)) start = at + 1;
  if (AUrl.compare(start, uri.Host.size(), uri.Host) != 0) return AUrl;
  return AUrl.substr(0, start) + ascii + AUrl.substr(start + uri.Host.size());
}

}  // namespace brondle
