/*
 * Checks that POSIX errno values and getaddrinfo results become the Winsock-style numbers that
 * socket exceptions carry. The first two tests call the mapping functions on tables of rows; the
 * last two go through the live stack from the StackTest fixture, where a broken connection has to
 * surface as one of those same numbers.
 */
#include "stack/IdStackPosix.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/IdException.h"
#include "tests/stack/LoopbackSockets.h"

using namespace brondle;
using brondle::testing::LoopbackConnection;
using brondle::testing::LoopbackListener;
using brondle::testing::StackTest;

TEST(PosixErrorCodes, SystemErrorsMapByName) {
  struct Case {
    int Errno;
    int Code;
  };
  // EAGAIN and EWOULDBLOCK are one number on many systems, so rows may repeat. That is harmless in
  // a table, whereas duplicate case labels would not compile.
  const Case cases[] = {
      {ECONNREFUSED, 10061},
      {ECONNRESET, 10054},
      {ECONNABORTED, 10053},
      {ETIMEDOUT, 10060},
      {EWOULDBLOCK, 10035},
      {EAGAIN, 10035},
      {EINPROGRESS, 10036},
      {ENOTSOCK, 10038},
      {EBADF, 10009},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},
      {EINVAL, 10022},
      {EMSGSIZE, 10040},
      {ENOTEMPTY, 10066},
      {EPIPE, 10054},
      {ENOTCONN, 10057},
      {EAFNOSUPPORT, 10047},
      {EACCES, 10013},
      // POSIX-only numbers go to the code Windows reports in the same situation.
      {EPERM, 10013},
      {ENFILE, 10024},
      {ENOMEM, 10055},
      {ENOBUFS, 10055},
      {ESHUTDOWN, 10058},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SocketErrorCodeFromErrno(c.Errno), c.Code) << "errno " << c.Errno;
  }
  // Numbers without a counterpart keep their value.
  EXPECT_EQ(SocketErrorCodeFromErrno(EDOM), EDOM);
}

TEST(PosixErrorCodes, ResolverFailuresMapToNameServiceCodes) {
  struct Case {
    int Result;
    int HostLookup;  // IPv4 name look-ups
    int Resolver;    // IPv6 look-ups, through the resolver table
  };
  // EAI_ADDRFAMILY is the one row whose columns differ: 11004 for a host look-up, 0 from the
  // resolver table.
  const Case cases[] = {
      {EAI_NONAME, 11001, 11001},  {EAI_AGAIN, 11002, 11002},    {EAI_FAIL, 11003, 11003},   {EAI_NODATA, 11004, 11004},
      {EAI_ADDRFAMILY, 11004, 0},  {EAI_BADFLAGS, 10022, 10022}, {EAI_FAMILY, 10047, 10047}, {EAI_MEMORY, 8, 8},
      {EAI_SERVICE, 10109, 10109}, {EAI_SOCKTYPE, 10044, 10044},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Result);
    EXPECT_EQ(HostLookupFailureCode(c.Result), c.HostLookup);
    EXPECT_EQ(ResolverResultCode(c.Result), c.Resolver);
  }
  // EAI_SYSTEM means that the reason is in errno, so errno has to be set directly before the call.
  errno = ECONNREFUSED;
  EXPECT_EQ(ResolverResultCode(EAI_SYSTEM), 10061);
}

TEST_F(StackTest, WritingToAClosedPeerRaisesInsteadOfKillingTheProcess) {
  LoopbackConnection link;
  ASSERT_NE(link.Server, Id_INVALID_SOCKET);
  link.CloseServer();
  const TBytes data(1024, 'x');
  int code = 0;
  // The first writes may still be accepted; the peer's reset then fails the next one.
  for (int attempt = 0; attempt < 200 && code == 0; ++attempt) {
    try {
      link.Client.SendData(data);
    } catch (const EIdSocketError& e) {
      code = e.ErrorCode();
    }
    // Gives the reset time to arrive; 200 rounds of 5 ms bound the pauses to about a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // EPIPE and ECONNRESET both map to 10054, so it doesn't matter which one the write meets.
  EXPECT_EQ(code, 10054);
}

TEST_F(StackTest, LocalHostNameIsKnown) {
  EXPECT_FALSE(Stack().LocalHostName.empty());
  EXPECT_TRUE(Stack().HasIPv6Support());
}
