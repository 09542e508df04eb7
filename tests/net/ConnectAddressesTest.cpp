#include "net/IdIOHandlerStack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "net/IdSocks.h"
#include "stack/IdSocketHandle.h"
#include "support/HostAddressStack.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::Address;
using brondle::test::ConnScript;
using brondle::test::HostAddressStack;
using brondle::test::Peer;
using brondle::test::Peers;
using brondle::test::ScriptedServer;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Canonical(const std::string& AIP) {
  const std::string v6 = TIdStack::CanonicalIPv6(AIP);
  return v6.empty() ? AIP : v6;
}

bool NeedsIPv6(const std::vector<Address>& AAddresses) {
  for (const Address& a : AAddresses) {
    if (std::string(a.ip).find(':') != std::string::npos) return true;
  }
  return false;
}

struct ConnectCase {
  const char* name;
  std::vector<Address> addresses;  // what the test name resolves to, in this order
  std::optional<TIdIPVersion> family = std::nullopt;
  int32_t connectTimeout = 0;
  const char* winner;                 // the address that gets the connection; null: none
  std::vector<const char*> attempts;  // the addresses reported as tried, in order
  long long atLeastMs = 0;            // the connect cannot have been quicker
};

const ConnectCase kConnectCases[] = {
    {.name = "the first refuses",
     .addresses = {{"127.0.0.2", Peer::Refuses}, {"127.0.0.1", Peer::Serves}},
     .winner = "127.0.0.1",
     .attempts = {"127.0.0.2", "127.0.0.1"}},
    {.name = "the first stays silent, no time-out",
     .addresses = {{"127.0.0.2", Peer::Silent}, {"127.0.0.1", Peer::Serves}},
     .winner = "127.0.0.1",
     .attempts = {"127.0.0.2", "127.0.0.1"},
     .atLeastMs = IdConnectAttemptDelayMs - 10},
    {.name = "the first stays silent, within the time-out",
     .addresses = {{"127.0.0.2", Peer::Silent}, {"127.0.0.1", Peer::Serves}},
     .connectTimeout = 10000,
     .winner = "127.0.0.1",
     .attempts = {"127.0.0.2", "127.0.0.1"},
     .atLeastMs = IdConnectAttemptDelayMs - 10},
    // Waiting out each refusal's head start would take 2500 ms, past the time-out.
    {.name = "a refusal hands over at once",
     .addresses = {{"127.0.0.2", Peer::Refuses},
                   {"127.0.0.3", Peer::Refuses},
                   {"127.0.0.4", Peer::Refuses},
                   {"127.0.0.5", Peer::Refuses},
                   {"127.0.0.6", Peer::Refuses},
                   {"127.0.0.7", Peer::Refuses},
                   {"127.0.0.8", Peer::Refuses},
                   {"127.0.0.9", Peer::Refuses},
                   {"127.0.0.10", Peer::Refuses},
                   {"127.0.0.11", Peer::Refuses},
                   {"127.0.0.1", Peer::Serves}},
     .connectTimeout = 10 * IdConnectAttemptDelayMs - 500,
     .winner = "127.0.0.1",
     .attempts = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8",
                  "127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.1"}},
    {.name = "the first answers and the second is never tried",
     .addresses = {{"127.0.0.1", Peer::Serves}, {"127.0.0.2", Peer::Serves}},
     .winner = "127.0.0.1",
     .attempts = {"127.0.0.1"}},
    {.name = "a name with an IPv6 address only",
     .addresses = {{"::1", Peer::Serves}},
     .winner = "::1",
     .attempts = {"::1"}},
    {.name = "IPv6 refuses, IPv4 serves",
     .addresses = {{"::1", Peer::Refuses}, {"127.0.0.1", Peer::Serves}},
     .connectTimeout = 2000,
     .winner = "127.0.0.1",
     .attempts = {"::1", "127.0.0.1"}},
    {.name = "the caller's IPv4 passes over an IPv6 address that serves",
     .addresses = {{"::1", Peer::Serves}, {"127.0.0.1", Peer::Serves}},
     .family = Id_IPv4,
     .winner = "127.0.0.1",
     .attempts = {"127.0.0.1"}},
    {.name = "the caller's IPv6 passes over an IPv4 address that serves",
     .addresses = {{"127.0.0.1", Peer::Serves}, {"::1", Peer::Serves}},
     .family = Id_IPv6,
     .winner = "::1",
     .attempts = {"::1"}},
    {.name = "every address refuses",
     .addresses = {{"127.0.0.2", Peer::Refuses}, {"::1", Peer::Refuses}, {"127.0.0.3", Peer::Refuses}},
     .winner = nullptr,
     .attempts = {"127.0.0.2", "::1", "127.0.0.3"}},
};

