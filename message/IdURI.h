#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/IdGlobal.h"
#include "platform/Object.h"

namespace brondle {

// Whether AText is a scheme name as RFC 3986 spells one: a letter, then letters, digits, "+",
// "-" or ".".
bool IsUriScheme(std::string_view AText);

// Parts that ComposeUri leaves out unless asked for.
enum TIdUriComposeOption : unsigned {
  IncludeUserInfo = 1u << 0,
  IncludeFragment = 1u << 1,
};
using TIdUriComposeOptions = unsigned;

// A URL split into its parts and rebuilt from them. Purely textual: nothing is
// validated, decoded, lower-cased or defaulted, and parsing never fails. The user
// information runs up to the last "@" of the authority, as browsers and curl read it, so a
// password may hold an "@" as written; Username and Password keep their escapes.
class TIdURI : public TObject {
 public:
  explicit TIdURI(const std::string& AUri = std::string());

  // The URL without user information and fragment; raises EIdURIException when
  // the protocol or the host is empty.
  std::string UriText() const { return ComposeUri(); }
  void SetUriText(const std::string& AUri);

  std::string ComposeUri(TIdUriComposeOptions AOptions = 0) const;

  std::string ResourceName;
  std::string Protocol;
  std::string Port;
  std::string Path;
  std::string Host;  // an IPv6 literal without its brackets
  std::string Fragment;
  std::string Username;
  std::string Password;
  std::string Query;  // begins with "?" (or "=")
  TIdIPVersion IPVersion = Id_IPv4;
};

// AUrl as it may be shown to a person or written into a message: the password of its user
// information is left out, together with the ":" before it ("http://user@host/file"). The
// rest of the text is kept byte for byte, so a URL without a password is returned unchanged.
// The user information is found exactly where TIdURI finds it.
std::string UrlWithoutPassword(std::string_view AUrl);

// AText with every "%" and two hexadecimal digits after it turned into the byte they give.
// Anything else, a "%" without two digits after it included, stays as it is.
std::string PercentDecoded(std::string_view AText);

// The user name and password of a URL as they are meant, percent-decoded (RFC 3986, 3.2.1).
struct TIdUserInfo {
  std::string Username;
  std::string Password;
};

// The credentials AURI's user information stands for. A user name that decodes to a ":"
// would be read back as the end of the name, and a control byte in either has no place in a
// credential: both raise EIdURIException, whose message never shows the password.
TIdUserInfo DecodedUserInfo(const TIdURI& AURI);

// AText written so that it can stand as a user name or a password in a URL's user
// information and decode to itself: every byte but the unreserved ones and the sub-delims
// is escaped, and so is the ":" of a user name.
enum class TIdUserInfoPart : uint8_t { Username, Password };
std::string PercentEncodeUserInfo(std::string_view AText, TIdUserInfoPart APart);

// AText with every byte percent-encoded that cannot stand in a request target as it is:
// control bytes, the blank, '"', '<', '>', bytes from 0x80 up and, outside the query, the
// backslash. Escapes already present ("%41") are kept, so encoding twice changes nothing.
enum class TIdTargetPart : uint8_t { Path, Query };
std::string PercentEncodeTargetPart(std::string_view AText, TIdTargetPart APart);

}  // namespace brondle
