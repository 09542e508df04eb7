/*
 * Carries out the same loopback calls with Winsock. SOCKET handles are turned into the header's
 * ints by FromSocket and back by ToSocket, and the calls that create a socket first make sure the
 * library is started. Winsock has no per-call flag for a non-blocking transfer, so that behaviour
 * comes from the socket's mode, set on accepted and pending sockets, and from a zero-length wait
 * before each receive.
 */
#include "support/TestSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>

namespace brondle::test {

namespace {

// The test support starts the socket library for itself; the library under test keeps its own
// start-up, and WSAStartup counts its callers.
bool EnsureStarted() {
  // The initialiser runs once even when threads arrive together, and its result is kept: after a
  // failed start every later call answers false too.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

int FromSocket(SOCKET s) {
  // Tested before the handle is touched, so a failed socket or accept call becomes the header's
  // -1.
  if (s == INVALID_SOCKET) return -1;
  // Child processes started by the tests must not keep our connections open.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(s);
}

// The cast widens with the sign, so -1 turns back into INVALID_SOCKET.
SOCKET ToSocket(int fd) { return static_cast<SOCKET>(fd); }

bool WouldBlock() {
  int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}

void SetNonBlocking(int fd) {
  u_long on = 1;
  ioctlsocket(ToSocket(fd), FIONBIO, &on);
}

// As on POSIX, a failed connect still returns the descriptor, with the result in *rc and the
// reason in WSAGetLastError; the caller closes it.
int ConnectTo(int port, bool ipv6, bool nonBlocking, int* rc) {
  if (!EnsureStarted()) return -1;
  int fd = FromSocket(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
  if (fd < 0) return -1;
  // Must come before connect, which would otherwise wait until the connection is settled.
  if (nonBlocking) SetNonBlocking(fd);
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<u_short>(port));
    *rc = connect(ToSocket(fd), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    *rc = connect(ToSocket(fd), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  return fd;
}

}  // namespace

int OpenLoopbackSocket(bool ipv6, int* port) {
  if (!EnsureStarted()) return -1;
  int fd = FromSocket(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
  if (fd < 0) return -1;
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    rc = bind(ToSocket(fd), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = bind(ToSocket(fd), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Large enough for either address family; getsockname fills in the port that bind picked for the
  // requested port 0.
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (rc != 0 || getsockname(ToSocket(fd), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    closesocket(ToSocket(fd));
    return -1;
  }
  *port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

bool ListenOnSocket(int fd, int backlog) { return listen(ToSocket(fd), backlog) == 0; }

int AcceptOnSocket(int listenFd) {
  int fd = FromSocket(accept(ToSocket(listenFd), nullptr, nullptr));
  // The server side never blocks in a send or receive: it keeps reading while it sends.
  if (fd >= 0) SetNonBlocking(fd);
  return fd;
}

int ConnectLoopback(int port, bool ipv6) {
  int rc = -1;
  int fd = ConnectTo(port, ipv6, false, &rc);
  if (fd >= 0 && rc != 0) {
    closesocket(ToSocket(fd));
    return -1;
  }
  return fd;
}

int StartLoopbackConnect(int port, bool* pending) {
  int rc = -1;
  int fd = ConnectTo(port, false, true, &rc);
  if (fd < 0) return -1;
  *pending = rc != 0;
  // Winsock reports a connect in progress as WSAEWOULDBLOCK, where POSIX says EINPROGRESS. The
  // code is read before closesocket can replace it.
  if (rc != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    closesocket(ToSocket(fd));
    return -1;
  }
  return fd;
}

short WaitSocket(int fd, short events, int ms) {
  fd_set readSet, writeSet, errorSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&errorSet);
  const SOCKET s = ToSocket(fd);
  if (events & kSockReadable) FD_SET(s, &readSet);
  if (events & kSockWritable) FD_SET(s, &writeSet);
  if (events == 0) return 0;
  // Watched whatever the caller asked for: Winsock reports a failed non-blocking connect in this
  // set and not as writable.
  FD_SET(s, &errorSet);
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores the first argument. On return the sets hold just the sockets that are ready,
  // which the tests below read.
  if (select(0, &readSet, &writeSet, &errorSet, &tv) <= 0) return 0;
  short out = 0;
  if (FD_ISSET(s, &readSet)) out |= kSockReadable;
  if (FD_ISSET(s, &writeSet)) out |= kSockWritable;
  if (FD_ISSET(s, &errorSet)) out |= kSockHangup;
  return out;
}

long ReceiveSome(int fd, char* buf, std::size_t len) {
  // A blocking socket must not block here either.
  if (!(WaitSocket(fd, kSockReadable, 0) & kSockReadable)) return -1;
  int n = recv(ToSocket(fd), buf, static_cast<int>(len), 0);
  if (n > 0) return n;
  if (n < 0 && WouldBlock()) return -1;
  // A closed peer makes the socket readable, so it passes the wait above and recv's 0 arrives
  // here, as do real errors.
  return 0;
}

long SendSome(int fd, const char* data, std::size_t len) {
  // On a non-blocking socket a full send buffer fails with WSAEWOULDBLOCK and gives -1. A positive
  // result may be less than len: if 4 of 10 bytes are taken, the caller still has 6 to send.
  int n = send(ToSocket(fd), data, static_cast<int>(len), 0);
  if (n >= 0) return n;
  return WouldBlock() ? -1 : -2;
}

void ShutdownSending(int fd) { shutdown(ToSocket(fd), SD_SEND); }

void CloseSocket(int fd) {
  if (fd >= 0) closesocket(ToSocket(fd));
}

void ResetSocket(int fd) {
  // Linger on with zero seconds turns the close into a reset and discards unsent data.
  linger lg{1, 0};
  setsockopt(ToSocket(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
  closesocket(ToSocket(fd));
}

}  // namespace brondle::test
