#include "net/IdTCPClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "net/IdIOHandlerStack.h"
#include "support/MemoryIOHandler.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::RefusingPort;
using brondle::test::ScriptedServer;
using brondle::test::TMemoryIOHandler;

namespace {

// Records status texts with their sender, and OnDisconnected.
struct Recorder {
  std::vector<std::string> texts;
  std::vector<TObject*> senders;
  // The callbacks hold a pointer to this recorder, so it must neither move nor die while the
  // client can still fire them.
  void Attach(TIdTCPClient& c) {
    c.OnStatus = [this](TObject* s, TIdStatus, const std::string& t) {
      senders.push_back(s);
      texts.push_back(t);
    };
    c.OnDisconnected = [this](TObject*) { texts.push_back("<OnDisconnected>"); };
  }
};

TEST(TCPClient, StatusTextsOfOneConnectAndDisconnectComeInOrder) {
  ScriptedServer server;
  server.AddConnection(ConnScript().KeepOpen());
  TIdTCPClient client;
  Recorder rec;
  rec.Attach(client);
  client.SetHost("localhost");
  client.SetIPVersion(Id_IPv4);  // the server is on 127.0.0.1 alone: one attempt
  client.SetPort(server.Port());
  client.EstablishConnection();
  EXPECT_TRUE(client.IsConnected());
  client.CloseConnection(TIdCloseNotice::ToPeer);
  EXPECT_EQ(rec.texts, (std::vector<std::string>{"Resolving hostname localhost.", "Connecting to 127.0.0.1.",
                                                 "Connected.", "Disconnecting.", "<OnDisconnected>", "Disconnected."}));
  ASSERT_EQ(rec.senders.size(), 5u);
  EXPECT_EQ(rec.senders[0], client.IOHandler());
  EXPECT_EQ(rec.senders[1], client.IOHandler());
  EXPECT_EQ(rec.senders[2], &client);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_TRUE(server.WaitForPeerClose(0));
}

TEST(TCPClient, AfterThePeerClosedCloseConnectionReportsNothing) {
  ScriptedServer server;
  server.AddConnection(ConnScript());  // closes at once
  TIdTCPClient client;
  Recorder rec;
  rec.Attach(client);
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.EstablishConnection();
  // Waiting for the script to end makes sure that the peer has closed before the read. The read is
  // what lets the handler notice it and report "Disconnected.".
  ASSERT_TRUE(server.WaitForScriptEnd(0));
  EXPECT_THROW(client.IOHandler()->ReadLine(), EIdConnClosedGracefully);
  const std::vector<std::string> seen{"Connecting to 127.0.0.1.", "Connected.", "Disconnected."};
  EXPECT_EQ(rec.texts, seen);  // the last one from the handler, when it noticed
  client.CloseConnection(TIdCloseNotice::ToPeer);
  EXPECT_EQ(rec.texts, seen);  // no status, no OnDisconnected
}

TEST(TCPClient, CreatesOwnsReusesAndDestroysItsImplicitHandler) {
  ScriptedServer server;
  // A default script is used because this test connects twice.
  server.SetDefaultScript(ConnScript().KeepOpen());
  // The reference clears itself when its target dies. It is declared outside the block so that it
  // can still be asked after the client is gone.
  TComponentRef<TIdIOHandler> watch;
  {
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.EstablishConnection();
    TIdIOHandler* implicit = client.IOHandler();
    ASSERT_NE(dynamic_cast<TIdIOHandlerStack*>(implicit), nullptr);
    EXPECT_TRUE(client.OwnsIOHandler());
    EXPECT_EQ(client.SocketIOHandler(), implicit);
    // Connecting while already connected is refused; the caller has to close first.
    EXPECT_THROW(client.EstablishConnection(), EIdAlreadyConnected);
    client.CloseConnection();
    client.EstablishConnection();  // a reconnect reuses the handler
    EXPECT_EQ(client.IOHandler(), implicit);
    watch = implicit;
  }
  EXPECT_EQ(watch.Get(), nullptr);  // destroyed with the client
}

TEST(TCPClient, AssigningAHandlerDestroysTheImplicitOneButNeverAForeignOne) {
  ScriptedServer server;
  server.SetDefaultScript(ConnScript().KeepOpen());
  TComponentRef<TIdIOHandler> implicitWatch;
  auto foreign = std::make_unique<TIdIOHandlerStack>();
  {
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.EstablishConnection();
    implicitWatch = client.IOHandler();
    // The implicit handler is destroyed inside this call, even though its connection is still
    // open. From here on the client owns no handler, so its destructor may close this one but must
    // not delete it.
    client.SetIOHandler(foreign.get());
    EXPECT_EQ(implicitWatch.Get(), nullptr);
    EXPECT_FALSE(client.OwnsIOHandler());
    // Host and port were set before the foreign handler arrived, so this connect depends on
    // SetIOHandler passing them on.
    client.EstablishConnection();
    EXPECT_TRUE(foreign->IsOpen());
  }
  // The client closed the foreign handler without destroying it.
  EXPECT_FALSE(foreign->IsOpen());
  foreign.reset();
}

TEST(TCPClient, ADestroyedForeignHandlerIsDropped) {
  TIdTCPClient client;
  auto h = std::make_unique<TMemoryIOHandler>();
  client.SetIOHandler(h.get());
  // The client outlives the handler here. A pointer kept past this line would dangle when the
  // client itself is destroyed.
  h.reset();
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_EQ(client.SocketIOHandler(), nullptr);
}

TEST(TCPClient, SettingsReachTheHandler) {
  TIdTCPClient client;
  client.SetConnectTimeout(5000);
  client.SetReadTimeout(700);
  client.SetHost("first");
  client.SetPort(21);
  TIdIOHandlerStack h;
  client.SetIOHandler(&h);  // the client's values are handed over
  EXPECT_EQ(h.ConnectTimeout, 5000);
  EXPECT_EQ(h.ReadTimeout, 700);
  EXPECT_EQ(h.Host(), "first");
  EXPECT_EQ(h.Port(), 21);
  client.SetConnectTimeout(0);  // the setter passes 0 on at once
  EXPECT_EQ(h.ConnectTimeout, 0);
  EXPECT_EQ(client.ConnectTimeout(), 0);
  h.ReadTimeout = 9;
  EXPECT_EQ(client.ReadTimeout(), 9);  // read through from the handler
  client.SetHost("");                  // an empty host is not passed on
  EXPECT_EQ(h.Host(), "first");
  client.SetPort(0);
  EXPECT_EQ(h.Port(), 21);
  client.SetIPVersion(Id_IPv6);
  EXPECT_EQ(h.IPVersion(), Id_IPv6);
  bool before = false;
  client.SetOnBeforeBind([&](TObject*) { before = true; });
  ASSERT_TRUE(h.OnBeforeBind);
  h.OnBeforeBind(&h);
  EXPECT_TRUE(before);
  client.SetIOHandler(nullptr);
}

TEST(TCPClient, AFailedConnectClosesTheHandlerAndKeepsIt) {
  RefusingPort refusing;
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(refusing.Port());
  EXPECT_THROW(client.EstablishConnection(), EIdSocketError);
  ASSERT_NE(client.IOHandler(), nullptr);
  EXPECT_TRUE(client.OwnsIOHandler());
  EXPECT_FALSE(client.IOHandler()->IsOpen());
  EXPECT_FALSE(client.IsConnected());
}

TEST(TCPClient, CheckPeerClosedWithoutHandler) {
  TIdTCPClient client;
  // With no handler there is no connection to check: Quiet returns without a word, while Raise
  // turns the same state into an exception.
  EXPECT_NO_THROW(client.CheckPeerClosed(TIdOnDisconnect::Quiet));
  try {
    client.CheckPeerClosed(TIdOnDisconnect::Raise);
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_STREQ(e.what(), "Not Connected");
  }
  try {
    client.ReadReply();
    FAIL() << "no exception";
  } catch (const EIdNotConnected& e) {
    EXPECT_STREQ(e.what(), "Not connected.");
  }
}

TEST(TCPClient, ReplyOperationsReadMultiLineRepliesAndCheckCodes) {
  TIdTCPClient client;
  TMemoryIOHandler h;
  client.SetIOHandler(&h);
  h.OpenHandler();
  // The empty line in front of the reply is skipped and leaves no trace in the text. "250-"
  // continues the reply and "250 " ends it.
  h.AddReceipt("\r\n250-first\r\n250 last\r\n");
  EXPECT_EQ(client.SendCommand("HELO x", {250}), 250);
  // SendCommand adds the CR LF itself, so callers pass the bare command.
  EXPECT_EQ(h.Sent, std::vector<std::string>{"HELO x\r\n"});
  EXPECT_EQ(client.LastReply().Text().Text(), "first\r\nlast\r\n");

  h.AddReceipt("550 no such thing\r\n");
  try {
    // 550 is not in the list, so the reply is thrown with its own code and text instead of being
    // returned.
    client.ReadReplyExpecting({200, 250});
    FAIL() << "no exception";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 550);
    EXPECT_STREQ(e.what(), "no such thing");
  }
  h.AddReceipt("220 ok\r\n");
  EXPECT_EQ(client.ReadReplyExpectingText("220"), "220");
  h.AddReceipt("221 bye\r\n");
  EXPECT_EQ(client.ReadReplyExpecting({}), 221);  // an empty list accepts any code
  try {
    client.RaiseReplyAs<EIdNotConnected>();
  } catch (const EIdNotConnected& e) {
    // The exception is built from the last reply read, "221 bye". Unlike the message of the reply
    // error above, this one keeps the line end.
    EXPECT_STREQ(e.what(), "bye\r\n");
  }
  client.SetIOHandler(nullptr);
}

