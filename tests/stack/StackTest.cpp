/*
 * Tests the stack on three levels. Host name resolution runs against a recording subclass, so the
 * tests see both the answer and whether a look-up took place. The literal parsers and the bounded
 * address list are static and are called without a stack. The rest uses the shared stack under the
 * StackTest fixture, with real loopback sockets, the platform's resolver and its error texts. Most
 * of these tests walk a table of cases, and addresses are compared in their canonical text, which
 * for IPv6 is eight upper-case groups.
 */
#include "stack/IdStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "stack/IdStackBSDBase.h"
#include "tests/stack/LoopbackSockets.h"
#include "tests/stack/PlatformStack.h"

using namespace brondle;
using brondle::testing::LoopbackConnection;
using brondle::testing::LoopbackListener;
using brondle::testing::StackTest;

namespace {

// Answers every name look-up itself and remembers what it was asked.
class RecordingStack : public brondle::testing::TPlatformStack {
 public:
  // Filled by both overrides in call order: the bare host name from the single look-up, the name
  // with a family suffix from the list look-up.
  std::vector<std::string> LookedUp;
  std::string LookupHostAddress(const std::string& AHostName, TIdIPVersion) override {
    LookedUp.push_back(AHostName);
    // No address looks like this, so a result of "looked-up" proves that the resolver was reached
    // and no short cut was taken.
    return "looked-up";
  }
  // Answers with both families whatever it is asked for, as a careless resolver might.
  TIdHostAddresses LookupHostAddresses(const std::string& AHostName, std::optional<TIdIPVersion> AIPVersion) override {
    // An empty optional is recorded as "/any", so "example.com" asked for with Id_IPv4 becomes
    // "example.com/4". This shows that the caller passed its family on.
    LookedUp.push_back(AHostName + (AIPVersion ? (*AIPVersion == Id_IPv6 ? "/6" : "/4") : "/any"));
    return {{"0:0:0:0:0:0:0:2", Id_IPv6}, {"10.0.0.2", Id_IPv4}};
  }
};

std::string Listed(const TIdHostAddresses& AAddresses) {
  std::string out;
  for (const TIdHostAddress& a : AAddresses) {
    if (!out.empty()) out += " ";
    out += a.IP + (a.IPVersion == Id_IPv6 ? "/6" : "/4");
  }
  return out;
}

// The cast is to a reference, so a shared stack that is no TIdStackBSDBase throws std::bad_cast
// instead of giving null.
TIdStackBSDBase& BSDStack() { return dynamic_cast<TIdStackBSDBase&>(*SharedStack()); }

}  // namespace

TEST(ResolveHostName, ShortCutsLocalhostAndLiteralsForIPv4Only) {
  struct Case {
    const char* Host;
    TIdIPVersion Version;
    const char* Want;
  };
  const Case cases[] = {
      {"localhost", Id_IPv4, "127.0.0.1"},   {"LocalHost", Id_IPv4, "127.0.0.1"}, {"LOCALHOST", Id_IPv4, "127.0.0.1"},
      {"1.2.3.4", Id_IPv4, "1.2.3.4"},       {"1.2.3.4.5", Id_IPv4, "looked-up"}, {"1.2.3", Id_IPv4, "looked-up"},
      {"example.com", Id_IPv4, "looked-up"}, {"localhost", Id_IPv6, "looked-up"}, {"::1", Id_IPv6, "0:0:0:0:0:0:0:1"},
      {"1.2.3.4", Id_IPv6, "looked-up"},
  };
  // One recorder serves all rows. At the end it must hold exactly the five hosts whose rows want
  // "looked-up", in table order, which also catches a look-up made for a row that should have been
  // short-cut.
  RecordingStack stack;
  std::vector<std::string> wantLookups;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Host);
    EXPECT_EQ(stack.ResolveHostName(c.Host, c.Version), c.Want);
    if (std::string(c.Want) == "looked-up") wantLookups.push_back(c.Host);
  }
  EXPECT_EQ(stack.LookedUp, wantLookups);
}

