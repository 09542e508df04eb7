#include "support/ScriptedServer.h"

#include "support/TestSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace brondle::test;

namespace {

// A plain blocking client, so the server is checked without any library code.
class RawClient {
 public:
  explicit RawClient(int port, bool ipv6 = false) : fd_(ConnectLoopback(port, ipv6)) {}
  ~RawClient() { Close(); }
  bool Connected() const { return fd_ >= 0; }
  void Send(const std::string& s) { SendSome(fd_, s.data(), s.size()); }
  void Close() {
    CloseSocket(fd_);
    fd_ = -1;
  }
  // Reads until the server closes (or 5 s pass); returns what arrived and how many receipts.
  std::string ReadAll(int* receipts = nullptr) {
    std::string out;
    int count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (WaitSocket(fd_, kSockReadable, 50) == 0) continue;
      char buf[4096];
      long n = ReceiveSome(fd_, buf, sizeof buf);
      if (n < 0) continue;
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      ++count;
    }
    if (receipts) *receipts = count;
    return out;
  }

 private:
  int fd_ = -1;
};

TEST(ScriptedServer, AnswersAfterTheRequestHeadAndRecordsIt) {
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.0 200 OK\r\n\r\nbody"));
  RawClient client(server.Port());
  ASSERT_TRUE(client.Connected());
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
  EXPECT_GE(receipts, 2);  // the pauses keep the pieces apart
}

TEST(ScriptedServer, RunsOneScriptPerConnectionInAcceptOrder) {
  ScriptedServer server;
  server.AddConnection(ConnScript().Send("first"));
  server.AddConnection(ConnScript());  // closes right after accept
  server.AddConnection(ConnScript().AwaitBytes(3).Send("third"));
  {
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
  ASSERT_TRUE(server.WaitForConnections(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server.WaitForBytes(0, 1, 100));
  EXPECT_FALSE(server.WaitForHead(0, 100));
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
  bool pending = false;
  int fd = StartLoopbackConnect(listener.Port(), &pending);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(pending);
  EXPECT_EQ(WaitSocket(fd, kSockWritable, 300), 0);  // neither connected nor refused
  CloseSocket(fd);
}

}  // namespace