TEST(ConnectToEveryAddress, TheFirstAddressThatAnswersGetsTheConnection) {
  for (const ConnectCase& c : kConnectCases) {
    SCOPED_TRACE(c.name);
    if (NeedsIPv6(c.addresses) && !ScriptedServer::IPv6Available()) {
      std::cout << "skipped without ::1: " << c.name << "\n";
      continue;
    }
    Peers peers(c.addresses);
    std::vector<TIdHostAddress> answer;
    for (const Address& a : c.addresses) {
      answer.push_back({Canonical(a.ip), std::string(a.ip).find(':') != std::string::npos ? Id_IPv6 : Id_IPv4});
    }
    HostAddressStack names({{"multi.test", answer}});

    TIdIOHandlerStack h;
    std::vector<std::string> tried;
    h.OnStatus = [&](TObject*, TIdStatus AStatus, const std::string& AText) {
      if (AStatus == stConnecting) tried.push_back(AText);
    };
    h.SetIPVersionLimit(c.family);
    h.ConnectTimeout = c.connectTimeout;
    h.SetHost("multi.test");
    h.SetPort(peers.Port());
    const auto start = Clock::now();
    if (c.winner) {
      ASSERT_NO_THROW(h.OpenHandler());
      EXPECT_EQ(h.ReadLine(), "hello from " + std::string(c.winner));
      EXPECT_EQ(h.SocketHandle()->RemoteIP, Canonical(c.winner));
      EXPECT_EQ(h.SocketHandle()->IPVersion(),
                std::string(c.winner).find(':') != std::string::npos ? Id_IPv6 : Id_IPv4);
      for (const Address& a : c.addresses) {
        if (a.peer == Peer::Serves) {
          EXPECT_EQ(peers.Accepted(a.ip), a.ip == std::string(c.winner) ? 1u : 0u) << a.ip;
        }
      }
    } else {
      try {
        h.OpenHandler();
        FAIL() << "no exception";
      } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), 10061);  // the last address's refusal
        EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
      }
      EXPECT_FALSE(h.SocketHandle()->IsAllocated());
    }
    const long long took = MsSince(start);
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LT(took, 10000);
    std::vector<std::string> want;
    for (const char* ip : c.attempts) want.push_back("Connecting to " + Canonical(ip) + ".");
    EXPECT_EQ(tried, want);
    EXPECT_EQ(names.Asked(), (std::vector<std::string>{"multi.test"}));
  }
}

