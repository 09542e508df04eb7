/*
 * Drives the socket-backed I/O handler over loopback connections, with a scripted peer that
 * decides which bytes arrive, in what pieces, and how the connection ends. A network test scripts
 * its peer first, then sets host and port, opens the handler, and checks what the readers return
 * and what state is left behind. Because the peer runs on its own schedule, tests wait for its
 * script or its received bytes, or poll, before they check anything that depends on it. The later
 * tests open no connection: they check destination parsing, proxy ownership and chaining, and the
 * default handler factory.
 */
#include "net/IdIOHandlerStack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "net/IdSocks.h"
#include "platform/Streams.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::RefusingPort;
using brondle::test::ScriptedServer;
using brondle::test::StalledListener;

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 99.9 ms counts as 99. A steady clock keeps changes to the system
// time out of the result.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sets everything before OpenHandler, which does the connecting. If that throws, the handler is
// destroyed on the way out, so a test that must inspect a handler after a failed open has to build
// its own.
std::unique_ptr<TIdIOHandlerStack> Open(const std::string& host, int port, int connectTimeout = 0) {
  auto h = std::make_unique<TIdIOHandlerStack>();
  h->SetHost(host);
  h->SetPort(port);
  h->ConnectTimeout = connectTimeout;
  h->OpenHandler();
  return h;
}

TEST(IOHandlerStack, ConnectsReadsLinesAndWrites) {
  ScriptedServer server;
  // The pauses put a line break inside a receipt and a receipt border inside each line: "hel",
  // then "lo\r\nwor", then "ld\n". The second line ends in a bare LF. Six awaited bytes are "ping"
  // plus CR LF.
  server.AddConnection(
      ConnScript().Send("hel").Pause(30).Send("lo\r\nwor").Pause(30).Send("ld\n").AwaitBytes(6).KeepOpen());
  auto h = Open("127.0.0.1", server.Port());
  EXPECT_TRUE(h->IsConnected());
  EXPECT_EQ(h->ReadLine(), "hello");
  EXPECT_EQ(h->ReadLine(), "world");
  h->WriteLine("ping");
  // The peer takes the bytes in at its own pace, so comparing without this wait could see only
  // part of them.
  ASSERT_TRUE(server.WaitForBytes(0, 6));
  EXPECT_EQ(server.Received(0), "ping\r\n");
  EXPECT_EQ(h->SocketHandle()->RemoteIP, "127.0.0.1");
  EXPECT_EQ(h->SocketHandle()->RemotePort, server.Port());
}

TEST(IOHandlerStack, ConnectsOverIPv6) {
  if (!ScriptedServer::IPv6Available()) GTEST_SKIP() << "no ::1 on this machine";
  ScriptedServer server(ScriptedServer::Family::IPv6);
  server.AddConnection(ConnScript().Send("six\n"));
  auto h = std::make_unique<TIdIOHandlerStack>();
  // The address family is chosen before the open, since the host is an IPv6 literal.
  h->SetIPVersion(Id_IPv6);
  h->SetHost("::1");
  h->SetPort(server.Port());
  h->OpenHandler();
  EXPECT_EQ(h->ReadLine(), "six");
}

TEST(IOHandlerStack, APeerCloseAfterTenBytesIsSeenOnlyWhenMoreIsNeeded) {
  ScriptedServer server;
  server.AddConnection(ConnScript().Send("0123456789"));
  auto h = Open("127.0.0.1", server.Port());
  std::vector<std::string> statuses;
  // Attached after the open, so the connecting messages are not in the list and only the
  // disconnect is expected.
  h->OnStatus = [&](TObject*, TIdStatus, const std::string& text) { statuses.push_back(text); };
  // Once the script has ended, the peer has sent its ten bytes and closed, so the reads below meet
  // both.
  ASSERT_TRUE(server.WaitForScriptEnd(0));
  TBytes ten;
  h->ReadByteRun(ten, 10,
                 TIdTakeMode::Overwrite);  // the close may arrive with the bytes: no raise while they are unread
  EXPECT_EQ(std::string(ten.begin(), ten.end()), "0123456789");
  TBytes more;
  // The ten bytes are used up, so asking for one more cannot be met and the close surfaces as an
  // exception. The same call also closes this side, as the next checks show.
  EXPECT_THROW(h->ReadByteRun(more, 1, TIdTakeMode::Overwrite), EIdConnClosedGracefully);
  EXPECT_FALSE(h->IsOpen());
  EXPECT_FALSE(h->SocketHandle()->IsAllocated());
  EXPECT_EQ(statuses, std::vector<std::string>{"Disconnected."});
  EXPECT_FALSE(h->IsConnected());
}

