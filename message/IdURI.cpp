#include "message/IdURI.h"

#include <algorithm>

#include "core/IdException.h"
#include "message/IdProtocolText.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr char kSchemeMark[] = "://";
constexpr char kDefaultHttpPort[] = "80";

std::string NormalizeSlashes(std::string_view AText) {
  std::string result(AText);
  for (size_t i = 0; i < result.size(); ++i) {
    if (IsLeadByte(static_cast<uint8_t>(result[i]))) {
      ++i;  // the trail byte of a double-byte character may look like a backslash
    } else if (result[i] == '\\') {
      result[i] = '/';
    }
  }
  return result;
}

// Where the authority of an absolute URL begins in AText (the byte after "://"); npos when
// AText is no absolute URL. A "://" behind anything but a scheme name belongs to a relative
// reference's path or query ("/go?to=http://x/y"), and must not make its text the host.
size_t AuthorityStart(std::string_view AText) {
  const size_t mark = AText.find(kSchemeMark);
  if (mark == std::string_view::npos || (mark > 0 && !IsUriScheme(AText.substr(0, mark)))) {
    return std::string_view::npos;
  }
  return mark + 3;
}

// The authority ends at the first "/", "?" or "#" (RFC 3986, 3.2); AText has its backslashes
// made slashes already.
size_t AuthorityEnd(std::string_view AText, size_t AStart) {
  return std::min(AText.find_first_of("/?#", AStart), AText.size());
}

// Cuts the authority off ARest, the text after "://". A "/" is consumed with the authority;
// "?" and "#" stay with the rest.
std::string CutAuthority(std::string& ARest) {
  const size_t end = AuthorityEnd(ARest, 0);
  std::string authority = ARest.substr(0, end);
  ARest.erase(0, end < ARest.size() && ARest[end] == '/' ? end + 1 : end);
  return authority;
}

void AppendPercentEscape(std::string& AOut, unsigned char AByte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  AOut += '%';
  AOut += kHex[AByte >> 4];
  AOut += kHex[AByte & 0x0F];
}

