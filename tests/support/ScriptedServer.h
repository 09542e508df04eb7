// A scripted loopback server for the network tests.
//
// It listens on 127.0.0.1 or ::1 on a port the operating system picks, records every byte
// each connection receives, and answers by a script per accepted connection: bytes sent whole
// or in pieces, pauses, waits for the request head or a byte count, an orderly close or a
// reset. Every wait is bounded, so a test against a misbehaving client fails instead of
// hanging, and the destructor stops every thread and closes every socket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSockets.h"

namespace brondle::test {

// The limit a scripted wait (in the server or in a test) uses when none is given.
inline constexpr int kServerWaitMs = 5000;

// What one accepted connection does, step by step. When the steps run out the connection is
// closed (an orderly close), unless the script ends with KeepOpen().
class ConnScript {
 public:
  enum class Kind { Send, Pause, AwaitHead, AwaitBytes, AwaitText, Close, Reset, KeepOpen, Relay };
  struct Step {
    Kind kind;
    std::string bytes;  // Send: the bytes; AwaitText: the text
    std::size_t count;  // AwaitBytes: total received byte count; Relay: the port
    int ms;             // Pause: duration; Await*: limit
  };

  // Sends the bytes whole (one send call as far as the kernel allows).
  ConnScript& Send(std::string bytes);
  // Sends the bytes in pieces of `piece` bytes with `pauseMs` between the pieces.
  ConnScript& SendInPieces(const std::string& bytes, std::size_t piece, int pauseMs);
  // Keeps receiving (and recording) for the given time without sending anything.
  ConnScript& Pause(int ms);
  // Waits until the next request head (ending in CR LF CR LF) has arrived: the n-th
  // AwaitHead of a script waits for the n-th head on its connection.
  ConnScript& AwaitHead(int limitMs = kServerWaitMs);
  // Waits until the connection has received at least `total` bytes in all.
  ConnScript& AwaitBytes(std::size_t total, int limitMs = kServerWaitMs);
  // Waits until the received bytes contain the text.
  ConnScript& AwaitText(std::string text, int limitMs = kServerWaitMs);
  // Shuts down the sending side and closes the socket now; later steps are skipped.
  ConnScript& Close();
  // Closes with a reset (linger 0), so the client sees an error rather than an orderly end.
  ConnScript& Reset();
  // Never answers further: keeps receiving until the client closes or the server stops.
  ConnScript& KeepOpen();
  // Connects to 127.0.0.1:port and passes bytes both ways until either side closes, as a
  // proxy does after answering CONNECT. What the client sends is still recorded.
  ConnScript& Relay(int port);

  const std::vector<Step>& Steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

class ScriptedServer {
 public:
  enum class Family { IPv4, IPv6 };

  // Starts listening at once. Connections are answered by the scripts added with
  // AddConnection, in the order they are accepted; a connection without a script of its own
  // gets the default script (by default: close right after accept).
  explicit ScriptedServer(Family family = Family::IPv4);
  // Listens on the given loopback address ("127.0.0.2", "::1") and port (0: one the system
  // picks); throws std::runtime_error when that cannot be bound.
  ScriptedServer(const std::string& address, int port);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // True when this machine can listen on ::1.
  static bool IPv6Available();

  ScriptedServer& AddConnection(ConnScript script);
  ScriptedServer& SetDefaultScript(ConnScript script);

  int Port() const { return port_; }
  // The loopback address text it listens on ("127.0.0.1", "::1", ...).
  std::string Host() const;
  // "http://127.0.0.1:port" (IPv6: "http://[::1]:port").
  std::string BaseUrl() const;

  // Number of connections accepted so far.
  std::size_t ConnectionCount() const;
  // Everything connection `index` (0-based, in accept order) has received so far.
  std::string Received(std::size_t index) const;

  // Bounded waits; each answers false when the limit passed first.
  bool WaitForConnections(std::size_t count, int limitMs = kServerWaitMs) const;
  bool WaitForBytes(std::size_t index, std::size_t total, int limitMs = kServerWaitMs) const;
  // Waits until connection `index` has received a complete request head (CR LF CR LF).
  bool WaitForHead(std::size_t index, int limitMs = kServerWaitMs) const;
  bool WaitForText(std::size_t index, const std::string& text, int limitMs = kServerWaitMs) const;
  // Waits until the client has closed its side of connection `index`.
  bool WaitForPeerClose(std::size_t index, int limitMs = kServerWaitMs) const;
  // Waits until the script of connection `index` has run to its end (and the socket closed).
  bool WaitForScriptEnd(std::size_t index, int limitMs = kServerWaitMs) const;

 private:
  struct Conn;
  void AcceptLoop();
  void RunConnection(Conn& conn, const ConnScript& script);
  template <class Pred>
  bool WaitFor(int limitMs, Pred pred) const;

  Family family_;
  std::string address_;
  RawSocket listenFd_ = kNoSocket;
  int port_ = 0;
  bool stop_ = false;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<ConnScript> scripts_;
  ConnScript defaultScript_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<std::thread> connThreads_;
  std::thread acceptThread_;
};

// A socket bound to a loopback address text ("127.0.0.2", "::1") and port (0: any free one),
// not yet listening, or kNoSocket when the bind fails; *port is the port it got.
RawSocket MakeBoundSocket(const std::string& address, int wantPort, int* port);

// A loopback listener that never accepts and whose accept queue is already full, so a further
// connect to it neither succeeds nor is refused: the operating system drops its SYNs and the
// connect stays pending. Nothing leaves the machine. Used to test connect deadlines.
class StalledListener {
 public:
  // On an IPv4 loopback address and port (0: one the system picks). Not Ready() when the
  // port cannot be bound there.
  explicit StalledListener(const std::string& address = "127.0.0.1", int port = 0);
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;

  int Port() const { return port_; }
  // False when the queue could not be filled (the test should then be skipped).
  bool Ready() const { return ready_; }

 private:
  RawSocket listenFd_ = kNoSocket;
  int port_ = 0;
  bool ready_ = false;
  std::vector<RawSocket> fillers_;
};

}  // namespace brondle::test
