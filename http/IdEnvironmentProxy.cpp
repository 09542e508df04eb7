#include "http/IdEnvironmentProxy.h"

#include <initializer_list>
#include <optional>
#include <utility>
#include <string_view>
#include <utility>

#include "core/IdException.h"
#include "http/IdHTTPHeaderInfo.h"
#include "message/IdHostName.h"
#include "message/IdURI.h"
#include "net/IdSocks.h"
#include "platform/AsciiText.h"
#include "platform/Environment.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr const char* kSchemeMark = "://";
constexpr int64_t kMaxPort = 65535;
// Hosts on this machine: a proxy elsewhere could not reach them as meant.
constexpr const char* kDefaultDirectHosts[] = {"localhost", "127.0.0.1", "::1"};

// The first of ANames that is set to something.
std::optional<std::pair<std::string, std::string>> FirstSet(const TIdEnvironmentLookup& ALookup,
                                                            std::initializer_list<const char*> ANames) {
  for (const char* name : ANames) {
    std::optional<std::string> value = ALookup(name);
    if (value && !value->empty()) return std::make_pair(std::string(name), std::move(*value));
  }
  return std::nullopt;
}

// A host name compared as DNS compares it: letter case and a final dot do not count.
std::string HostKey(std::string_view AHost) {
  if (!AHost.empty() && AHost.back() == '.') AHost.remove_suffix(1);
  return LowerCaseAscii(AHost);
}

bool IsIpLiteral(std::string_view AHost) {
  return AHost.find(':') != std::string_view::npos || AHost.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Whether one no_proxy entry covers AHost (already a HostKey): the same host, or for a name
// a domain it lies in. An address matches only itself: "1.2.3.4" is no domain of "5.1.2.3.4".
bool EntryCovers(std::string_view AEntry, const std::string& AHost) {
  AEntry = TrimView(AEntry, TIdTrimSet::SpaceAndTab);
  if (AEntry == "*") return true;
  if (AEntry.size() >= 2 && AEntry.front() == '[' && AEntry.back() == ']') AEntry = AEntry.substr(1, AEntry.size() - 2);
  if (!AEntry.empty() && AEntry.front() == '.') AEntry.remove_prefix(1);
  // An entry is compared in the form the host has by now: an international name as A-labels.
  // One that has no such form names no host.
  std::string ascii;
  std::string why;
  if (!TryAsciiHostName(AEntry, ascii, why)) return false;
  const std::string entry = HostKey(ascii);
  if (entry.empty()) return false;
  if (AHost == entry) return true;
  if (IsIpLiteral(AHost)) return false;
  return AHost.size() > entry.size() && AHost.compare(AHost.size() - entry.size(), entry.size(), entry) == 0 &&
         AHost[AHost.size() - entry.size() - 1] == '.';
}

bool GoesDirect(const std::string& AHost, const TIdEnvironmentLookup& ALookup) {
  const std::string host = HostKey(AHost);
  const auto noProxy = FirstSet(ALookup, {"no_proxy", "NO_PROXY"});
  if (!noProxy) {
    for (const char* direct : kDefaultDirectHosts) {
      if (host == direct) return true;
    }
    return false;
  }
  std::string_view list = noProxy->second;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (EntryCovers(list.substr(0, comma), host)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<TIdEnvironmentProxyKind> KindOfScheme(std::string_view AScheme) {
  constexpr std::pair<const char*, TIdEnvironmentProxyKind> kKinds[] = {
      {"http", TIdEnvironmentProxyKind::Http},
      {"socks4", TIdEnvironmentProxyKind::Socks4},
      {"socks4a", TIdEnvironmentProxyKind::Socks4A},
      {"socks5", TIdEnvironmentProxyKind::Socks5},
      {"socks5h", TIdEnvironmentProxyKind::Socks5Hostname},
  };
  for (const auto& [name, kind] : kKinds) {
    if (SameTextAscii(AScheme, name)) return kind;
  }
  return std::nullopt;
}

[[noreturn]] void Refuse(const std::string& AVariable, const std::string& AWhy) {
  EIdProxyEnvironmentError::ThrowNew("The proxy in " + AVariable + " " + AWhy);
}

TIdEnvironmentProxy ParseProxy(const std::string& AVariable, std::string_view AValue) {
  const std::string_view text = TrimView(AValue, TIdTrimSet::SpaceAndTab);
  // Bytes that have no place in a host name or port would only ever reach a resolver or a
  // request head as an attack or a mistake.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) Refuse(AVariable, "holds a control byte or a blank");
  }
  TIdEnvironmentProxy proxy;
  const size_t mark = text.find(kSchemeMark);
  if (mark != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, mark);
    if (!IsUriScheme(scheme)) Refuse(AVariable, "is not a URL");
    const std::optional<TIdEnvironmentProxyKind> kind = KindOfScheme(scheme);
    if (!kind) {
      Refuse(AVariable, "uses the scheme \"" + std::string(scheme) +
                            "\"; only http://, socks4://, socks4a://, socks5:// and socks5h:// proxies are supported");
    }
    proxy.Kind = *kind;
  }
  const TIdURI uri(mark == std::string_view::npos ? "http://" + std::string(text) : std::string(text));
  if (uri.Host.empty()) Refuse(AVariable, "names no host");
  proxy.Variable = AVariable;
  std::string why;
  if (!TryAsciiHostName(uri.Host, proxy.Host, why)) Refuse(AVariable, "names a host that is not valid: " + why);
  proxy.Port = IdEnvironmentProxyDefaultPort;
  if (!uri.Port.empty()) {
    const std::optional<int64_t> port = ParseDecimal(uri.Port, TIdSignRule::DigitsOnly, 1, kMaxPort);
    if (!port) Refuse(AVariable, "has a port that is not a number from 1 to 65535");
    proxy.Port = static_cast<int32_t>(*port);
  }
  try {
    TIdUserInfo credentials = DecodedUserInfo(uri);
    proxy.Username = std::move(credentials.Username);
    proxy.Password = std::move(credentials.Password);
  } catch (const EIdURIException& failure) {
    Refuse(AVariable, std::string("cannot be used. ") + failure.what());
  }
  return proxy;
}

}  // namespace