TEST(TCPClient, ConnectAndReadAllReadsUntilTheServerCloses) {
  ScriptedServer server;
  // The pause splits the data in two, so a read that stopped at the first piece would return just
  // "one ". The script then ends and closes the connection, which ends the read normally.
  server.AddConnection(ConnScript().Send("one ").Pause(30).Send("two"));
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  EXPECT_EQ(client.ConnectAndReadAll(), "one two");
  EXPECT_FALSE(client.IsConnected());
}

TEST(TCPClient, WorkOfTheHandlerIsReportedByTheClient) {
  TIdTCPClient client;
  TMemoryIOHandler h;
  // Attaching the handler also makes the client the receiver of its work events, in place of the
  // handler's own OnWork.
  client.SetIOHandler(&h);
  h.OpenHandler();
  int64_t clientCount = 0;
  bool handlerFired = false;
  // Each event overwrites the count, so the 5 checked below is the last value reported, not a sum.
  client.OnWork = [&](TObject*, TWorkMode, int64_t n) { clientCount = n; };
  h.OnWork = [&](TObject*, TWorkMode, int64_t) { handlerFired = true; };
  h.AddReceipt("12345");
  TMemoryStream target;
  TIdStreamVCL adapter(target);
  h.ReadToStream(adapter, 5, TIdReadEnd::AtCount);
  EXPECT_EQ(clientCount, 5);
  EXPECT_FALSE(handlerFired);
  client.SetIOHandler(nullptr);
  // Detaching must also end the forwarding, or the handler would go on reporting to a client that
  // no longer uses it.
  EXPECT_EQ(h.WorkForwardTo(), nullptr);
}

}  // namespace