TEST(ResolveHostAddresses, LiteralsAndLocalhostNeedNoLookupAndTheFamilyIsKept) {
  constexpr std::optional<TIdIPVersion> kAny;
  struct Case {
    const char* Host;
    std::optional<TIdIPVersion> Version;
    const char* Want;
    const char* Lookup;  // what the resolver was asked, or nothing
  };
  const Case cases[] = {
      {"localhost", kAny, "0:0:0:0:0:0:0:1/6 127.0.0.1/4", ""},
      {"LocalHost", Id_IPv4, "127.0.0.1/4", ""},
      {"localhost", Id_IPv6, "0:0:0:0:0:0:0:1/6", ""},
      {"1.2.3.4", kAny, "1.2.3.4/4", ""},
      {"1.2.3.4", Id_IPv4, "1.2.3.4/4", ""},
      {"::1", kAny, "0:0:0:0:0:0:0:1/6", ""},
      {"fe80::a", Id_IPv6, "FE80:0:0:0:0:0:0:A/6", ""},
      {"example.com", kAny, "0:0:0:0:0:0:0:2/6 10.0.0.2/4", "example.com/any"},
      // A family that was set filters what the resolver answers.
      {"example.com", Id_IPv4, "10.0.0.2/4", "example.com/4"},
      {"example.com", Id_IPv6, "0:0:0:0:0:0:0:2/6", "example.com/6"},
      // A literal of the other family is left to the resolver, which knows no such name.
      {"1.2.3.4", Id_IPv6, "0:0:0:0:0:0:0:2/6", "1.2.3.4/6"},
      {"::1", Id_IPv4, "10.0.0.2/4", "::1/4"},
      {"1.2.3.4.5", kAny, "0:0:0:0:0:0:0:2/6 10.0.0.2/4", "1.2.3.4.5/any"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Host);
    // A new recorder for each row, so LookedUp holds the queries of this row alone: one at most.
    RecordingStack stack;
    EXPECT_EQ(Listed(stack.ResolveHostAddresses(c.Host, c.Version)), c.Want);
    EXPECT_EQ(stack.LookedUp,
              std::string(c.Lookup).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Lookup});
  }
}

