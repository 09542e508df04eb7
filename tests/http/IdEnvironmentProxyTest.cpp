/*
 * Checks how a request's URL and a set of environment variables decide its proxy.
 * EnvironmentProxyFor picks the variable and splits its text into host, port and credentials;
 * ProxyParamsFromEnvironment carries that choice into the HTTP proxy record and, where given, the
 * SOCKS settings. The variables come from a map through a lookup function, so no test touches the
 * environment of the process. An empty Variable in the result means a direct request, and text
 * that names no usable proxy raises EIdProxyEnvironmentError instead of going direct.
 */
#include "http/IdEnvironmentProxy.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "app/ChildProcess.h"
#include "http/IdHTTPHeaderInfo.h"
#include "message/IdHostName.h"
#include "message/IdURI.h"
#include "net/IdSocks.h"

using namespace brondle;

namespace {

using Env = std::map<std::string, std::string>;

// The lookup holds a reference to AEnv, so the map must outlive it. A map written in place inside
// a call lives until that full expression ends, which is long enough for a lookup used in the same
// call but not for one that is stored.
TIdEnvironmentLookup From(const Env& AEnv) {
  return [&AEnv](const std::string& AName) -> std::optional<std::string> {
    // A variable set to "" is returned as an empty string, not as nullopt, so the code under test
    // itself has to treat the two alike.
    const auto it = AEnv.find(AName);
    if (it == AEnv.end()) return std::nullopt;
    return it->second;
  };
}

// "host:port" of the proxy taken, "" when the request goes direct.
std::string ProxyOf(const std::string& AURL, const Env& AEnv) {
  // Exceptions pass through to the caller; the tests for host names without an ASCII form rely on
  // that.
  const TIdEnvironmentProxy proxy = EnvironmentProxyFor(TIdURI(AURL), From(AEnv));
  return proxy.Variable.empty() ? "" : proxy.Host + ":" + std::to_string(proxy.Port);
}

}  // namespace

TEST(EnvironmentProxy, EachSchemeReadsItsOwnVariablesFirst) {
  struct Case {
    const char* url;
    Env env;
    const char* variable;  // "" for a direct request
  };
  // Every name is set, each with its own host and port, so a case that uses this map shows which
  // name wins, while the smaller maps show what is read when that name is absent.
  const Env all = {{"http_proxy", "h:1"},  {"HTTP_PROXY", "H:2"}, {"https_proxy", "s:3"},
                   {"HTTPS_PROXY", "S:4"}, {"all_proxy", "a:5"},  {"ALL_PROXY", "A:6"}};
  const Case cases[] = {
      {"http://example.org/", all, "http_proxy"},
      {"HTTP://example.org/", all, "http_proxy"},
      {"https://example.org/", all, "https_proxy"},
      // A CGI server sets HTTP_PROXY from a request's Proxy header: the upper-case name is
      // never read.
      {"http://example.org/", {{"HTTP_PROXY", "H:2"}}, ""},
      {"http://example.org/", {{"HTTP_PROXY", "H:2"}, {"ALL_PROXY", "A:6"}}, "ALL_PROXY"},
      {"https://example.org/", {{"HTTPS_PROXY", "S:4"}, {"all_proxy", "a:5"}}, "HTTPS_PROXY"},
      {"https://example.org/", {{"http_proxy", "h:1"}}, ""},
      {"http://example.org/", {{"https_proxy", "s:3"}}, ""},
      {"https://example.org/", {{"all_proxy", "a:5"}, {"ALL_PROXY", "A:6"}}, "all_proxy"},
      {"http://example.org/", {{"ALL_PROXY", "A:6"}}, "ALL_PROXY"},
      // Set but empty is not set.
      {"http://example.org/", {{"http_proxy", ""}, {"all_proxy", "a:5"}}, "all_proxy"},
      {"ftp://example.org/", all, ""},
      {"http://example.org/", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " expecting " + c.variable);
    EXPECT_EQ(EnvironmentProxyFor(TIdURI(c.url), From(c.env)).Variable, c.variable);
  }
}

