// The few loopback socket calls the test support code needs, in one form on every system,
// so the scripted server and the raw test clients build for Linux and Windows alike.
// Sockets are plain ints (-1 = none); no call raises, and every wait is bounded by its caller.
#pragma once

#include <cstddef>

namespace brondle::test {

// Readiness flags of WaitSocket.
inline constexpr short kSockReadable = 1;
inline constexpr short kSockWritable = 2;
inline constexpr short kSockHangup = 4;  // error or hang-up reported by the system

// A stream socket bound to 127.0.0.1 or ::1 on a port the system picks (stored in *port);
// not yet listening. -1 when that fails.
int OpenLoopbackSocket(bool ipv6, int* port);
bool ListenOnSocket(int fd, int backlog);
// Takes one pending connection (-1 when none). The accepted socket is not inherited by
// child processes.
int AcceptOnSocket(int listenFd);

// A blocking connect to the loopback address on the port; -1 when it fails.
int ConnectLoopback(int port, bool ipv6 = false);
// A non-blocking IPv4 connect: *pending tells whether it is still in progress (false when it
// completed at once). -1 when it failed at once.
int StartLoopbackConnect(int port, bool* pending);

// Waits up to `ms` for one of `events` (readable, writable); answers the flags that hold
// (hang-up/error included), 0 on timeout.
short WaitSocket(int fd, short events, int ms);
// Takes what is pending without blocking: > 0 bytes read, 0 peer closed or connection
// failed, -1 nothing there yet.
long ReceiveSome(int fd, char* buf, std::size_t len);
// Sends without blocking and without a broken-pipe signal: >= 0 bytes accepted, -1 try
// again later, -2 the connection failed.
long SendSome(int fd, const char* data, std::size_t len);
void ShutdownSending(int fd);
void CloseSocket(int fd);
// Closes with a reset (linger 0), so the peer sees an error rather than an orderly end.
void ResetSocket(int fd);

}  // namespace brondle::test
