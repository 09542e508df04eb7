#pragma once

// The few raw socket calls the test servers and clients use, spelled once for POSIX and
// once for Windows, so the test support builds on both without touching the library.

#ifdef _WIN32
// windows.h (pulled in by winsock2.h) defines macros such as SetPort that would rename the
// library's own members in every test that includes this header.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#undef SetPort
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstdint>

namespace brondle::test {

#ifdef _WIN32
using RawSocket = SOCKET;
inline const RawSocket kNoSocket = INVALID_SOCKET;
inline constexpr int kShutWrite = SD_SEND;
inline constexpr int kSendFlags = 0;
using PollFd = WSAPOLLFD;
inline int PollSockets(PollFd* fds, unsigned n, int ms) { return WSAPoll(fds, n, ms); }
inline void CloseSocket(RawSocket s) { closesocket(s); }
inline int LastSocketError() { return WSAGetLastError(); }
inline bool IsWouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
inline bool IsInterrupted(int e) { return e == WSAEINTR; }
inline void SetNonBlocking(RawSocket s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}
// The library's stack may not have started the socket library yet when a test server starts.
inline void EnsureSocketsStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using RawSocket = int;
inline constexpr RawSocket kNoSocket = -1;
inline constexpr int kShutWrite = SHUT_WR;
inline constexpr int kSendFlags = MSG_NOSIGNAL;
using PollFd = pollfd;
inline int PollSockets(PollFd* fds, unsigned n, int ms) { return ::poll(fds, n, ms); }
inline void CloseSocket(RawSocket s) { ::close(s); }
inline int LastSocketError() { return errno; }
inline bool IsWouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS; }
inline bool IsInterrupted(int e) { return e == EINTR; }
inline void SetNonBlocking(RawSocket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL, 0) | O_NONBLOCK); }
inline void EnsureSocketsStarted() {}
#endif

// A loopback port that refuses every connection for as long as the object lives: it is bound
// and never listened on, so no other test can take it meanwhile (a port that was merely let go
// can be anyone's by the time the test connects).
class RefusingPort {
 public:
  RefusingPort() {
    EnsureSocketsStarted();
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (socket_ == kNoSocket || ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (socket_ != kNoSocket) CloseSocket(socket_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int Port() const { return port_; }

 private:
  RawSocket socket_ = kNoSocket;
  int port_ = 0;
};

}  // namespace brondle::test