// The user information is cut off at the last "@" and divided at its first ":", and the escapes
// are decoded in the parts. So "us%65r:p%40ss%3Aw%2f" gives the user "user" and the password
// "p@ss:w/".
TEST(EnvironmentProxy, ProxyTextGivesHostPortAndDecodedCredentials) {
  struct Case {
    const char* value;
    const char* host;
    int32_t port;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://proxy.corp:3128", "proxy.corp", 3128, "", ""},
      {"http://proxy.corp:3128/", "proxy.corp", 3128, "", ""},
      {"HTTP://proxy.corp", "proxy.corp", 1080, "", ""},
      {"proxy.corp:8080", "proxy.corp", 8080, "", ""},
      {"proxy.corp", "proxy.corp", 1080, "", ""},
      {"  http://p:1  ", "p", 1, "", ""},
      {"http://user:secret@p:3128", "p", 3128, "user", "secret"},
      {"user:secret@p:3128", "p", 3128, "user", "secret"},
      {"http://us%65r:p%40ss%3Aw%2f@p:3128", "p", 3128, "user", "p@ss:w/"},
      {"http://user@p:3128", "p", 3128, "user", ""},
      {"http://[::1]:3128", "::1", 3128, "", ""},
      {"http://p:65535", "p", 65535, "", ""},
      // A "%" that starts no escape is kept as it is.
      {"http://u:100%@p:1", "p", 1, "u", "100%"},
      // The user information ends at the last "@", as in any URL.
      {"http://u:p@ss@p:1", "p", 1, "u", "p@ss"},
      // A proxy is a host like any other: named in another script, it is reached by its A-labels.
      {"http://proxy.B\xC3\274cher.example:3128", "proxy.xn--bcher-kva.example", 3128, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const TIdEnvironmentProxy proxy =
        EnvironmentProxyFor(TIdURI("http://example.org/"), From({{"http_proxy", c.value}}));
    EXPECT_EQ(proxy.Variable, "http_proxy");
    EXPECT_EQ(proxy.Host, c.host);
    EXPECT_EQ(proxy.Port, c.port);
    EXPECT_EQ(proxy.Username, c.user);
    EXPECT_EQ(proxy.Password, c.password);
  }
}

// A bad value must raise an error that names the variable and the reason. Falling back to a direct
// request would bypass the proxy without a word.
TEST(EnvironmentProxy, ProxyThatCannotBeUsedFailsWithTheReasonAndNoCredentials) {
  struct Case {
    const char* value;
    const char* reason;  // part of the message
  };
  // Ports run from 1 to 65535, so 0 and 65536 both fail. The name "us%3Aer" is refused because its
  // decoded ":" would move the border between name and password once the two are joined for Basic
  // authentication.
  const Case cases[] = {
      {"https://user:secret@p:443", "scheme \"https\""},
      {"socks://user:secret@p:1080", "scheme \"socks\""},
      {"socks6://p", "scheme \"socks6\""},
      {"ftp://user:secret@p", "scheme \"ftp\""},
      {"1http://p", "not a URL"},
      {"http://user:secret@:3128", "no host"},
      {"http://p:0", "port"},
      {"http://p:65536", "port"},
      {"http://p:31x", "port"},
      {"http://p:-1", "port"},
      {"http://p:3128\r\nX: y", "control byte"},
      {"http://p q:3128", "blank"},
      // Decoded credentials are checked as a URL's are.
      {"http://user:sec%0Dret@p:3128", "The password in the URL holds a control byte."},
      {"http://us%3Aer:secret@p:3128", "The user name in the URL holds a \":\"."},
      {"http://user:secret@-b\xC3\274cher.example:3128", "host that is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    try {
      // The URL is https and only all_proxy is set, so the value is reached through the fallback
      // name, and that is the name the message must hold.
      EnvironmentProxyFor(TIdURI("https://example.org/"), From({{"all_proxy", c.value}}));
      ADD_FAILURE() << "accepted";
    } catch (const EIdProxyEnvironmentError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("all_proxy"), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

// The scheme of the proxy says its kind; the SOCKS settings and the HTTP proxy are set so
// that exactly one of them is on.
TEST(EnvironmentProxy, SocksSchemesSetTheSocksProxyAndSwitchTheHttpProxyOff) {
  // The host, port, user and password are those expected in the SOCKS settings, which is why the
  // HTTP proxy case wants them empty and the port 0. Fields a case leaves out take the defaults
  // given here.
  struct Case {
    const char* value;
    TSocksVersion version;  // svNoSocks: an HTTP proxy
    bool resolveLocally = false;
    TSocksAuthentication auth = saNoAuthentication;
    const char* host;
    int32_t port;
    const char* user = "";
    const char* password = "";
  };
  // With "socks5" the client resolves the target's name itself; with "socks5h" it leaves that to
  // the proxy. A user name switches SOCKS5 to saUsernamePassword even when no password follows,
  // while a SOCKS4 user id leaves the authentication at saNoAuthentication.
  const Case cases[] = {
      {.value = "socks4://p", .version = svSocks4, .host = "p", .port = 1080},
      {.value = "SOCKS4A://p:1081", .version = svSocks4A, .host = "p", .port = 1081},
      {.value = "socks4://uid@p", .version = svSocks4, .host = "p", .port = 1080, .user = "uid"},
      {.value = "socks5://p:9050", .version = svSocks5, .resolveLocally = true, .host = "p", .port = 9050},
      {.value = "socks5h://p", .version = svSocks5, .host = "p", .port = 1080},
      {.value = "socks5h://us%65r:p%40ss%3Aw@[::1]:1080",
       .version = svSocks5,
       .auth = saUsernamePassword,
       .host = "::1",
       .port = 1080,
       .user = "user",
       .password = "p@ss:w"},
      {.value = "socks5://user@p",
       .version = svSocks5,
       .resolveLocally = true,
       .auth = saUsernamePassword,
       .host = "p",
       .port = 1080,
       .user = "user"},
      {.value = "http://u:pw@p:3128", .version = svNoSocks, .host = "", .port = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (const char* variable : {"all_proxy", "https_proxy", "HTTPS_PROXY"}) {
      SCOPED_TRACE(variable);
      TIdProxyConnectionInfo proxy;
      // Both records start with old values, so a call that sets one kind of proxy without clearing
      // the other fails here.
      proxy.SetProxyServer("stale");
      TIdSocksInfo socks;
      socks.Version = svSocks4;
      socks.Host = "stale";
      const Env env = {{variable, c.value}};
      ProxyParamsFromEnvironment(proxy, socks, "https://example.org/", From(env));
      EXPECT_EQ(socks.Version, c.version);
      EXPECT_EQ(socks.ResolveLocally, c.resolveLocally);
      EXPECT_EQ(socks.Authentication, c.auth);
      EXPECT_EQ(socks.Host, c.host);
      EXPECT_EQ(socks.Port, c.port);
      EXPECT_EQ(socks.Username, c.user);
      EXPECT_EQ(socks.Password, c.password);
      EXPECT_EQ(proxy.ProxyServer(), c.version == svNoSocks ? "p" : "");
    }
  }
  // http_proxy takes a SOCKS proxy too; a no_proxy host goes direct with both off.
  TIdProxyConnectionInfo proxy;
  TIdSocksInfo socks;
  ProxyParamsFromEnvironment(proxy, socks, "http://example.org/", From({{"http_proxy", "socks5h://p"}}));
  EXPECT_EQ(socks.Version, svSocks5);
  // The settings still hold the SOCKS5 proxy of the call before; the direct request has to clear
  // them.
  ProxyParamsFromEnvironment(proxy, socks, "http://example.org/",
                             From({{"http_proxy", "socks5h://p"}, {"no_proxy", "example.org"}}));
  EXPECT_EQ(socks.Version, svNoSocks);
  EXPECT_FALSE(socks.IsActive());
  EXPECT_EQ(proxy.ProxyServer(), "");
  // The form without SOCKS settings refuses what it cannot set.
  EXPECT_THROW(ProxyParamsFromEnvironment(proxy, "http://example.org/", From({{"http_proxy", "socks5h://p"}})),
               EIdProxyEnvironmentError);
}

TEST(EnvironmentProxy, NoProxyNamesHostsDomainsAddressesAndAll) {
  struct Case {
    const char* noProxy;  // nullptr: not set
    const char* host;
    bool direct;
  };
  // An empty list counts as no list, so "" keeps the direct route for loopback just as nullptr
  // does. An empty entry between two commas matches nothing.
  const Case cases[] = {
      {"example.org", "example.org", true},
      {"example.org", "EXAMPLE.ORG", true},
      {"example.org", "example.org.", true},
      {"example.org.", "example.org", true},
      {"example.org", "www.example.org", true},
      {".example.org", "www.example.org", true},
      {".example.org", "example.org", true},
      {"example.org", "badexample.org", false},
      {"example.org", "example.org.evil", false},
      {"www.example.org", "example.org", false},
      {"other, example.org ,third", "example.org", true},
      {"other,,third", "example.org", false},
      {"*", "anything.example", true},
      {"10.1.2.3", "10.1.2.3", true},
      {"1.2.3", "10.1.2.3", false},
      {"::1", "::1", true},
      {"[fe80::1]", "fe80::1", true},
      {"", "example.org", false},
      // Loopback goes direct unless a no_proxy list is given, which then alone decides.
      {nullptr, "localhost", true},
      {nullptr, "LocalHost", true},
      {nullptr, "127.0.0.1", true},
      {nullptr, "::1", true},
      {nullptr, "example.org", false},
      {"", "localhost", true},
      {"example.org", "localhost", false},
      {"example.org", "127.0.0.1", false},
      {"example.org,localhost", "localhost", true},
      // Entries and hosts meet in their A-label form, whichever form each was written in.
      {"b\xC3\274cher.example", "www.B\xC3\234CHER.example", true},
      {"xn--bcher-kva.example", "b%C3%BCcher.example", true},
      {".m\xC3\xBCller.example", "www.m\xC3\xBCller.example", true},
      // An entry without an ASCII form names no host and leaves the rest of the list working.
      {"-b\xC3\274cher.example, b\xC3\274cher.example", "b\xC3\274cher.example", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noProxy ? c.noProxy : "(not set)") + " / " + c.host);
    // Each spelling is tried alone and must give the same answer.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      Env env = {{"http_proxy", "p:1"}};
      if (c.noProxy) env[name] = c.noProxy;
      const std::string host =
          std::string(c.host).find(':') != std::string::npos ? "[" + std::string(c.host) + "]" : std::string(c.host);
      EXPECT_EQ(ProxyOf("http://" + host + "/x", env), c.direct ? "" : "p:1") << name;
    }
  }
}

// The request's own host must convert, or the call throws; a no_proxy entry that does not convert
// is merely skipped.
TEST(EnvironmentProxy, AHostWithoutAnASCIIFormIsRefusedBeforeAProxyIsChosen) {
  EXPECT_THROW(ProxyOf("http://-b\xC3\274cher.example/", {{"http_proxy", "p:1"}}), EIdInvalidHostName);
}

// IDNA2008 keeps ß: "faß.de" is not "fass.de", so an entry for the one does not cover the
// other. A converter on the old rules (wine's) would make them one, and refuses the name.
TEST(EnvironmentProxy, NoProxyKeepsSharpSApartFromDoubleS) {
  // The second entry is "straße" in UTF-8. It covers the A-label form "xn--strae-oqa" below, but
  // not "strasse".
  const Env env = {{"http_proxy", "p:1"}, {"no_proxy", "fass.de, .stra\xC3\237e.example"}};
  if (brondle::test::UnderWine()) {
    EXPECT_THROW(ProxyOf("http://fa\xC3\x9F.de/", env), EIdInvalidHostName);
    return;
  }
  EXPECT_EQ(ProxyOf("http://fa\xC3\x9F.de/", env), "p:1");
  EXPECT_EQ(ProxyOf("http://fass.de/", env), "");
  EXPECT_EQ(ProxyOf("http://www.xn--strae-oqa.example/", env), "");
  EXPECT_EQ(ProxyOf("http://www.strasse.example/", env), "p:1");
}

// The two lists are not merged: once no_proxy is set, b.example in NO_PROXY has no effect and its
// request takes the proxy.
TEST(EnvironmentProxy, LowerCaseNoProxyWinsOverUpperCase) {
  const Env env = {{"https_proxy", "p:1"}, {"no_proxy", "a.example"}, {"NO_PROXY", "b.example"}};
  EXPECT_EQ(ProxyOf("https://a.example/", env), "");
  EXPECT_EQ(ProxyOf("https://b.example/", env), "p:1");
}

TEST(EnvironmentProxy, FillsTheProxyRecordAndEmptiesItForADirectRequest) {
  // The "%40" is decoded before the credentials are stored, so the header below is the Base64 form
  // of "u@x:pw".
  const Env env = {{"http_proxy", "http://u%40x:pw@proxy:3128"}, {"no_proxy", "inside.example"}};
  TIdProxyConnectionInfo proxy;
  ProxyParamsFromEnvironment(proxy, "http://outside.example/f", From(env));
  EXPECT_EQ(proxy.ProxyServer(), "proxy");
  EXPECT_EQ(proxy.ProxyPort(), 3128);
  EXPECT_EQ(proxy.ProxyUsername, "u@x");
  EXPECT_EQ(proxy.ProxyPassword, "pw");
  EXPECT_TRUE(proxy.BasicAuthentication);
  EXPECT_EQ(proxy.ProxyAuthorization(), "Basic dUB4OnB3");

  // The same record is used again on purpose. Each field filled by the first call has to be
  // emptied, or a direct request would still carry the proxy's credentials.
  ProxyParamsFromEnvironment(proxy, "http://inside.example/f", From(env));
  EXPECT_EQ(proxy.ProxyServer(), "");
  EXPECT_EQ(proxy.ProxyPort(), 0);
  EXPECT_EQ(proxy.ProxyUsername, "");
  EXPECT_EQ(proxy.ProxyPassword, "");
  EXPECT_FALSE(proxy.BasicAuthentication);
  EXPECT_EQ(proxy.ProxyAuthorization(), "");
}
