#include "stack/IdSocketHandle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/IdException.h"
#include "support/TestSockets.h"
#include "tests/stack/LoopbackSockets.h"

using namespace brondle;
using brondle::testing::LoopbackConnection;
using brondle::testing::LoopbackListener;
using brondle::testing::StackTest;

namespace {

using SocketHandleTest = StackTest;

// A TCP socket bound to any local address at APort (0: a port the system picks); it keeps
// the port in use while it lives.
struct PortHolder {
  // After construction Handle.Port is the port really bound, so with APort 0 the caller learns the
  // system's pick from it.
  explicit PortHolder(int APort = 0) {
    Handle.AllocateHandle(Id_SOCK_STREAM, 0);
    Handle.Port = APort;
    Handle.BindHandle();
  }
  TIdSocketHandle Handle;
};

}  // namespace

TEST_F(SocketHandleTest, NewHandleIsClosedWithEmptyAddresses) {
  TIdSocketHandle handle;
  EXPECT_FALSE(handle.IsAllocated());
  EXPECT_EQ(handle.SocketValue(), Id_INVALID_SOCKET);
  EXPECT_EQ(handle.IPVersion(), Id_IPv4);
  EXPECT_EQ(handle.IP, "");
  EXPECT_EQ(handle.Port, 0);
  EXPECT_EQ(handle.ClientPortMin, 0);
  EXPECT_EQ(handle.ClientPortMax, 0);
}

// Neither IP nor Port is set, so the bind covers all local IPv4 addresses. BindHandle then writes
// the result back over the empty IP and the zero Port.
TEST_F(SocketHandleTest, BindWithoutPortTakesTheSystemsChoice) {
  TIdSocketHandle handle;
  handle.AllocateHandle(Id_SOCK_STREAM, 0);
  handle.BindHandle();
  EXPECT_GT(handle.Port, 0);
  EXPECT_EQ(handle.IP, "0.0.0.0");
}

TEST_F(SocketHandleTest, BindInARangeSkipsAPortInUse) {
  // The range's top port is taken; one below it must be chosen. The two below are not ours
  // to hold: when other programs happen to have both, the case is tried again elsewhere.
  for (int attempt = 0;; ++attempt) {
    PortHolder taken;
    const int top = taken.Handle.Port;
    ASSERT_GT(top, 2);
    TIdSocketHandle handle;
    handle.AllocateHandle(Id_SOCK_STREAM, 0);
    handle.ClientPortMin = top - 2;
    handle.ClientPortMax = top;
    try {
      handle.BindHandle();
    } catch (const EIdCanNotBindPortInRange&) {
      if (attempt < 10) continue;
      throw;
    }
    EXPECT_LT(handle.Port, top);
    EXPECT_GE(handle.Port, top - 2);
    return;
  }
}