TEST(ConnectToEveryAddress, TheConnectTimeoutCoversEveryAttempt) {
  struct {
    int32_t timeout;
    std::vector<std::string> tried;  // a limit shorter than one attempt's head start ends the first alone
  } const cases[] = {
      {700, {"Connecting to 127.0.0.2.", "Connecting to 127.0.0.3."}},
      {IdConnectAttemptDelayMs / 2, {"Connecting to 127.0.0.2."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    Peers peers({{"127.0.0.2", Peer::Silent}, {"127.0.0.3", Peer::Silent}});
    HostAddressStack names({{"silent.test", {{"127.0.0.2", Id_IPv4}, {"127.0.0.3", Id_IPv4}}}});
    TIdIOHandlerStack h;
    std::vector<std::string> tried;
    h.OnStatus = [&](TObject*, TIdStatus AStatus, const std::string& AText) {
      if (AStatus == stConnecting) tried.push_back(AText);
    };
    h.ConnectTimeout = c.timeout;
    h.SetHost("silent.test");
    h.SetPort(peers.Port());
    const auto start = Clock::now();
    try {
      h.OpenHandler();
      FAIL() << "no exception";
    } catch (const EIdConnectTimeout& e) {
      EXPECT_STREQ(e.what(), "Connect timed out.");
    }
    EXPECT_GE(MsSince(start), c.timeout - 10);
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_EQ(tried, c.tried);
    EXPECT_FALSE(h.SocketHandle()->IsAllocated());
    EXPECT_FALSE(h.IsOpen());
  }
}

#ifdef __linux__
size_t OpenDescriptors() {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(ConnectToEveryAddress, TheAttemptsThatLostAreClosed) {
  Peers peers({{"127.0.0.2", Peer::Silent}, {"127.0.0.3", Peer::Silent}, {"127.0.0.1", Peer::Serves}});
  HostAddressStack names({{"race.test", {{"127.0.0.2", Id_IPv4}, {"127.0.0.3", Id_IPv4}, {"127.0.0.1", Id_IPv4}}}});
  TIdIOHandlerStack h;
  h.SetHost("race.test");
  h.SetPort(peers.Port());
  const size_t before = OpenDescriptors();
  h.OpenHandler();
  EXPECT_EQ(h.ReadLine(), "hello from 127.0.0.1");
  // Ours and the server's end of the one connection; the two silent attempts are gone.
  EXPECT_EQ(OpenDescriptors(), before + 2);
}
#endif

TEST(ConnectToEveryAddress, ASocksProxyIsReachedAtAnyOfItsAddresses) {
  const std::string destination = "dest.test";
  const std::string request = std::string("\x05\x01\x00\x03", 4) + static_cast<char>(destination.size()) + destination +
                              std::string("\x00\x50", 2);
  Peers peers({{"127.0.0.2", Peer::Refuses}, {"127.0.0.1", Peer::Serves}}, [&](const std::string&) {
    return ConnScript()
        .AwaitBytes(3)
        .Send(std::string("\x05\x00", 2))
        .AwaitBytes(3 + request.size())
        .Send(std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10))
        .Send("through the proxy\n")
        .KeepOpen();
  });
  HostAddressStack names({{"socks.test", {{"127.0.0.2", Id_IPv4}, {"127.0.0.1", Id_IPv4}}}});
  TIdSocksInfo socks;
  socks.Version = svSocks5;
  socks.Host = "socks.test";
  socks.Port = peers.Port();
  TIdIOHandlerStack h;
  h.SetTransparentProxy(&socks);
  std::vector<std::string> tried;
  h.OnStatus = [&](TObject*, TIdStatus AStatus, const std::string& AText) {
    if (AStatus == stConnecting) tried.push_back(AText);
  };
  h.ReadTimeout = 5000;
  h.SetHost(destination);
  h.SetPort(80);
  h.OpenHandler();
  EXPECT_EQ(h.ReadLine(), "through the proxy");
  EXPECT_EQ(peers.Received("127.0.0.1"), std::string("\x05\x01\x00", 3) + request);
  EXPECT_EQ(tried, (std::vector<std::string>{"Connecting to 127.0.0.2.", "Connecting to 127.0.0.1."}));
  // The destination's name went to the proxy as it is; only the proxy's was looked up.
  EXPECT_EQ(names.Asked(), std::vector<std::string>{"socks.test"});
}

TEST(ConnectToEveryAddress, LocalhostIsTheLoopbackOfBothFamilies) {
  if (!ScriptedServer::IPv6Available()) GTEST_SKIP() << "no ::1 on this machine";
  // No test stack: the name is never looked up.
  ScriptedServer server(ScriptedServer::Family::IPv6);
  server.AddConnection(ConnScript().Send("six\n").KeepOpen());
  TIdIOHandlerStack h;
  h.SetHost("localhost");
  h.SetPort(server.Port());
  h.OpenHandler();
  EXPECT_EQ(h.ReadLine(), "six");
  EXPECT_EQ(h.SocketHandle()->RemoteIP, "0:0:0:0:0:0:0:1");
  // Kept to IPv4, the same name reaches only 127.0.0.1, where nothing listens on that port.
  TIdIOHandlerStack v4;
  v4.SetIPVersion(Id_IPv4);
  v4.SetHost("localhost");
  v4.SetPort(server.Port());
  EXPECT_THROW(v4.OpenHandler(), EIdSocketError);
}

}  // namespace
