#include "net/IdSocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/IdException.h"
#include "net/IdIOHandlerStack.h"
#include "support/HostAddressStack.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::HostAddressStack;
using brondle::test::kServerWaitMs;
using brondle::test::ScriptedServer;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "s3cret-pw";
// The destination port of the tables, 8080: 0x1F 0x90 on the wire.
constexpr int kPort = 8080;
const std::string kPortBytes("\x1F\x90", 2);

std::string Bytes(std::initializer_list<int> AValues) {
  std::string out;
  for (int v : AValues) out += static_cast<char>(v);
  return out;
}

// One step of a negotiation: what the client must send, and what the proxy answers then.
struct Exchange {
  std::string client;
  std::string proxy;
};

struct SocksSettings {
  SocksSettings(TSocksVersion AVersion, TSocksAuthentication AAuth = saNoAuthentication, std::string AUser = {},
                std::string APassword = {}, bool AResolveLocally = false)
      : version(AVersion),
        auth(AAuth),
        user(std::move(AUser)),
        password(std::move(APassword)),
        resolveLocally(AResolveLocally) {}
  TSocksVersion version;
  TSocksAuthentication auth;
  std::string user;
  std::string password;
  bool resolveLocally;
};

// A scripted proxy that plays AExchanges, then (for a tunnel that opened) answers "ping"
// with "pong" as the destination would.
ConnScript ProxyScript(const std::vector<Exchange>& AExchanges, bool AThenPong) {
  ConnScript script;
  size_t total = 0;
  for (const Exchange& e : AExchanges) {
    total += e.client.size();
    if (!e.client.empty()) script.AwaitBytes(total);
    if (!e.proxy.empty()) script.Send(e.proxy);
  }
  if (AThenPong) script.AwaitBytes(total + 4).Send("pong");
  return script;
}

std::unique_ptr<TIdIOHandlerStack> Handler(const SocksSettings& ASettings, int AProxyPort, const std::string& AHost) {
  TIdSocksInfo socks;
  socks.Version = ASettings.version;
  socks.Authentication = ASettings.auth;
  socks.Username = ASettings.user;
  socks.Password = ASettings.password;
  socks.ResolveLocally = ASettings.resolveLocally;
  socks.Host = "127.0.0.1";
  socks.Port = AProxyPort;
  auto h = std::make_unique<TIdIOHandlerStack>();
  h->SetTransparentProxy(&socks);  // no owner: the handler keeps a copy
  h->SetHost(AHost);
  h->SetPort(kPort);
  h->ReadTimeout = kServerWaitMs;
  return h;
}

std::string ClientBytes(const std::vector<Exchange>& AExchanges) {
  std::string all;
  for (const Exchange& e : AExchanges) all += e.client;
  return all;
}

const std::string kIPv4Reply = Bytes({5, 0, 0, 1, 10, 0, 0, 9}) + kPortBytes;

struct OpenCase {
  const char* name;
  SocksSettings settings;
  std::string host;
  std::vector<Exchange> exchanges;
};

