/*
 * Checks the scripted server over plain sockets: a test queues its scripts, connects a small
 * client and compares what both ends saw. Scripts come before the client, because the accept
 * thread picks one as soon as a connection arrives. The client reads until the server ends its
 * side, so the replies can be compared whole. The IPv6 and full-queue tests skip themselves where
 * the machine cannot provide the setup.
 */
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace brondle::test;

namespace {

// A plain blocking client, so the server is checked without any library code.
class RawClient {
 public:
  // The connect can succeed while the connection is still in the listen queue, before the server
  // has accepted it. A test that needs the server's record of it should call WaitForConnections
  // first.
  explicit RawClient(int port, bool ipv6 = false) {
    EnsureSocketsStarted();
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int rc;
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), static_cast<int>(sizeof a));
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), static_cast<int>(sizeof a));
    }
    connected_ = rc == 0;
  }
  ~RawClient() { Close(); }
  bool Connected() const { return connected_; }
  void Send(const std::string& s) { ::send(fd_, s.data(), static_cast<int>(s.size()), kSendFlags); }
  void Close() {
    if (fd_ != kNoSocket) CloseSocket(fd_);
    // Lets a test close early without the destructor closing the same number again.
    fd_ = kNoSocket;
  }
  // Reads until the server closes (or 5 s pass); returns what arrived and how many receipts.
  std::string ReadAll(int* receipts = nullptr) {
    std::string out;
    int count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      PollFd p{fd_, POLLIN, 0};
      if (PollSockets(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const int n = static_cast<int>(::recv(fd_, buf, static_cast<int>(sizeof buf), 0));
      // An error ends the reading just like an orderly close, so the result does not tell a reset
      // from a normal end.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // Counts receive calls, not the server's sends; TCP may join several sends into one receipt.
      ++count;
    }
    if (receipts) *receipts = count;
    return out;
  }

 private:
  RawSocket fd_ = kNoSocket;
  bool connected_ = false;
};

TEST(ScriptedServer, AnswersAfterTheRequestHeadAndRecordsIt) {
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.0 200 OK\r\n\r\nbody"));
  RawClient client(server.Port());
  ASSERT_TRUE(client.Connected());
  // The head is split over two sends, and the first has no blank line, so AwaitHead has to keep
  // waiting.
  client.Send("GET / HTTP/1.0\r\n");
  client.Send("Host: x\r\n\r\n");
  EXPECT_EQ(client.ReadAll(), "HTTP/1.0 200 OK\r\n\r\nbody");
  ASSERT_TRUE(server.WaitForHead(0));
  EXPECT_EQ(server.Received(0), "GET / HTTP/1.0\r\nHost: x\r\n\r\n");
}

TEST(ScriptedServer, SendsInPiecesWithPauses) {
  ScriptedServer server;
  server.AddConnection(ConnScript().SendInPieces("abcdef", 2, 60));
  RawClient client(server.Port());
  int receipts = 0;
  EXPECT_EQ(client.ReadAll(&receipts), "abcdef");
  // Three pieces are sent, but a slow reader may get two of them together, so 2 is the lower
  // bound.
  EXPECT_GE(receipts, 2);  // the pauses keep the pieces apart
}

TEST(ScriptedServer, RunsOneScriptPerConnectionInAcceptOrder) {
  ScriptedServer server;
  server.AddConnection(ConnScript().Send("first"));
  server.AddConnection(ConnScript());  // closes right after accept
  server.AddConnection(ConnScript().AwaitBytes(3).Send("third"));
  {
    // Reading to the end proves this connection was accepted before the next one is made, which
    // fixes the order of the scripts.
    RawClient c(server.Port());
    EXPECT_EQ(c.ReadAll(), "first");
  }
  {
    RawClient c(server.Port());
    EXPECT_EQ(c.ReadAll(), "");
  }
  {
    RawClient c(server.Port());
    c.Send("xyz");
    EXPECT_EQ(c.ReadAll(), "third");
  }
  EXPECT_TRUE(server.WaitForConnections(3));
  EXPECT_EQ(server.Received(2), "xyz");
}

TEST(ScriptedServer, WaitsAreBoundedAndAKeptConnectionSeesTheClientClose) {
  ScriptedServer server;
  server.AddConnection(ConnScript().KeepOpen());
  RawClient client(server.Port());
  // Makes sure index 0 exists, so the false answers below come from missing bytes and not from a
  // missing connection.
  ASSERT_TRUE(server.WaitForConnections(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server.WaitForBytes(0, 1, 100));
  EXPECT_FALSE(server.WaitForHead(0, 100));
  // The two waits take about 200 ms; the wide bound allows for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  client.Close();
  EXPECT_TRUE(server.WaitForPeerClose(0));
  EXPECT_TRUE(server.WaitForScriptEnd(0));
}

TEST(ScriptedServer, ServesIPv6Loopback) {
  if (!ScriptedServer::IPv6Available()) GTEST_SKIP() << "no ::1 on this machine";
  ScriptedServer server(ScriptedServer::Family::IPv6);
  server.AddConnection(ConnScript().Send("six"));
  EXPECT_EQ(server.Host(), "::1");
  RawClient client(server.Port(), true);
  EXPECT_EQ(client.ReadAll(), "six");
}

TEST(StalledListener, LeavesAFurtherConnectPending) {
  StalledListener listener;
  if (!listener.Ready()) GTEST_SKIP() << "accept queue could not be filled";
  RawSocket fd = ::socket(AF_INET, SOCK_STREAM, 0);
  SetNonBlocking(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(listener.Port()));
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), static_cast<int>(sizeof a));
  // A non-blocking connect returns -1 while still in progress too, so only the poll below shows
  // that it stays undecided.
  EXPECT_EQ(rc, -1);
  PollFd p{fd, POLLOUT, 0};
  EXPECT_EQ(PollSockets(&p, 1, 300), 0);  // neither connected nor refused
  CloseSocket(fd);
}

}  // namespace