TIdEnvironmentProxy EnvironmentProxyFor(const TIdURI& AURI, const TIdEnvironmentLookup& ALookup) {
  const TIdEnvironmentLookup& lookup = ALookup ? ALookup : TIdEnvironmentLookup(EnvironmentVariable);
  std::optional<std::pair<std::string, std::string>> named;
  if (SameTextAscii(AURI.Protocol, "http")) {
    named = FirstSet(lookup, {"http_proxy", "all_proxy", "ALL_PROXY"});
  } else if (SameTextAscii(AURI.Protocol, "https")) {
    named = FirstSet(lookup, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  }
  if (!named || GoesDirect(AsciiHostName(AURI.Host), lookup)) return {};
  return ParseProxy(named->first, named->second);
}

namespace {

void SetHttpProxy(TIdProxyConnectionInfo& AProxy, const TIdEnvironmentProxy& AFound) {
  const bool http = AFound.Kind == TIdEnvironmentProxyKind::Http;
  const TIdEnvironmentProxy none;
  const TIdEnvironmentProxy& proxy = http ? AFound : none;
  AProxy.SetProxyServer(proxy.Host);
  AProxy.SetProxyPort(proxy.Port);
  AProxy.ProxyUsername = proxy.Username;
  AProxy.ProxyPassword = proxy.Password;
  // A user name alone is still a credential: curl sends it with an empty password.
  AProxy.BasicAuthentication = !proxy.Username.empty();
}

void SetSocksProxy(TIdSocksInfo& ASocks, const TIdEnvironmentProxy& AFound) {
  ASocks.Version = svNoSocks;
  ASocks.Authentication = saNoAuthentication;
  ASocks.ResolveLocally = false;
  ASocks.Host.clear();
  ASocks.Port = 0;
  ASocks.Username.clear();
  ASocks.Password.clear();
  switch (AFound.Kind) {
    case TIdEnvironmentProxyKind::Http: return;
    case TIdEnvironmentProxyKind::Socks4: ASocks.Version = svSocks4; break;
    case TIdEnvironmentProxyKind::Socks4A: ASocks.Version = svSocks4A; break;
    case TIdEnvironmentProxyKind::Socks5:
      ASocks.Version = svSocks5;
      ASocks.ResolveLocally = true;
      break;
    case TIdEnvironmentProxyKind::Socks5Hostname: ASocks.Version = svSocks5; break;
  }
  ASocks.Host = AFound.Host;
  ASocks.Port = AFound.Port;
  ASocks.Username = AFound.Username;
  ASocks.Password = AFound.Password;
  // As with curl, a user name alone is still a credential (sent with an empty password);
  // SOCKS 4 sends the user name as its user id and no password.
  if (ASocks.Version == svSocks5 && !AFound.Username.empty()) ASocks.Authentication = saUsernamePassword;
}

}  // namespace

void ProxyParamsFromEnvironment(TIdProxyConnectionInfo& AProxy, const std::string& AURL,
                                const TIdEnvironmentLookup& ALookup) {
  const TIdEnvironmentProxy proxy = EnvironmentProxyFor(TIdURI(AURL), ALookup);
  if (proxy.Kind != TIdEnvironmentProxyKind::Http) {
    EIdProxyEnvironmentError::ThrowNew("The proxy in " + proxy.Variable +
                                       " is a SOCKS proxy, which this caller cannot use");
  }
  SetHttpProxy(AProxy, proxy);
}

void ProxyParamsFromEnvironment(TIdProxyConnectionInfo& AProxy, TIdSocksInfo& ASocks, const std::string& AURL,
                                const TIdEnvironmentLookup& ALookup) {
  const TIdEnvironmentProxy proxy = EnvironmentProxyFor(TIdURI(AURL), ALookup);
  SetHttpProxy(AProxy, proxy);
  SetSocksProxy(ASocks, proxy);
}

}  // namespace brondle