const std::vector<OpenCase>& OpenCases() {
  static const std::vector<OpenCase> cases = {
      {"5, a name goes to the proxy",
       {svSocks5},
       "origin.example",
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {Bytes({5, 1, 0, 3, 14}) + "origin.example" + kPortBytes, kIPv4Reply}}},
      {"5, an IPv4 address",
       {svSocks5},
       "127.0.0.1",
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + kPortBytes, kIPv4Reply}}},
      {"5, an IPv6 address",
       {svSocks5},
       "::1",
       {{Bytes({5, 1, 0}), Bytes({5, 0})},
        {Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}) + kPortBytes, kIPv4Reply}}},
      {"5, a name resolved here",
       {svSocks5, saNoAuthentication, "", "", true},
       "localhost",
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + kPortBytes, kIPv4Reply}}},
      {"5, user name and password",
       {svSocks5, saUsernamePassword, "alice", kPassword},
       "origin.example",
       {{Bytes({5, 2, 0, 2}), Bytes({5, 2})},
        {Bytes({1, 5}) + "alice" + Bytes({9}) + kPassword, Bytes({1, 0})},
        {Bytes({5, 1, 0, 3, 14}) + "origin.example" + kPortBytes, kIPv4Reply}}},
      {"5, a user name and a password of 255 bytes each",
       {svSocks5, saUsernamePassword, std::string(255, 'u'), std::string(255, 'p')},
       "127.0.0.1",
       {{Bytes({5, 2, 0, 2}), Bytes({5, 2})},
        {Bytes({1, 255}) + std::string(255, 'u') + Bytes({255}) + std::string(255, 'p'), Bytes({1, 0})},
        {Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + kPortBytes, kIPv4Reply}}},
      {"5, a host name of 255 bytes",
       {svSocks5},
       std::string(255, 'n'),
       {{Bytes({5, 1, 0}), Bytes({5, 0})},
        {Bytes({5, 1, 0, 3, 255}) + std::string(255, 'n') + kPortBytes, kIPv4Reply}}},
      {"5, credentials offered, the proxy wants none",
       {svSocks5, saUsernamePassword, "alice", kPassword},
       "127.0.0.1",
       {{Bytes({5, 2, 0, 2}), Bytes({5, 0})}, {Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + kPortBytes, kIPv4Reply}}},
      {"5, the bound address a name",
       {svSocks5},
       "127.0.0.1",
       {{Bytes({5, 1, 0}), Bytes({5, 0})},
        {Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + kPortBytes, Bytes({5, 0, 0, 3, 3}) + "box" + kPortBytes}}},
      {"5, the bound address IPv6",
       {svSocks5},
       "127.0.0.1",
       {{Bytes({5, 1, 0}), Bytes({5, 0})},
        {Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + kPortBytes, Bytes({5, 0, 0, 4}) + std::string(16, '\x07') + kPortBytes}}},
      {"4, an IPv4 address and the user id",
       {svSocks4, saNoAuthentication, "uid", kPassword},
       "127.0.0.1",
       {{Bytes({4, 1}) + kPortBytes + Bytes({127, 0, 0, 1}) + "uid" + Bytes({0}), Bytes({0, 90, 0, 0, 0, 0, 0, 0})}}},
      {"4, a name resolved here",
       {svSocks4},
       "localhost",
       {{Bytes({4, 1}) + kPortBytes + Bytes({127, 0, 0, 1, 0}), Bytes({0, 90, 0, 0, 0, 0, 0, 0})}}},
      {"4A, a name goes to the proxy",
       {svSocks4A, saNoAuthentication, "uid"},
       "origin.example",
       {{Bytes({4, 1}) + kPortBytes + Bytes({0, 0, 0, 1}) + "uid" + Bytes({0}) + "origin.example" + Bytes({0}),
         Bytes({0, 90, 0, 0, 0, 0, 0, 0})}}},
      {"4A, an address is sent as one",
       {svSocks4A},
       "127.0.0.1",
       {{Bytes({4, 1}) + kPortBytes + Bytes({127, 0, 0, 1, 0}), Bytes({0, 90, 1, 2, 3, 4, 5, 6})}}},
  };
  return cases;
}

TEST(SocksNegotiation, OpensTheWayWithTheExactBytesOfEachVersion) {
  for (const OpenCase& c : OpenCases()) {
    SCOPED_TRACE(c.name);
    ScriptedServer proxy;
    proxy.AddConnection(ProxyScript(c.exchanges, true));
    auto h = Handler(c.settings, proxy.Port(), c.host);
    ASSERT_NO_THROW(h->OpenHandler());
    // The tunnel carries our bytes, and the destination's answer reaches us whole.
    h->WriteText("ping");
    TBytes pong;
    h->ReadByteRun(pong, 4);
    EXPECT_EQ(std::string(pong.begin(), pong.end()), "pong");
    ASSERT_TRUE(proxy.WaitForBytes(0, ClientBytes(c.exchanges).size() + 4));
    EXPECT_EQ(proxy.Received(0), ClientBytes(c.exchanges) + "ping");
  }
}