TEST(IPv4Literal, AcceptsExactlyFourDecimalBytes) {
  struct Case {
    const char* Text;
    bool Want;
  };
  // Rejected rows cover a wrong number of parts, an empty part ("1..2.3", "10.0.0."), a byte above
  // 255, a sign and letters.
  const Case cases[] = {
      {"10.0.0.1", true},   {"255.255.255.255", true}, {"0.0.0.0", true},    {"10.0.0", false},  {"10.0.0.1.5", false},
      {"256.1.1.1", false}, {"10.0.0.", false},        {"10.0.0.1.", false}, {"a.b.c.d", false}, {"", false},
      {"1..2.3", false},    {"-1.2.3.4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TIdStack::IsIPv4Literal(c.Text), c.Want) << c.Text;
  }
}

TEST(CanonicalIPv6, WritesEightUpperCaseGroupsOrNothing) {
  struct Case {
    const char* Text;
    const char* Want;
  };
  const Case cases[] = {
      {"::1", "0:0:0:0:0:0:0:1"},
      {"::", "0:0:0:0:0:0:0:0"},
      {"fe80::2aa:ff:fe28:9c5a", "FE80:0:0:0:2AA:FF:FE28:9C5A"},
      {"::ffff:10.0.0.1", "0:0:0:0:0:FFFF:0A00:0001"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"0001:00ab::", "1:AB:0:0:0:0:0:0"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:0102:0304"},
      {"", ""},
      {"1::2::3", ""},            // two compressions
      {"::ffff:10.0.0.a", ""},    // hexadecimal letter after a dot
      {"::1.2.3.4.5", ""},        // four dots
      {"1:2:3:4:5:6:7:8:9", ""},  // eight colons
      {"12345::1", ""},           // group above FFFF
      {"::1.2.3.256", ""},        // embedded byte above 255
      {"1:2:3", ""},              // too few groups and no "::"
      {"1.2.3.4", ""},
      {"fe80::1%eth0", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TIdStack::CanonicalIPv6(c.Text), c.Want) << c.Text;
  }
}

TEST_F(StackTest, SocketErrorTextsCarryCodeAndTableText) {
  struct Case {
    int Code;
    const char* Want;
  };
  // The code line and its line break come first in every text; 11002 and 12345 have nothing after
  // them.
  const Case cases[] = {
      {10061, "Socket Error # 10061\r\nConnection refused."},
      {10054, "Socket Error # 10054\r\nConnection reset by peer."},
      {10066, "Socket Error # 10066\r\nDirectory not empty"},
      {11001, "Socket Error # 11001\r\nHost not found."},
      {11002, "Socket Error # 11002\r\n"},
      {12345, "Socket Error # 12345\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BSDStack().SocketErrorText(c.Code), c.Want);
  }
}

TEST_F(StackTest, NotASocketIsASocketErrorWithItsCode) {
  try {
    BSDStack().RaiseForErrorCode(10038);
  } catch (const EIdNotASocket& e) {
    EXPECT_EQ(e.ErrorCode(), 10038);
    EXPECT_STREQ(e.what(), "Socket Error # 10038\r\nSocket operation on non-socket.");
  }
  // Requires the throw that the block above only inspects, and shows that handlers for the general
  // socket error catch the not-a-socket one too.
  EXPECT_THROW(BSDStack().RaiseForErrorCode(10038), EIdSocketError);
  try {
    // The derived type has to be caught first; behind the EIdSocketError handler it would never be
    // reached, and a wrong type would go unnoticed.
    BSDStack().RaiseForErrorCode(10060);
  } catch (const EIdNotASocket&) {
    ADD_FAILURE() << "10060 raised as not-a-socket";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 10060);
  }
}

TEST_F(StackTest, AddressesConvertBothWays) {
  TIdStackBSDBase& stack = BSDStack();
  EXPECT_EQ(stack.AddressTextToBytes("192.168.0.1", Id_IPv4), (TBytes{192, 168, 0, 1}));
  EXPECT_EQ(stack.AddressBytesToText(TBytes{10, 0, 0, 1}, Id_IPv4), "10.0.0.1");
  const TBytes v6 = stack.AddressTextToBytes("fe80::1:abcd", Id_IPv6);
  // Four groups... "fe80::1:abcd" writes three groups, so "::" fills five. Each group gives two
  // bytes, high byte first: 1 becomes 0, 1 and abcd becomes 0xAB, 0xCD, sixteen bytes in all.
  EXPECT_EQ(v6, (TBytes{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xAB, 0xCD}));
  EXPECT_EQ(stack.AddressBytesToText(v6, Id_IPv6), "FE80:0:0:0:0:0:1:ABCD");

  EXPECT_THROW(stack.AddressTextToBytes("1.2.x.4", Id_IPv4), EIdException);
  // Neither Id_IPv4 nor Id_IPv6; the cast is the only way to hand such a value to the conversions.
  const auto bogus = static_cast<TIdIPVersion>(7);
  // The unary plus turns each lambda into a plain function pointer. Without it the three lambdas
  // have three different types and the braced list has no common element type to loop over.
  for (auto convert :
       {+[](TIdStackBSDBase&s, TIdIPVersion v) { s.AddressTextToBytes("1.2.3.4", v); },
        +[](TIdStackBSDBase&s, TIdIPVersion v) { s.AddressBytesToText(TBytes(16), v); },
        +[](TIdStackBSDBase&s, TIdIPVersion v) { s.CreateSocket(Id_SOCK_STREAM, 0, v, TIdOverlappedIO::Off); }}) {
    try {
      convert(stack, bogus);
      ADD_FAILURE() << "an unknown address family was accepted";
    } catch (const EIdIPVersionUnsupported& e) {
      EXPECT_STREQ(e.what(), "The requested IPVersion / Address family is not supported.");
    }
  }
}

TEST_F(StackTest, ByteOrderConversionsAreNetworkOrder) {
  const uint64_t value = 0x0102030405060708ull;
  const uint64_t network = Stack().ToNetworkOrder64(value);
  // Looks at the bytes as they lie in memory, so the check holds on hosts of either byte order:
  // the most significant byte, 1, must come first.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&network);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], i + 1);
  EXPECT_EQ(Stack().ToHostOrder64(network), value);
  const uint32_t network32 = Stack().ToNetworkOrder32(0x0A000001u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&network32)[0], 10);
  EXPECT_EQ(Stack().ToHostOrder16(Stack().ToNetworkOrder16(0x1234)), 0x1234);
}

TEST_F(StackTest, SendBytesSendsTheRestOfTheBufferFromAnOffset) {
  LoopbackConnection link;
  ASSERT_NE(link.Server, Id_INVALID_SOCKET);
  TBytes data(25);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('a' + i);
  // Offset 10 skips 'a' to 'j', and -1 means everything from there to the end: 25 - 10 = 15 bytes,
  // 'k' to 'y'.
  EXPECT_EQ(Stack().SendBytes(link.Client.SocketValue(), data, 10, -1), 15);
  const std::string received = brondle::testing::ReceiveText(link.Server, 15);
  EXPECT_EQ(received, "klmnopqrstuvwxy");
}

TEST_F(StackTest, DatagramsTravelOverLoopback) {
  const TIdStackSocketHandle receiver = Stack().CreateSocket(Id_SOCK_DGRAM, 0, Id_IPv4, TIdOverlappedIO::Off);
  const TIdStackSocketHandle sender = Stack().CreateSocket(Id_SOCK_DGRAM, 0, Id_IPv4, TIdOverlappedIO::Off);
  // Port 0 lets the system choose a free port, so QueryBoundAddress has to be asked for the number
  // before anything can be sent to it.
  Stack().BindSocket(receiver, "127.0.0.1", 0, Id_IPv4);
  std::string ip;
  int port = 0;
  Stack().QueryBoundAddress(receiver, ip, port);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(Stack().SendDatagram(sender, TBytes{'p', 'i', 'n', 'g'}, "127.0.0.1", port), 4);
  auto set = TIdSocketList::CreateSocketList();
  set->AddSocket(receiver);
  // Waiting with a limit comes first, so that a lost datagram fails the test here instead of
  // leaving the receive below blocked.
  ASSERT_TRUE(set->WaitReadable(brondle::testing::kWaitLimitMs));
  TBytes buffer(16);
  std::string from;
  int fromPort = 0;
  // The result is the length of the datagram, not of the 16-byte buffer, so only the first four
  // bytes are compared afterwards.
  EXPECT_EQ(Stack().ReceiveDatagram(receiver, buffer, from, fromPort, Id_IPv4), 4);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "ping");
  EXPECT_EQ(from, "127.0.0.1");
  // The sender was never bound, so the system picks its port during the send and the test can only
  // know that it isn't zero.
  EXPECT_GT(fromPort, 0);
  Stack().DisconnectSocket(sender);
  Stack().DisconnectSocket(receiver);
}