TEST_F(SocketHandleTest, BindFailuresNameTheirCause) {
  PortHolder taken;
  const int port = taken.Handle.Port;
  struct Case {
    int Port;
    int Min;
    int Max;
    std::string Message;
  };
  const Case cases[] = {
      // A set port wins over the range, and a single failed bind does not try others.
      {port, 1024, 65535, "Could not bind socket. Address and port are already in use."},
      {0, 6000, 5000, "Invalid Port Range (6000 - 5000)"},
      {0, port, port, "Can not bind in port range (" + std::to_string(port) + " - " + std::to_string(port) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    TIdSocketHandle handle;
    handle.AllocateHandle(Id_SOCK_STREAM, 0);
    handle.Port = c.Port;
    handle.ClientPortMin = c.Min;
    handle.ClientPortMax = c.Max;
    try {
      handle.BindHandle();
      ADD_FAILURE() << "bound to port " << handle.Port;
    } catch (const EIdSocketHandleError& e) {
      EXPECT_EQ(e.what(), c.Message);
    }
    EXPECT_TRUE(handle.IsAllocated());  // the caller decides about the socket
  }
  TIdSocketHandle handle;
  handle.AllocateHandle(Id_SOCK_STREAM, 0);
  handle.ClientPortMin = handle.ClientPortMax = port;
  EXPECT_THROW(handle.BindHandle(), EIdCanNotBindPortInRange);
  EXPECT_EQ(handle.Port, port);
}

TEST_F(SocketHandleTest, RefusedConnectRaisesConnectionRefused) {
  test::RefusingPort refusing;
  TIdSocketHandle handle;
  handle.AllocateHandle(Id_SOCK_STREAM, 0);
  handle.BindHandle();
  handle.SetPeerAddress("127.0.0.1", refusing.Port());
  try {
    handle.ConnectToPeer();
    FAIL() << "connected to a closed port";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 10061);
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_TRUE(handle.IsAllocated());
}

TEST_F(SocketHandleTest, ConnectOverIPv6Loopback) {
  LoopbackConnection link(Id_IPv6);
  ASSERT_NE(link.Server, Id_INVALID_SOCKET);
  // Addresses are reported with all eight groups written out, so "::1" would not match here.
  EXPECT_EQ(link.Client.RemoteIP, "0:0:0:0:0:0:0:1");
  EXPECT_EQ(link.Client.IP, "0:0:0:0:0:0:0:1");
  EXPECT_EQ(link.Client.SendData(TBytes{'v', '6'}), 2);
  EXPECT_EQ(brondle::testing::ReceiveText(link.Server, 2), "v6");
}

TEST_F(SocketHandleTest, ReadabilityWaitsHonourTheirLimit) {
  using Clock = std::chrono::steady_clock;
  LoopbackConnection link;
  ASSERT_NE(link.Server, Id_INVALID_SOCKET);

  // A limit of 0 is a poll: with nothing to read it must answer at once. The 500 ms only leaves
  // room for a busy machine.
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(link.Client.IsReadable(0));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

  constexpr int kLimitMs = 200;
  start = Clock::now();
  EXPECT_FALSE(link.Client.IsReadable(kLimitMs));
  const auto waited = Clock::now() - start;
  // Accepts a wait that ends up to 1 ms early, so 199 ms passes. The upper bound of 3200 ms
  // catches a wait that ignores its limit without failing on a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(kLimitMs - 1));
  EXPECT_LT(waited, std::chrono::milliseconds(kLimitMs + 3000));

  ASSERT_EQ(SharedStack()->SendBytes(link.Server, TBytes{'d'}, 0, -1), 1);
  EXPECT_TRUE(link.Client.IsReadable(brondle::testing::kWaitLimitMs));
  // The buffer is larger than the data on purpose: the result counts the bytes that arrived, 1,
  // not the 8 asked for.
  TBytes buffer(8);
  EXPECT_EQ(link.Client.ReceiveData(buffer), 1);
}

TEST_F(SocketHandleTest, PeerCloseCountsAsReadableThenReadsNothing) {
  LoopbackConnection link;
  ASSERT_NE(link.Server, Id_INVALID_SOCKET);
  link.CloseServer();
  // A close by the peer ends the wait like data does. Only the following read tells them apart, by
  // returning 0.
  EXPECT_TRUE(link.Client.IsReadable(brondle::testing::kWaitLimitMs));
  TBytes buffer(8);
  EXPECT_EQ(link.Client.ReceiveData(buffer), 0);
}

TEST_F(SocketHandleTest, ClosedHandleRefusesToWaitAndCanBeReopened) {
  TIdSocketHandle handle;
  handle.AllocateHandle(Id_SOCK_STREAM, 0);
  handle.CloseHandle();
  EXPECT_FALSE(handle.IsAllocated());
  EXPECT_EQ(handle.SocketValue(), Id_INVALID_SOCKET);
  // Even a limit of 0 raises here; a plain false would look like an open connection with no data
  // yet.
  try {
    handle.IsReadable(0);
    FAIL() << "waited on a closed handle";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  handle.CloseHandle();  // closing twice is harmless
  // The same object gets a new socket, so closing must leave nothing behind that blocks a second
  // AllocateHandle or a later wait.
  handle.AllocateHandle(Id_SOCK_STREAM, 0);
  EXPECT_TRUE(handle.IsAllocated());
  EXPECT_NO_THROW(handle.IsReadable(0));
}

TEST_F(SocketHandleTest, IPVersionIsFixedWhileASocketIsOpen) {
  TIdSocketHandle handle;
  handle.AllocateHandle(Id_SOCK_STREAM, 0);
  handle.SetIPVersion(Id_IPv4);  // unchanged: allowed
  try {
    handle.SetIPVersion(Id_IPv6);
    FAIL() << "family changed while open";
  } catch (const EIdCannotSetIPVersionWhenConnected& e) {
    EXPECT_STREQ(e.what(), "Cannot change IPVersion when connected");
  }
  EXPECT_EQ(handle.IPVersion(), Id_IPv4);
  // Closing lifts the restriction; the refused change above must have left the version at IPv4.
  handle.CloseHandle();
  handle.SetIPVersion(Id_IPv6);
  EXPECT_EQ(handle.IPVersion(), Id_IPv6);
}

TEST_F(SocketHandleTest, ResetForgetsAddressesAndCopyTakesThem) {
  // No socket is allocated in this test, which is why SetIPVersion may be called freely.
  TIdSocketHandle source;
  source.SetLocalAddress("10.0.0.1", 1000);
  source.SetPeerAddress("10.0.0.2", 2000);
  source.SetIPVersion(Id_IPv6);
  source.ClientPortMin = 5;

  TIdSocketHandle copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.IP, "10.0.0.1");
  EXPECT_EQ(copy.Port, 1000);
  EXPECT_EQ(copy.RemoteIP, "10.0.0.2");
  EXPECT_EQ(copy.RemotePort, 2000);
  EXPECT_EQ(copy.IPVersion(), Id_IPv6);
  // The port range is not part of a copy: the source has 5, the copy keeps its initial 0.
  EXPECT_EQ(copy.ClientPortMin, 0);

  // Keep spares the local address only. The peer address is cleared and the IP version falls back
  // from IPv6 to IPv4.
  copy.ResetHandle(TIdLocalAddress::Keep);
  EXPECT_EQ(copy.IP, "10.0.0.1");
  EXPECT_EQ(copy.RemoteIP, "");
  EXPECT_EQ(copy.RemotePort, 0);
  EXPECT_EQ(copy.IPVersion(), Id_IPv4);
  copy.ResetHandle(TIdLocalAddress::Reset);
  EXPECT_EQ(copy.IP, "");
  EXPECT_EQ(copy.Port, 0);

  // CopyFrom accepts objects of other classes at compile time, so a wrong source shows up only at
  // run time, as an exception.
  TStringList notAHandle;
  EXPECT_THROW(copy.CopyFrom(notAHandle), EIdException);
}
