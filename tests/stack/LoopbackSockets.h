#pragma once

// Loopback fixtures for the socket tests: a listener on a port the system picks and a
// connected client handle, built through the shared stack itself.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/IdComponent.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdSocketList.h"
#include "stack/IdStack.h"

namespace brondle::testing {

// Any wait in these tests gives up after this long.
inline constexpr int kWaitLimitMs = 5000;

inline const char* LoopbackAddress(TIdIPVersion AIPVersion) { return AIPVersion == Id_IPv6 ? "::1" : "127.0.0.1"; }

class LoopbackListener {
 public:
  explicit LoopbackListener(TIdIPVersion AIPVersion = Id_IPv4) : FIPVersion(AIPVersion) {
    TIdStack& stack = *SharedStack();
    Socket = stack.CreateSocket(Id_SOCK_STREAM, 0, AIPVersion, TIdOverlappedIO::Off);
    stack.BindSocket(Socket, LoopbackAddress(AIPVersion), 0, AIPVersion);
    stack.ListenOnSocket(Socket, 4);
    stack.QueryBoundAddress(Socket, Address, Port);
  }
  ~LoopbackListener() {
    if (Socket != Id_INVALID_SOCKET) SharedStack()->DisconnectSocket(Socket);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The next incoming connection, or Id_INVALID_SOCKET when none arrives in time.
  TIdStackSocketHandle Accept() {
    auto set = TIdSocketList::CreateSocketList();
    set->AddSocket(Socket);
    if (!set->WaitReadable(kWaitLimitMs)) return Id_INVALID_SOCKET;
    std::string ip;
    int port = 0;
    return SharedStack()->AcceptConnection(Socket, ip, port);
  }

  // Stops listening: connects to the port are refused from now on.
  void Close() {
    SharedStack()->DisconnectSocket(Socket);
    Socket = Id_INVALID_SOCKET;
  }

  TIdStackSocketHandle Socket = Id_INVALID_SOCKET;
  std::string Address;
  int Port = 0;

 private:
  TIdIPVersion FIPVersion;
};

// A client handle connected to a listener, with the server's end of the connection.
struct LoopbackConnection {
  explicit LoopbackConnection(TIdIPVersion AIPVersion = Id_IPv4) : Listener(AIPVersion) {
    Client.SetIPVersion(AIPVersion);
    Client.AllocateHandle(Id_SOCK_STREAM, 0);
    Client.BindHandle();
    Client.SetPeerAddress(Listener.Address, Listener.Port);
    Client.ConnectToPeer();
    Server = Listener.Accept();
  }
  ~LoopbackConnection() { CloseServer(); }

  void CloseServer() {
    if (Server != Id_INVALID_SOCKET) SharedStack()->DisconnectSocket(Server);
    Server = Id_INVALID_SOCKET;
  }

  LoopbackListener Listener;
  TIdSocketHandle Client;
  TIdStackSocketHandle Server = Id_INVALID_SOCKET;
};

// Reads from ASocket until ACount bytes arrived, the peer closed, or a wait ran out.
inline std::string ReceiveText(TIdStackSocketHandle ASocket, size_t ACount) {
  auto set = TIdSocketList::CreateSocketList();
  set->AddSocket(ASocket);
  std::string text;
  TBytes part(4096);
  while (text.size() < ACount && set->WaitReadable(kWaitLimitMs)) {
    const int n = SharedStack()->ReceiveBytes(ASocket, part);
    if (n <= 0) break;
    text.append(part.begin(), part.begin() + n);
  }
  return text;
}

// Keeps the shared stack alive for the length of a test.
class StackTest : public ::testing::Test {
 protected:
  TIdStack& Stack() { return *SharedStack(); }
  TIdComponent FKeeper;
};

}  // namespace brondle::testing