bool HoldsControlByte(std::string_view AText) {
  return std::any_of(AText.begin(), AText.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

}  // namespace

bool IsUriScheme(std::string_view AText) {
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (AText.empty() || !isAlpha(AText[0])) return false;
  for (const char c : AText) {
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

TIdURI::TIdURI(const std::string& AUri) {
  if (!AUri.empty()) SetUriText(AUri);
}

void TIdURI::SetUriText(const std::string& AUri) {
  std::string rest = NormalizeSlashes(AUri);
  Host.clear();
  Protocol.clear();
  Path.clear();
  ResourceName.clear();
  Port.clear();
  Fragment.clear();
  Username.clear();
  Password.clear();
  Query.clear();
  IPVersion = Id_IPv4;

  const size_t authorityAt = AuthorityStart(rest);
  const bool absolute = authorityAt != std::string::npos;
  if (absolute) {
    Protocol = rest.substr(0, authorityAt - 3);
    rest.erase(0, authorityAt);

    std::string authority = CutAuthority(rest);
    std::string userInfo;
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
      userInfo = authority.substr(0, at);
      authority.erase(0, at + 1);
    }
    Username = TakeToken(userInfo, ":");
    Password = Username.empty() ? std::string() : userInfo;

    const size_t open = FindText("[", authority);
    const size_t close = FindText("]", authority);
    if (open > 0 && close > open) {
      std::string bracketed = TakeToken(authority, "]");
      TakeToken(bracketed, "[");
      Host = bracketed;
      TakeToken(authority, ":");
      IPVersion = Id_IPv6;
    } else {
      Host = TakeToken(authority, ":");
    }
    Port = authority;
  }

  size_t paramsAt = FindText("?", rest);
  if (paramsAt == 0) paramsAt = FindText("=", rest);
  const auto pathEnd = static_cast<size_t>(FindLast("/", rest, paramsAt > 0 ? static_cast<int>(paramsAt) : -1));
  Path = (absolute ? "/" : "") + rest.substr(0, pathEnd);

  std::string document = rest;
  if (paramsAt > 0) {
    document = rest.substr(0, paramsAt - 1);
    Query = rest.substr(paramsAt - 1);
  }
  document.erase(0, pathEnd);
  if (absolute) {
    ResourceName = TakeToken(document, "#");
    Fragment = document;
  } else {
    ResourceName = document;
  }

  if (Fragment.empty()) {
    std::string query = Query;
    Query = TakeToken(query, "#");
    Fragment = query;
  }
}

std::string TIdURI::ComposeUri(TIdUriComposeOptions AOptions) const {
  if (Protocol.empty()) EIdURIException::ThrowNew("Protocol field is empty");
  std::string result = Protocol + kSchemeMark;
  if (!Username.empty() && (AOptions & IncludeUserInfo) != 0) {
    result += Username;
    if (!Password.empty()) result += ":" + Password;
    result += "@";
  }
  if (Host.empty()) EIdURIException::ThrowNew("Host field is empty");
  // An IPv6 literal must be bracketed, or its colons would read as the port.
  if (Host.find(':') != std::string::npos && Host.front() != '[') {
    result += "[" + Host + "]";
  } else {
    result += Host;
  }
  if (!Port.empty() && Port != kDefaultHttpPort) result += ":" + Port;
  result += Path + ResourceName + Query;
  if (!Fragment.empty() && (AOptions & IncludeFragment) != 0) result += "#" + Fragment;
  return result;
}

std::string UrlWithoutPassword(std::string_view AUrl) {
  // Found in the text as the parser sees it, whose bytes stand where they stood: a backslash
  // ends the authority there too, so what is shown is what the request goes to.
  const std::string seen = NormalizeSlashes(AUrl);
  const size_t authorityAt = AuthorityStart(seen);
  if (authorityAt == std::string::npos) return std::string(AUrl);
  const std::string_view authority =
      std::string_view(seen).substr(authorityAt, AuthorityEnd(seen, authorityAt) - authorityAt);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(AUrl);
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(AUrl);
  std::string shown(AUrl.substr(0, authorityAt + colon));
  shown += AUrl.substr(authorityAt + at);
  return shown;
}

std::string PercentDecoded(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '%' && i + 2 < AText.size() && HexDigitValue(AText[i + 1]) >= 0 &&
        HexDigitValue(AText[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(AText[i + 1]) * 16 + HexDigitValue(AText[i + 2]));
      i += 2;
    } else {
      out += AText[i];
    }
  }
  return out;
}

TIdUserInfo DecodedUserInfo(const TIdURI& AURI) {
  TIdUserInfo info{PercentDecoded(AURI.Username), PercentDecoded(AURI.Password)};
  // Basic joins the two with a ":", so a server would split such a name elsewhere.
  EIdURIException::ThrowWhen(info.Username.find(':') != std::string::npos, "The user name in the URL holds a \":\".");
  EIdURIException::ThrowWhen(HoldsControlByte(info.Username), "The user name in the URL holds a control byte.");
  EIdURIException::ThrowWhen(HoldsControlByte(info.Password), "The password in the URL holds a control byte.");
  return info;
}

std::string PercentEncodeUserInfo(std::string_view AText, TIdUserInfoPart APart) {
  // unreserved and sub-delims of RFC 3986, 2.2 and 2.3; a password may hold ":" as it is.
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=";
  std::string out;
  out.reserve(AText.size());
  for (const char ch : AText) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      kKept.find(ch) != std::string_view::npos || (ch == ':' && APart == TIdUserInfoPart::Password);
    if (kept) {
      out += ch;
    } else {
      AppendPercentEscape(out, c);
    }
  }
  return out;
}

std::string PercentEncodeTargetPart(std::string_view AText, TIdTargetPart APart) {
  std::string out;
  out.reserve(AText.size());
  for (const char ch : AText) {
    const auto c = static_cast<unsigned char>(ch);
    const bool encode =
        c <= ' ' || c >= 0x7F || ch == '"' || ch == '<' || ch == '>' || (ch == '\\' && APart != TIdTargetPart::Query);
    if (encode) {
      AppendPercentEscape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace brondle