TEST(IOHandlerStack, BufferedBytesKeepAClosedConnectionConnected) {
  ScriptedServer server;
  server.AddConnection(ConnScript().Send("abc"));
  auto h = Open("127.0.0.1", server.Port());
  ASSERT_TRUE(server.WaitForScriptEnd(0));
  // Polling takes in the bytes and the close; the bytes still count as a connection.
  for (int i = 0; i < 100 && h->IsOpen(); ++i) {
    // Called for its effect, not its answer: asking is what lets the handler notice the close. The
    // loop gives up after 100 rounds of 10 ms, about a second, and the check below then fails.
    h->IsConnected();
    SleepMs(10);
  }
  EXPECT_FALSE(h->IsOpen());
  EXPECT_TRUE(h->IsConnected());
  // Taking the text empties the buffer, and with it goes the last reason to count as connected.
  EXPECT_EQ(h->TakeBufferedText(), "abc");
  EXPECT_FALSE(h->IsConnected());
}

TEST(IOHandlerStack, AResetConnectionIsNotConnectedAndAsksRaiseNothing) {
  ScriptedServer server;
  // The reset waits for one byte from the handler, so it cannot come before the connection is in
  // use.
  server.AddConnection(ConnScript().AwaitBytes(1).Reset());
  auto h = Open("127.0.0.1", server.Port());
  h->WriteText("x");
  ASSERT_TRUE(server.WaitForScriptEnd(0));
  bool connected = true;
  // The reset may take a moment to reach this side, so a few answers of true are accepted. What
  // may not happen in any round is an exception.
  for (int i = 0; i < 100 && connected; ++i) {
    EXPECT_NO_THROW(connected = h->IsConnected());
    if (connected) SleepMs(10);
  }
  EXPECT_FALSE(connected);
  EXPECT_FALSE(h->IsOpen());
}

TEST(IOHandlerStack, ReadTimeoutsRaiseOrGiveAnEmptyLine) {
  ScriptedServer server;
  server.AddConnection(ConnScript().Send("partial").KeepOpen());
  auto h = Open("127.0.0.1", server.Port());
  auto start = Clock::now();
  // A timeout given in the call is answered as a value. The unfinished "partial" is not handed out
  // as a line, since no LF has come.
  const TIdLineRead waited = h->ReadLineWithEnd("\n", 100);
  EXPECT_EQ(waited.Line, "");
  EXPECT_EQ(waited.End, TIdLineEnd::TimedOut);
  // The lower bound sits 10 ms under the limit to allow for timer rounding. The upper one is wide,
  // so that a slow machine does not fail the test.
  EXPECT_GE(MsSince(start), 90);
  EXPECT_LT(MsSince(start), 3000);
  // The same wait through the handler's own setting raises instead of returning an end.
  h->ReadTimeout = 100;
  start = Clock::now();
  try {
    h->ReadLine();
    // FAIL leaves the test function at once, so the checks after the handler do not run when
    // nothing was thrown.
    FAIL() << "no exception";
  } catch (const EIdReadTimeout& e) {
    EXPECT_STREQ(e.what(), "Read Timeout");
  }
  EXPECT_GE(MsSince(start), 90);
  EXPECT_EQ(h->TakeBufferedText(), "partial");  // the bytes stayed buffered
}

