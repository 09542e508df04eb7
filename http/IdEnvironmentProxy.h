#pragma once

// The proxy that the process environment names for a URL, read the way curl reads it:
//
//   http_proxy            for http URLs (the lower-case name only: a CGI server puts a
//                         request's "Proxy" header into HTTP_PROXY)
//   https_proxy, HTTPS_PROXY   for https URLs, through a CONNECT tunnel
//   all_proxy, ALL_PROXY  for both, when the variable of the scheme is not set
//   no_proxy, NO_PROXY    hosts that are reached directly: a comma list of host names,
//                         domain suffixes (with or without a leading dot), IP addresses,
//                         and "*" for every host
//
// A proxy is "scheme://[user:password@]host[:port]" or "host[:port]" (an http proxy); the
// port is 1080 when left out, user and password may be percent-encoded. The scheme says
// what kind of proxy it is, as in curl:
//
//   http://      an HTTP proxy; the credentials are sent as Basic credentials
//   socks4://    SOCKS 4: a host name is resolved here; the user name is the user id
//   socks4a://   SOCKS 4A: the proxy resolves a host name
//   socks5://    SOCKS 5: a host name is resolved here; user and password by RFC 1929
//   socks5h://   SOCKS 5: the proxy resolves a host name
// Without no_proxy, localhost, 127.0.0.1 and ::1 are reached directly; a no_proxy list
// replaces that default, so loopback goes through the proxy unless the list names it. A
// variable that is set but empty counts as not set.
//
//   TIdHTTP http;
//   ProxyParamsFromEnvironment(http.ProxyParams(), url);
//   http.GetToStream(url, stream);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/IdException.h"

namespace brondle {

class TIdProxyConnectionInfo;
class TIdURI;

// A proxy named in the environment that this client cannot use (another scheme than http,
// no host, a port that is not one). The message names the variable, never its credentials.
BRONDLE_EXCEPTION_CLASS(EIdProxyEnvironmentError, EIdException);

// Where the environment's variables come from: a variable's value by its exact name, or
// nothing when it is not set.
using TIdEnvironmentLookup = std::function<std::optional<std::string>(const std::string& AName)>;

// The port of a proxy whose URL names none.
constexpr int32_t IdEnvironmentProxyDefaultPort = 1080;

class TIdSocksInfo;

enum class TIdEnvironmentProxyKind : uint8_t { Http, Socks4, Socks4A, Socks5, Socks5Hostname };

struct TIdEnvironmentProxy {
  std::string Variable;  // the variable the proxy came from; empty: connect directly
  TIdEnvironmentProxyKind Kind = TIdEnvironmentProxyKind::Http;
  std::string Host;  // an IPv6 literal without its brackets
  int32_t Port = 0;
  std::string Username;  // decoded
  std::string Password;  // decoded
};

// The proxy for a request to AURI, or one with no Variable when the request goes direct (a
// scheme other than http and https, no variable set, or a host that no_proxy names).
// Raises EIdProxyEnvironmentError for a proxy that cannot be used: the request must then
// fail rather than quietly go around the proxy the environment meant. Without ALookup the
// process environment is read.
TIdEnvironmentProxy EnvironmentProxyFor(const TIdURI& AURI, const TIdEnvironmentLookup& ALookup = {});

// Sets AProxy to the environment's HTTP proxy for AURL: server, port and Basic credentials,
// or no server at all when the request goes direct. Everything AProxy held before is
// replaced. A SOCKS proxy in the environment raises EIdProxyEnvironmentError here: it needs
// the form below.
void ProxyParamsFromEnvironment(TIdProxyConnectionInfo& AProxy, const std::string& AURL,
                                const TIdEnvironmentLookup& ALookup = {});
// The same for an HTTP or a SOCKS proxy: the one the environment names is set (on AProxy or
// on ASocks), and the other is switched off; both are off when the request goes direct.
// ASocks is what the client's TransparentProxy refers to.
void ProxyParamsFromEnvironment(TIdProxyConnectionInfo& AProxy, TIdSocksInfo& ASocks, const std::string& AURL,
                                const TIdEnvironmentLookup& ALookup = {});

}  // namespace brondle