// localhost stands for ::1 and 127.0.0.1 alike: the proxy gets the IPv4 address, unless the
// caller asked for IPv6.
TEST(SocksNegotiation, ANameResolvedHereTakesTheCallersFamilyAndIPv4First) {
  const struct {
    const char* name;
    std::optional<TIdIPVersion> family;
    std::string address;  // as the request carries it
  } cases[] = {
      {"no family set", std::nullopt, Bytes({1, 127, 0, 0, 1})},
      {"IPv4", Id_IPv4, Bytes({1, 127, 0, 0, 1})},
      {"IPv6", Id_IPv6, Bytes({4}) + std::string(15, '\0') + Bytes({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Exchange> exchanges = {{Bytes({5, 1, 0}), Bytes({5, 0})},
                                             {Bytes({5, 1, 0}) + c.address + kPortBytes, kIPv4Reply}};
    ScriptedServer proxy;
    proxy.AddConnection(ProxyScript(exchanges, true));
    auto h = Handler({svSocks5, saNoAuthentication, "", "", true}, proxy.Port(), "localhost");
    h->SetIPVersionLimit(c.family);
    ASSERT_NO_THROW(h->OpenHandler());
    h->WriteText("ping");
    TBytes pong;
    h->ReadByteRun(pong, 4);
    EXPECT_EQ(proxy.Received(0), ClientBytes(exchanges) + "ping");
  }
}

template <class E>
bool Is(const std::exception& AFailure) {
  return dynamic_cast<const E*>(&AFailure) != nullptr;
}

// A name is resolved here for SOCKS 4: one without an IPv4 address, or one not found, cannot
// be sent, and the proxy hears nothing; SOCKS 5 takes the IPv6 address.
TEST(SocksNegotiation, ANameWithoutAnIPv4AddressCannotGoThroughSocks4) {
  HostAddressStack names({{"v6only.test", {{"0:0:0:0:0:0:0:1", Id_IPv6}}}});
  const struct {
    const char* host;
    const char* message;
  } cases[] = {
      {"v6only.test",
       "cannot carry the host name of v6only.test:8080, and it has no IPv4 address here (Socket Error # "},
      {"missing.test",
       "cannot carry the host name of missing.test:8080, and it has no IPv4 address here (Socket Error # "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ScriptedServer proxy;
    proxy.AddConnection(ConnScript().KeepOpen());
    auto h = Handler({svSocks4}, proxy.Port(), c.host);
    try {
      h->OpenHandler();
      ADD_FAILURE() << "a name without an IPv4 address went to SOCKS 4";
    } catch (const EIdSocksError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    h->CloseHandler();
    ASSERT_TRUE(proxy.WaitForPeerClose(0));
    EXPECT_EQ(proxy.Received(0), "");
  }
  const std::vector<Exchange> exchanges = {
      {Bytes({5, 1, 0}), Bytes({5, 0})},
      {Bytes({5, 1, 0, 4}) + std::string(15, '\0') + Bytes({1}) + kPortBytes, kIPv4Reply}};
  ScriptedServer proxy;
  proxy.AddConnection(ProxyScript(exchanges, true));
  auto h = Handler({svSocks5, saNoAuthentication, "", "", true}, proxy.Port(), "v6only.test");
  ASSERT_NO_THROW(h->OpenHandler());
  h->WriteText("ping");
  TBytes pong;
  h->ReadByteRun(pong, 4);
  EXPECT_EQ(proxy.Received(0), ClientBytes(exchanges) + "ping");
}

struct FailCase {
  const char* name;
  SocksSettings settings;
  std::string host;
  std::vector<Exchange> exchanges;  // the last answer is the one refused
  bool (*kind)(const std::exception&);
  const char* message;  // a part of what() that says what the proxy answered
};

const std::string kGreeting5 = Bytes({5, 1, 0});
const std::string kRequest5 = Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + kPortBytes;
const std::string kRequest4 = Bytes({4, 1}) + kPortBytes + Bytes({127, 0, 0, 1, 0});

std::vector<Exchange> Refused5(int ACode) {
  return {{kGreeting5, Bytes({5, 0})}, {kRequest5, Bytes({5, ACode, 0, 1, 0, 0, 0, 0, 0, 0})}};
}

const std::vector<FailCase>& FailCases() {
  const SocksSettings v5{svSocks5};
  const SocksSettings v4{svSocks4};
  const SocksSettings withPassword{svSocks5, saUsernamePassword, "alice", kPassword};
  const std::string greetingWithPassword = Bytes({5, 2, 0, 2});
  const std::string auth = Bytes({1, 5}) + "alice" + Bytes({9}) + kPassword;
  static const std::vector<FailCase> cases = {
      {"5 reply 1", v5, "127.0.0.1", Refused5(1), Is<EIdSocksServerGeneralError>,
       "general SOCKS server failure (reply 1)"},
      {"5 reply 2", v5, "127.0.0.1", Refused5(2), Is<EIdSocksServerPermissionError>,
       "not allowed by its rules (reply 2)"},
      {"5 reply 3", v5, "127.0.0.1", Refused5(3), Is<EIdSocksServerNetUnreachableError>,
       "network unreachable (reply 3)"},
      {"5 reply 4", v5, "127.0.0.1", Refused5(4), Is<EIdSocksServerHostUnreachableError>, "host unreachable (reply 4)"},
      {"5 reply 5", v5, "127.0.0.1", Refused5(5), Is<EIdSocksServerConnectionRefusedError>,
       "refused the connection to 127.0.0.1:8080: connection refused (reply 5)"},
      {"5 reply 6", v5, "127.0.0.1", Refused5(6), Is<EIdSocksServerTTLExpiredError>, "TTL expired (reply 6)"},
      {"5 reply 7", v5, "127.0.0.1", Refused5(7), Is<EIdSocksServerCommandError>, "command not supported (reply 7)"},
      {"5 reply 8", v5, "127.0.0.1", Refused5(8), Is<EIdSocksServerAddressError>,
       "address type not supported (reply 8)"},
      {"5 reply 9", v5, "127.0.0.1", Refused5(9), Is<EIdSocksUnknownError>, "an unknown reply (reply 9)"},
      {"4 reply 91",
       v4,
       "127.0.0.1",
       {{kRequest4, Bytes({0, 91, 0, 0, 0, 0, 0, 0})}},
       Is<EIdSocksRequestFailed>,
       "rejected or failed (reply 91)"},
      {"4 reply 92",
       v4,
       "127.0.0.1",
       {{kRequest4, Bytes({0, 92, 0, 0, 0, 0, 0, 0})}},
       Is<EIdSocksRequestServerFailed>,
       "identd of this machine (reply 92)"},
      {"4 reply 93",
       v4,
       "127.0.0.1",
       {{kRequest4, Bytes({0, 93, 0, 0, 0, 0, 0, 0})}},
       Is<EIdSocksRequestIdentFailed>,
       "another user id (reply 93)"},
      {"4 reply 94",
       v4,
       "127.0.0.1",
       {{kRequest4, Bytes({0, 94, 0, 0, 0, 0, 0, 0})}},
       Is<EIdSocksUnknownError>,
       "an unknown reply (reply 94)"},
      {"4 wrong version",
       v4,
       "127.0.0.1",
       {{kRequest4, Bytes({4, 90, 0, 0, 0, 0, 0, 0})}},
       Is<EIdSocksServerRespondError>,
       "version 4 where a SOCKS 4 answer has 0"},
      {"4 answer cut short",
       v4,
       "127.0.0.1",
       {{kRequest4, Bytes({0, 90, 0})}},
       Is<EIdSocksServerRespondError>,
       "closed the connection after 3 of the 8 bytes of its answer to the request"},
      {"5 greeting answer cut short",
       v5,
       "127.0.0.1",
       {{kGreeting5, Bytes({5})}},
       Is<EIdSocksServerRespondError>,
       "after 1 of the 2 bytes of its answer to the greeting"},
      {"5 address cut short",
       v5,
       "127.0.0.1",
       {{kGreeting5, Bytes({5, 0})}, {kRequest5, Bytes({5, 0, 0, 1, 10, 0})}},
       Is<EIdSocksServerRespondError>,
       "after 2 of the 6 bytes of the address of its answer"},
      {"5 greeting answered as 4",
       v5,
       "127.0.0.1",
       {{kGreeting5, Bytes({4, 0})}},
       Is<EIdSocksServerRespondError>,
       "answered the greeting with the version 4 where 5 belongs"},
      {"5 request answered as 4",
       v5,
       "127.0.0.1",
       {{kGreeting5, Bytes({5, 0})}, {kRequest5, Bytes({4, 0, 0, 1})}},
       Is<EIdSocksServerRespondError>,
       "answered the request with the version 4 where 5 belongs"},
      {"5 unknown address type",
       v5,
       "127.0.0.1",
       {{kGreeting5, Bytes({5, 0})}, {kRequest5, Bytes({5, 0, 0, 9, 1, 2, 3, 4, 5, 6})}},
       Is<EIdSocksServerRespondError>,
       "the unknown address type 9"},
      {"5 reserved byte set",
       v5,
       "127.0.0.1",
       {{kGreeting5, Bytes({5, 0})}, {kRequest5, Bytes({5, 0, 1, 1})}},
       Is<EIdSocksServerRespondError>,
       "1 in the reserved byte"},
      {"5 empty bound name",
       v5,
       "127.0.0.1",
       {{kGreeting5, Bytes({5, 0})}, {kRequest5, Bytes({5, 0, 0, 3, 0})}},
       Is<EIdSocksServerRespondError>,
       "an empty host name"},
      {"5 bytes past the answer",
       v5,
       "127.0.0.1",
       {{kGreeting5, Bytes({5, 0})}, {kRequest5, kIPv4Reply + "HTTP"}},
       Is<EIdSocksServerRespondError>,
       "sent 4 bytes more than its answer"},
      {"5 no acceptable method",
       v5,
       "127.0.0.1",
       {{kGreeting5, Bytes({5, 0xFF})}},
       Is<EIdSocksAuthMethodError>,
       "accepts none of the offered authentication methods (none)"},
      {"5 a method not offered",
       v5,
       "127.0.0.1",
       {{kGreeting5, Bytes({5, 2})}},
       Is<EIdSocksAuthMethodError>,
       "chose the authentication method 2, which was not offered"},
      {"5 credentials refused",
       withPassword,
       "127.0.0.1",
       {{greetingWithPassword, Bytes({5, 2})}, {auth, Bytes({1, 1})}},
       Is<EIdSocksAuthError>,
       "refused the user name and password (status 1)"},
      {"5 credentials answered as 5",
       withPassword,
       "127.0.0.1",
       {{greetingWithPassword, Bytes({5, 2})}, {auth, Bytes({5, 0})}},
       Is<EIdSocksServerRespondError>,
       "answered the user name and password with the version 5 where 1 belongs"},
      // Refused before the proxy hears anything.
      {"4 cannot carry IPv6", v4, "::1", {}, Is<EIdSocksError>, "SOCKS 4 knows IPv4 only"},
      {"4A cannot carry IPv6", {svSocks4A}, "::1", {}, Is<EIdSocksError>, "SOCKS 4 knows IPv4 only"},
      {"5 user name too long",
       {svSocks5, saUsernamePassword, std::string(256, 'u'), kPassword},
       "127.0.0.1",
       {},
       Is<EIdSocksError>,
       "a user name that is empty or longer than 255 bytes"},
      {"5 no user name",
       {svSocks5, saUsernamePassword, "", kPassword},
       "127.0.0.1",
       {},
       Is<EIdSocksError>,
       "a user name that is empty"},
      {"5 password too long",
       {svSocks5, saUsernamePassword, "alice", std::string(256, 'p')},
       "127.0.0.1",
       {},
       Is<EIdSocksError>,
       "a password longer than 255 bytes"},
      {"4 user id with a NUL",
       {svSocks4, saNoAuthentication, std::string("a\0b", 3)},
       "127.0.0.1",
       {},
       Is<EIdSocksError>,
       "a user id longer than 255 bytes or with a NUL"},
      {"5 name with a NUL", v5, std::string("a\0b", 3), {}, Is<EIdSocksError>, "holds a NUL"},
      {"5 name of 256 bytes", v5, std::string(256, 'n'), {}, Is<EIdSocksError>, "longer than 255 bytes"},
  };
  return cases;
}

TEST(SocksNegotiation, RefusalsAndMalformedAnswersRaiseWhatTheProxySaid) {
  for (const FailCase& c : FailCases()) {
    SCOPED_TRACE(c.name);
    ScriptedServer proxy;
    proxy.AddConnection(ProxyScript(c.exchanges, false));
    auto h = Handler(c.settings, proxy.Port(), c.host);
    try {
      h->OpenHandler();
      ADD_FAILURE() << "the negotiation did not fail";
    } catch (const std::exception& e) {
      EXPECT_TRUE(c.kind(e)) << typeid(e).name() << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("SOCKS"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos) << e.what();
    }
    // Nothing went out past the step that failed.
    h->CloseHandler();
    ASSERT_TRUE(proxy.WaitForScriptEnd(0));
    EXPECT_EQ(proxy.Received(0), ClientBytes(c.exchanges));
  }
}

TEST(SocksNegotiation, ASilentProxyEndsWithinTheHandlersTimeLimit) {
  const struct {
    const char* name;
    int readTimeout;
    int connectTimeout;
    bool (*kind)(const std::exception&);
  } cases[] = {
      {"read time-out", 300, 0, Is<EIdReadTimeout>},
      {"connect time-out", 0, 300, Is<EIdConnectTimeout>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer proxy;
    // The greeting is answered in part, then nothing more comes.
    proxy.AddConnection(ConnScript().AwaitBytes(3).Send(Bytes({5})).KeepOpen());
    auto h = Handler({svSocks5}, proxy.Port(), "127.0.0.1");
    h->ReadTimeout = c.readTimeout;
    h->ConnectTimeout = c.connectTimeout;
    const auto start = Clock::now();
    try {
      h->OpenHandler();
      ADD_FAILURE() << "a silent proxy was taken as an open way";
    } catch (const std::exception& e) {
      EXPECT_TRUE(c.kind(e)) << typeid(e).name() << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("did not finish its answer to the greeting"), std::string::npos) << e.what();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 3000);
  }
}

// A chain: the socket goes to the first proxy, which is asked for the second; the second is
// asked for the destination.
TEST(SocksNegotiation, AChainOpensEachHopInTurn) {
  ScriptedServer proxy;
  const std::string toSecond = Bytes({5, 1, 0, 1, 127, 0, 0, 2, 0x04, 0x38});  // 127.0.0.2:1080
  const std::string toDestination = Bytes({4, 1}) + kPortBytes + Bytes({127, 0, 0, 1, 0});
  proxy.AddConnection(ProxyScript(
      {{kGreeting5, Bytes({5, 0})}, {toSecond, kIPv4Reply}, {toDestination, Bytes({0, 90, 0, 0, 0, 0, 0, 0})}}, true));
  TIdSocksInfo second;
  second.Version = svSocks4;
  second.Host = "127.0.0.2";
  second.Port = 1080;
  TIdComponent owner;
  auto* first = new TIdSocksInfo(&owner);  // with an owner: the handler refers to it
  first->Version = svSocks5;
  first->Host = "127.0.0.1";
  first->Port = proxy.Port();
  first->SetChainedProxy(&second);
  TIdIOHandlerStack h;
  h.SetTransparentProxy(first);
  h.SetHost("127.0.0.1");
  h.SetPort(kPort);
  h.ReadTimeout = kServerWaitMs;
  ASSERT_NO_THROW(h.OpenHandler());
  h.WriteText("ping");
  TBytes pong;
  h.ReadByteRun(pong, 4);
  EXPECT_EQ(std::string(pong.begin(), pong.end()), "pong");
  EXPECT_EQ(proxy.Received(0), kGreeting5 + toSecond + toDestination + "ping");
}

TEST(SocksInfo, TheConnectionKeyTellsSettingsApartAndIsEmptyWhenInactive) {
  TIdSocksInfo a;
  EXPECT_EQ(a.ConnectionKey(), "");
  a.Version = svSocks5;
  a.Host = "127.0.0.1";
  a.Port = 1080;
  const std::string key = a.ConnectionKey();
  EXPECT_NE(key, "");
  TIdSocksInfo b;
  b.AssignFrom(a);
  EXPECT_EQ(b.ConnectionKey(), key);
  for (auto change : std::vector<void (*)(TIdSocksInfo&)>{
           [](TIdSocksInfo& s) { s.Version = svSocks4A; }, [](TIdSocksInfo& s) { s.Port = 1081; },
           [](TIdSocksInfo& s) { s.Password = "x"; }, [](TIdSocksInfo& s) { s.ResolveLocally = true; },
           [](TIdSocksInfo& s) { s.Authentication = saUsernamePassword; }}) {
    TIdSocksInfo c;
    c.AssignFrom(a);
    change(c);
    EXPECT_NE(c.ConnectionKey(), key);
  }
}

}  // namespace