TEST(IOHandlerStack, ReceiptsReachTheReadersAsTheInterceptLeavesThem) {
  // The filter drops every 'x' and raises the rest: a receipt of x alone is swallowed whole
  // and must not count as the end of the connection.
  TIdConnectionIntercept intercept;
  intercept.OnReceive = [](TComponent*, TBytes& AReceipt) {
    TBytes kept;
    for (uint8_t b : AReceipt) {
      if (b != 'x') kept.push_back(b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 'a' + 'A') : b);
    }
    // The receipt is passed by reference, so swapping is how the shortened bytes get back to the
    // handler. "axb\nxcd\n" becomes "AB\nCD\n", and "xxxx" becomes empty.
    AReceipt.swap(kept);
  };
  ScriptedServer server;
  server.AddConnection(ConnScript().Send("xxxx").Pause(50).Send("axb\nxcd\n").KeepOpen());
  auto h = std::make_unique<TIdIOHandlerStack>();
  h->SetHost("127.0.0.1");
  h->SetPort(server.Port());
  // Attached before the open, so the first receipt already passes through it. The intercept is
  // declared before the handler and therefore outlives it.
  h->SetIntercept(&intercept);
  h->OpenHandler();
  EXPECT_EQ(h->ReadLine(), "AB");
  EXPECT_EQ(h->ReadLine(), "CD");
  EXPECT_TRUE(h->IsConnected());
}

TEST(IOHandlerStack, StreamReadsTakeBufferedBytesThenTheRest) {
  std::string body;
  // Counting up as "0,1,2," makes the text differ from place to place, so a lost, repeated or
  // swapped chunk shows in the comparison. The loop stops at the first size of 300000 or more.
  for (int i = 0; body.size() < 300000; ++i) body += std::to_string(i) + ",";
  ScriptedServer server;
  // The header line and the first 1000 body bytes go out in one send, so reading the line can
  // leave body bytes in the buffer. The stream read must take those first and then go on to the
  // socket.
  server.AddConnection(ConnScript().Send("HEAD\r\n" + body.substr(0, 1000)).Pause(50).Send(body.substr(1000)));
  server.AddConnection(ConnScript().Send("HEAD\r\n" + body.substr(0, 500)).Pause(50).Send(body.substr(500)).KeepOpen());

  {  // until the close
    auto h = Open("127.0.0.1", server.Port());
    EXPECT_EQ(h->ReadLine(), "HEAD");
    TMemoryStream target;
    TIdStreamVCL adapter(target);
    // The count of -1 names no length, so the peer's close is what ends this read.
    h->ReadToStream(adapter, -1, TIdReadEnd::AtClose);
    EXPECT_EQ(target.Size(), static_cast<int64_t>(body.size()));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 300000 bytes.
    EXPECT_TRUE(std::string(target.Memory(), body.size()) == body);
  }
  {  // counted, with the connection left open
    auto h = Open("127.0.0.1", server.Port());
    EXPECT_EQ(h->ReadLine(), "HEAD");
    TMemoryStream target;
    TIdStreamVCL adapter(target);
    // The second script keeps its connection open, so only the count can end this read. Waiting
    // for a close here would hang.
    h->ReadToStream(adapter, static_cast<int64_t>(body.size()), TIdReadEnd::AtCount);
    EXPECT_EQ(target.Size(), static_cast<int64_t>(body.size()));
    EXPECT_TRUE(std::string(target.Memory(), body.size()) == body);
    EXPECT_TRUE(h->IsConnected());
  }
}

TEST(IOHandlerStack, ARefusedConnectRaisesTheSocketError) {
  RefusingPort refusing;
  const int port = refusing.Port();
  // Run without and with a connect timeout, since a refusal must give the same error code either
  // way and not turn into a timeout.
  for (int timeout : {0, 2000}) {
    SCOPED_TRACE(timeout);
    try {
      Open("127.0.0.1", port, timeout);
      FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.ErrorCode(), 10061);
    }
  }
}

TEST(IOHandlerStack, AConnectDeadlineEndsAPendingConnectWithTheSocketClosed) {
  StalledListener listener;
  // The test needs a connect that stays pending, neither accepted nor refused. Where the queue
  // cannot be filled, the connect could succeed and prove nothing.
  if (!listener.Ready()) GTEST_SKIP() << "accept queue could not be filled";
  // Built here and not through Open, because the handler must still exist after the throw for its
  // socket to be checked.
  TIdIOHandlerStack h;
  h.SetHost("127.0.0.1");
  h.SetPort(listener.Port());
  h.ConnectTimeout = 300;
  const auto start = Clock::now();
  try {
    h.OpenHandler();
    FAIL() << "no exception";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_STREQ(e.what(), "Connect timed out.");
  }
  EXPECT_GE(MsSince(start), 290);
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_FALSE(h.SocketHandle()->IsAllocated());
}

