#include "message/IdURI.h"

#include <algorithm>

#include "core/IdException.h"
#include "message/IdProtocolText.h"

namespace brondle {

namespace {

constexpr char kSchemeMark[] = "://";
constexpr char kDefaultHttpPort[] = "80";

std::string NormalizeSlashes(const std::string& AText) {
  std::string result = AText;
  for (size_t i = 0; i < result.size(); ++i) {
    if (IsLeadByte(static_cast<uint8_t>(result[i]))) {
      ++i;  // the trail byte of a double-byte character may look like a backslash
    } else if (result[i] == '\\') {
      result[i] = '/';
    }
  }
  return result;
}

// The authority of an absolute URL ends at the first "/", "?" or "#" (RFC 3986, 3.2).
// A "/" is consumed with the authority; "?" and "#" stay with the rest.
std::string CutAuthority(std::string& ARest) {
  const size_t end = ARest.find_first_of("/?#");
  std::string authority = ARest.substr(0, end);
  if (end == std::string::npos) {
    ARest.clear();
  } else {
    ARest.erase(0, ARest[end] == '/' ? end + 1 : end);
  }
  return authority;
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

  // A "://" behind anything but a scheme name belongs to a relative reference's path or
  // query ("/go?to=http://x/y"), and must not make its text the host.
  const size_t schemeAt = FindText(kSchemeMark, rest);
  const bool absolute =
      schemeAt > 0 && (schemeAt == 1 || IsUriScheme(std::string_view(rest).substr(0, schemeAt - 1)));
  if (absolute) {
    Protocol = rest.substr(0, schemeAt - 1);
    rest.erase(0, schemeAt + 2);

    std::string authority = CutAuthority(rest);
    std::string userInfo;
    if (const size_t at = FindText("@", authority); at > 0) {
      userInfo = authority.substr(0, at - 1);
      authority.erase(0, at);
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
  const auto pathEnd =
      static_cast<size_t>(FindLast("/", rest, paramsAt > 0 ? static_cast<int>(paramsAt) : -1));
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
  const size_t mark = AUrl.find(kSchemeMark);
  if (mark == std::string_view::npos || !IsUriScheme(AUrl.substr(0, mark))) return std::string(AUrl);
  const size_t authorityAt = mark + 3;
  // The backslash counts as the end too: the parser reads it as a slash.
  const size_t authorityEnd = std::min(AUrl.find_first_of("/?#\\", authorityAt), AUrl.size());
  const std::string_view authority = AUrl.substr(authorityAt, authorityEnd - authorityAt);
  // The last "@" rather than the first: a password holding an "@" would otherwise be shown
  // in part as the host.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(AUrl);
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(AUrl);
  std::string shown(AUrl.substr(0, authorityAt + colon));
  shown += AUrl.substr(authorityAt + at);
  return shown;
}

std::string PercentEncodeTargetPart(std::string_view AText, TIdTargetPart APart) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(AText.size());
  for (const char ch : AText) {
    const auto c = static_cast<unsigned char>(ch);
    const bool encode = c <= ' ' || c >= 0x7F || ch == '"' || ch == '<' || ch == '>' || (ch == '\\' && APart != TIdTargetPart::Query);
    if (encode) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace brondle