TEST_F(StackTest, ServiceNamesFallBackToNumbers) {
  TIdStackBSDBase& stack = BSDStack();
  // A text that is a number passes as the port itself, with no service entry needed.
  EXPECT_EQ(stack.ServiceNameToPort("8080"), 8080);
  try {
    stack.ServiceNameToPort("no-such-service-here");
    ADD_FAILURE() << "an unknown service was accepted";
  } catch (const EIdInvalidServiceName& e) {
    EXPECT_STREQ(e.what(), "no-such-service-here is not a valid service.");
  }
  EXPECT_EQ(stack.PortToServiceNames(0)->Count(), 0);
}

TEST_F(StackTest, SocketOptionsRoundTrip) {
  LoopbackConnection link;
  const TIdStackSocketHandle socket = link.Client.SocketValue();
  Stack().WriteSocketOption(socket, Id_IPPROTO_TCP, Id_TCP_NODELAY, 1);
  // Compared with zero, not with 1, because a system may report a switched-on option as some other
  // non-zero value.
  EXPECT_NE(Stack().ReadSocketOption(socket, Id_IPPROTO_TCP, Id_TCP_NODELAY), 0);
  Stack().WriteSocketOption(socket, Id_IPPROTO_TCP, Id_TCP_NODELAY, 0);
  EXPECT_EQ(Stack().ReadSocketOption(socket, Id_IPPROTO_TCP, Id_TCP_NODELAY), 0);
}

TEST_F(StackTest, PeerAndBoundAddressesDescribeBothEnds) {
  for (TIdIPVersion version : {Id_IPv4, Id_IPv6}) {
    SCOPED_TRACE(version == Id_IPv4 ? "IPv4" : "IPv6");
    LoopbackConnection link(version);
    ASSERT_NE(link.Server, Id_INVALID_SOCKET);
    const std::string loopback = version == Id_IPv4 ? "127.0.0.1" : "0:0:0:0:0:0:0:1";
    std::string ip;
    int port = 0;
    Stack().QueryPeerAddress(link.Server, ip, port);
    EXPECT_EQ(ip, loopback);
    // The two ends mirror each other: the peer port seen by the server is the client's own port,
    // while the client's remote port is the one the listener is bound to.
    EXPECT_EQ(port, link.Client.Port);
    EXPECT_EQ(link.Client.RemoteIP, loopback);
    EXPECT_EQ(link.Client.RemotePort, link.Listener.Port);
  }
}

