/*
 * Checks that the POSIX socket list can wait on a descriptor numbered beyond what a select() set
 * can hold, first idle and then with data.
 */
#include "stack/IdSocketListPosix.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "tests/stack/LoopbackSockets.h"

using namespace brondle;
using brondle::testing::LoopbackConnection;
using brondle::testing::StackTest;

TEST_F(StackTest, DescriptorsAboveTheSelectLimitAreWaitedOnSafely) {
  constexpr int kHighDescriptor = 1500;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur <= kHighDescriptor) GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;

  LoopbackConnection link;
  ASSERT_NE(link.Server, Id_INVALID_SOCKET);
  // Duplicates the client's socket under the high number, so both descriptors refer to one
  // connection and data from the server makes either readable.
  ASSERT_EQ(dup2(static_cast<int>(link.Client.SocketValue()), kHighDescriptor), kHighDescriptor);
  TIdSocketListPosix set;
  set.AddSocket(kHighDescriptor);
  EXPECT_FALSE(set.WaitReadable(0));
  ASSERT_EQ(Stack().SendBytes(link.Server, TBytes{'h', 'i'}, 0, -1), 2);
  EXPECT_TRUE(set.WaitReadable(brondle::testing::kWaitLimitMs));
  // The duplicate belongs to the test; closing it leaves the client's own descriptor open.
  close(kHighDescriptor);
}
