/*
 * Carries out the loopback calls with POSIX sockets. A descriptor comes from one of the open or
 * connect calls, or from AcceptOnSocket on a listening one, and the caller owns it until
 * CloseSocket or ResetSocket. Sockets may stay in blocking mode, because ReceiveSome and SendSome
 * ask for non-blocking behaviour call by call.
 */
#include "support/TestSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brondle::test {

namespace {

// An interrupted call counts as "not yet", so the caller's own loop tries again.
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Hands back the descriptor even when connect fails: *rc holds connect's result, errno its reason,
// and the caller must close the socket. On -1 there is no socket and *rc is untouched.
int ConnectTo(int port, bool ipv6, int extraType, int* rc) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extraType, 0);
  if (fd < 0) return -1;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    *rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    *rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  return fd;
}

}  // namespace

int OpenLoopbackSocket(bool ipv6, int* port) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The port was left 0, so bind let the system choose; getsockname tells which one it took.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (rc != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

bool ListenOnSocket(int fd, int backlog) { return ::listen(fd, backlog) == 0; }

int AcceptOnSocket(int listenFd) { return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC); }

int ConnectLoopback(int port, bool ipv6) {
  int rc = -1;
  int fd = ConnectTo(port, ipv6, 0, &rc);
  if (fd >= 0 && rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int StartLoopbackConnect(int port, bool* pending) {
  int rc = -1;
  int fd = ConnectTo(port, false, SOCK_NONBLOCK, &rc);
  if (fd < 0) return -1;
  *pending = rc != 0;
  // errno still comes from connect here, so this test has to stay ahead of any other system call.
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

short WaitSocket(int fd, short events, int ms) {
  pollfd p{fd, 0, 0};
  if (events & kSockReadable) p.events |= POLLIN;
  if (events & kSockWritable) p.events |= POLLOUT;
  if (p.events == 0 || ::poll(&p, 1, ms) <= 0) return 0;
  short out = 0;
  if (p.revents & POLLIN) out |= kSockReadable;
  if (p.revents & POLLOUT) out |= kSockWritable;
  // poll reports these two unasked, so a wait for readable alone can still answer kSockHangup.
  if (p.revents & (POLLHUP | POLLERR)) out |= kSockHangup;
  return out;
}

long ReceiveSome(int fd, char* buf, std::size_t len) {
  ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT);
  if (n > 0) return static_cast<long>(n);
  if (n < 0 && WouldBlock()) return -1;
  // An orderly close and a failed connection both end here. len must be above 0, since an empty
  // read can also return 0.
  return 0;
}

long SendSome(int fd, const char* data, std::size_t len) {
  ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0) return static_cast<long>(n);
  return WouldBlock() ? -1 : -2;
}

void ShutdownSending(int fd) { ::shutdown(fd, SHUT_WR); }

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

void ResetSocket(int fd) {
  // Linger on with zero seconds makes close drop unsent data and send a reset.
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(fd);
}

}  // namespace brondle::test