TEST_F(StackTest, ClosedSocketsFailWithTheirOwnCodes) {
  const TIdStackSocketHandle socket = Stack().CreateSocket(Id_SOCK_STREAM, 0, Id_IPv4, TIdOverlappedIO::Off);
  // The handle is used again below although it is closed. Nothing may open a descriptor in
  // between: POSIX hands out the lowest free number, so the old handle could then name a live
  // socket.
  Stack().DisconnectSocket(socket);
  TBytes buffer(4);
  try {
    Stack().ReceiveBytes(socket, buffer);
    ADD_FAILURE() << "received on a closed socket";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), brondle::testing::kClosedSocketErrorCode);
  }
  // Never raises, even for a socket that is gone.
  Stack().DisconnectSocket(socket);
}

TEST_F(StackTest, ForwardLookupAnswersWithTheFirstAddressAsText) {
  // "localhost" is in every hosts file; asking the platform directly bypasses the shortcut.
  EXPECT_EQ(Stack().LookupHostAddress("localhost", Id_IPv4), "127.0.0.1");
  // Numeric text comes back as an address too, IPv6 in its eight-group form.
  EXPECT_EQ(Stack().LookupHostAddress("127.0.0.1", Id_IPv4), "127.0.0.1");
  EXPECT_EQ(Stack().LookupHostAddress("::1", Id_IPv6), "0:0:0:0:0:0:0:1");
}

TEST(HostAddressList, KeepsTheOrderDropsRepeatsAndIsBounded) {
  TIdHostAddresses list;
  EXPECT_TRUE(TIdStackBSDBase::AddHostAddress(list, {"10.0.0.1", Id_IPv4}));
  EXPECT_TRUE(TIdStackBSDBase::AddHostAddress(list, {"0:0:0:0:0:0:0:1", Id_IPv6}));
  // A repeat is dropped but still answers true: the result tells whether the list has room left,
  // not whether the entry was added.
  EXPECT_TRUE(TIdStackBSDBase::AddHostAddress(list, {"10.0.0.1", Id_IPv4}));
  EXPECT_EQ(Listed(list), "10.0.0.1/4 0:0:0:0:0:0:0:1/6");
  int added = 0;
  for (int i = 2; TIdStackBSDBase::AddHostAddress(list, {"10.0.0." + std::to_string(i), Id_IPv4}); ++i) ++added;
  EXPECT_EQ(list.size(), IdMaxHostAddresses);
  EXPECT_EQ(added, static_cast<int>(IdMaxHostAddresses) - 3);  // the one that filled the list answered false
  EXPECT_FALSE(TIdStackBSDBase::AddHostAddress(list, {"10.0.1.1", Id_IPv4}));
  EXPECT_EQ(list.size(), IdMaxHostAddresses);
  EXPECT_EQ(list.back().IP, "10.0.0." + std::to_string(IdMaxHostAddresses - 1));
}

TEST_F(StackTest, ForwardLookupOfEveryAddressKeepsToTheFamilyAskedFor) {
  // Numeric texts are answered by the resolver itself, without a name service.
  EXPECT_EQ(Listed(Stack().LookupHostAddresses("127.0.0.1", std::nullopt)), "127.0.0.1/4");
  EXPECT_EQ(Listed(Stack().LookupHostAddresses("::1", std::nullopt)), "0:0:0:0:0:0:0:1/6");
  EXPECT_EQ(Listed(Stack().LookupHostAddresses("::1", Id_IPv6)), "0:0:0:0:0:0:0:1/6");
  // Every hosts file names the IPv4 loopback for localhost.
  const TIdHostAddresses local = Stack().LookupHostAddresses("localhost", std::nullopt);
  // Searches for the one entry instead of comparing the whole list, since a machine may give
  // localhost further addresses such as ::1.
  EXPECT_NE(std::find(local.begin(), local.end(), TIdHostAddress{"127.0.0.1", Id_IPv4}), local.end());
  EXPECT_LE(local.size(), IdMaxHostAddresses);
  // A literal of the other family has to raise, not come back as an empty list.
  EXPECT_THROW(Stack().LookupHostAddresses("::1", Id_IPv4), EIdSocketError);
}