TEST(IOHandlerStack, ReportsResolvingOnlyForNamesThenConnecting) {
  ScriptedServer server;
  // The three cases connect one after another, and the same script serves each of them.
  server.SetDefaultScript(ConnScript().KeepOpen());
  struct {
    const char* host;
    std::optional<TIdIPVersion> family;
    std::vector<std::string> want;
  } const cases[] = {
      // Nothing listens on ::1 at the server's port: that attempt fails and 127.0.0.1 follows.
      {"localhost",
       std::nullopt,
       {"Resolving hostname localhost.", "Connecting to 0:0:0:0:0:0:0:1.", "Connecting to 127.0.0.1."}},
      {"localhost", Id_IPv4, {"Resolving hostname localhost.", "Connecting to 127.0.0.1."}},
      {"127.0.0.1", std::nullopt, {"Connecting to 127.0.0.1."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    TIdIOHandlerStack h;
    std::vector<std::string> seen;
    h.OnStatus = [&](TObject* sender, TIdStatus, const std::string& text) {
      // The callback gets the handler itself as sender, not the socket object inside it.
      EXPECT_EQ(sender, &h);
      seen.push_back(text);
    };
    // With no limit both families are tried, IPv6 first. A limit of IPv4 leaves out the ::1
    // attempt.
    h.SetIPVersionLimit(c.family);
    h.SetHost(c.host);
    h.SetPort(server.Port());
    h.OpenHandler();
    // The whole list is compared in order, so a "Resolving" message for a literal address would
    // fail here as surely as a missing one.
    EXPECT_EQ(seen, c.want);
  }
}

TEST(IOHandlerStack, BindCallbacksAndNagle) {
  ScriptedServer server;
  server.AddConnection(ConnScript().KeepOpen());
  TIdIOHandlerStack h;
  std::vector<std::string> seen;
  // The expected "before" means that no socket is allocated yet when this callback runs. Code in
  // it cannot rely on a socket handle.
  h.OnBeforeBind = [&](TObject*) { seen.push_back(h.SocketHandle()->IsAllocated() ? "before:open" : "before"); };
  h.OnAfterBind = [&](TObject*) { seen.push_back("after"); };
  h.SetHost("127.0.0.1");
  h.SetPort(server.Port());
  h.OpenHandler();
  EXPECT_EQ(seen, (std::vector<std::string>{"before", "after"}));
  const auto socket = h.SocketHandle()->SocketValue();
  // TCP_NODELAY at 0 means Nagle's algorithm is on, which is how a new connection starts.
  EXPECT_EQ(SharedStack()->ReadSocketOption(socket, Id_IPPROTO_TCP, Id_TCP_NODELAY), 0);
  // Changed while connected, so the setter must reach the open socket and not just store a value
  // for the next open.
  h.SetUseNagle(false);
  EXPECT_NE(SharedStack()->ReadSocketOption(socket, Id_IPPROTO_TCP, Id_TCP_NODELAY), 0);
}

TEST(IOHandlerSocket, DestinationJoinsAndSplitsHostAndPort) {
  // One handler goes through all the rows, so each starts with the host and port the row before
  // left. The last row relies on this.
  TIdIOHandlerStack h;
  h.DefaultPort = 80;
  struct {
    const char* set;
    const char* host;
    int port;
    // The port is left out when it equals the default of 80 and also when it is negative: -81
    // reads back as plain "ten".
    const char* get;
  } const cases[] = {
      {"example.com:8080", "example.com", 8080, "example.com:8080"},
      {"example.com:80", "example.com", 80, "example.com"},
      {"other:x", "other", 80, "other"},
      {"ten:-000000081", "ten", -81, "ten"},           // ten characters, sign included: a number
      {"eleven:00000000081", "eleven", 80, "eleven"},  // eleven: no port, the default
      {"[::1]: 81 ", "[::1]", 81, "[::1]:81"},
      {"no-colon", "[::1]", 81, "[::1]:81"},  // nothing changes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    h.SetDestination(c.set);
    EXPECT_EQ(h.Host(), c.host);
    EXPECT_EQ(h.Port(), c.port);
    EXPECT_EQ(h.Destination(), c.get);
  }
}

TEST(IOHandlerSocket, TransparentProxyOwnership) {
  TIdIOHandlerStack h;
  // Reading creates a private, inactive SOCKS settings object.
  auto* socks = dynamic_cast<TIdSocksInfo*>(h.TransparentProxy());
  ASSERT_NE(socks, nullptr);
  EXPECT_FALSE(socks->IsActive());
  // The second read gives the same object, so settings made through the pointer are kept.
  EXPECT_EQ(h.TransparentProxy(), socks);

  // A proxy with an owner is referenced, and dropped when it is destroyed.
  TComponent owner;
  // The owner frees this object, so the test must not delete it.
  auto* owned = new TIdSocksInfo(&owner);
  h.SetTransparentProxy(owned);
  EXPECT_EQ(h.TransparentProxy(), owned);
  // Destroys the proxy while the handler still refers to it. The handler has to forget the
  // pointer, or the reads below would touch freed memory.
  owner.DestroyComponents();
  EXPECT_NE(h.TransparentProxy(), nullptr);  // a fresh private one
  EXPECT_NE(dynamic_cast<TIdSocksInfo*>(h.TransparentProxy()), nullptr);

  // A proxy without owner is copied.
  TIdSocksInfo loose;
  loose.Host = "proxy";
  loose.Port = 1080;
  loose.Version = svSocks5;
  // The copy matters for lifetime: the original is declared after the handler and is destroyed
  // before it.
  h.SetTransparentProxy(&loose);
  TIdCustomTransparentProxy* copy = h.TransparentProxy();
  EXPECT_NE(copy, &loose);
  EXPECT_EQ(copy->Host, "proxy");
  EXPECT_EQ(copy->Port, 1080);
  EXPECT_TRUE(copy->IsActive());
  // Null takes the copied settings away, and the next read gives an inactive proxy again.
  h.SetTransparentProxy(nullptr);
  EXPECT_FALSE(h.TransparentProxy()->IsActive());
}

TEST(TransparentProxy, ChainsRefuseCirclesAndUnsupportedUses) {
  TIdSocksInfo a, b, c;
  a.SetChainedProxy(&b);
  b.SetChainedProxy(&c);
  // With a to b to c already linked, c to a would close the circle and a walk along the chain
  // would not end. The refused call leaves c without a link.
  EXPECT_THROW(c.SetChainedProxy(&a), EIdTransparentProxyCircularLink);
  EXPECT_EQ(c.ChainedProxy(), nullptr);
  EXPECT_THROW(a.SetChainedProxy(&a), EIdTransparentProxyCircularLink);
  // The refused link to itself left the earlier link to b in place, so the check comes before the
  // change.
  EXPECT_EQ(a.ChainedProxy(), &b);

  // Not opened: both calls are refused by the proxy itself, with no connection needed.
  TIdIOHandlerStack h;
  try {
    a.OpenUDP(h, "x", 1);
    FAIL() << "no exception";
  } catch (const EIdTransparentProxyUDPNotSupported& e) {
    EXPECT_STREQ(e.what(), "UDP Not supported by this proxy.");
  }
  try {
    a.Bind(h, 1);
    FAIL() << "no exception";
  } catch (const EIdTransparentProxyCantBind& e) {
    EXPECT_STREQ(e.what(), "Transparent proxy cannot bind.");
  }
}

TEST(IOHandlerStack, IsTheDefaultHandlerClass) {
  TComponent owner;
  // The factory returns a plain pointer, but the component passed in owns the handler and frees
  // it.
  TIdIOHandler* created = DefaultIOHandlerClass()(&owner);
  EXPECT_NE(dynamic_cast<TIdIOHandlerStack*>(created), nullptr);
  EXPECT_EQ(created->Owner(), &owner);
}

}  // namespace
