#include "stack/IdSocketList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/IdException.h"
#include "tests/stack/LoopbackSockets.h"

using namespace brondle;
using brondle::testing::LoopbackConnection;
using brondle::testing::StackTest;

namespace {
using SocketListTest = StackTest;
}  // namespace

TEST(SocketList, HoldsAtMostSixtyFourSockets) {
  auto set = TIdSocketList::CreateSocketList();
  // Fills the list with 100 to 163, so index 63 holds 163 and index 64 is the first one out of
  // range.
  for (int i = 0; i < IdMaxSocketSetSize; ++i) set->AddSocket(100 + i);
  try {
    set->AddSocket(999);
    FAIL() << "a 65th socket was added";
  } catch (const EIdStackSetSizeExceeded& e) {
    EXPECT_STREQ(e.what(), "Set Size Exceeded.");
  }
  EXPECT_EQ(set->SocketCount(), IdMaxSocketSetSize);
  EXPECT_FALSE(set->ContainsSocket(999));
  EXPECT_EQ(set->SocketAt(IdMaxSocketSetSize - 1), 100 + IdMaxSocketSetSize - 1);
  EXPECT_THROW(set->SocketAt(IdMaxSocketSetSize), EIdStackSetSizeExceeded);
  EXPECT_THROW(set->SocketAt(-1), EIdStackSetSizeExceeded);
}

TEST(SocketList, RemovingFillsTheGapWithTheLastMember) {
  auto set = TIdSocketList::CreateSocketList();
  set->AddSocket(7);
  set->AddSocket(8);
  set->AddSocket(9);
  set->RemoveSocket(8);
  ASSERT_EQ(set->SocketCount(), 2);
  EXPECT_EQ(set->SocketAt(0), 7);
  EXPECT_EQ(set->SocketAt(1), 9);
  set->RemoveSocket(42);  // absent: nothing happens
  EXPECT_EQ(set->SocketCount(), 2);

  auto clone = set->CloneList();
  // Compares the dynamic types: the clone must be of the same platform class, not just another
  // TIdSocketList.
  EXPECT_EQ(typeid(*clone), typeid(*set));
  EXPECT_TRUE(clone->ContainsSocket(7));
  EXPECT_TRUE(clone->ContainsSocket(9));
  // Clearing the original must not reach the clone, which keeps its own members.
  set->ClearSockets();
  EXPECT_EQ(set->SocketCount(), 0);
  EXPECT_EQ(clone->SocketCount(), 2);
}

TEST_F(SocketListTest, WaitForSocketsLeavesOnlyReadyMembers) {
  LoopbackConnection first;
  LoopbackConnection second;
  ASSERT_NE(first.Server, Id_INVALID_SOCKET);
  ASSERT_NE(second.Server, Id_INVALID_SOCKET);
  ASSERT_EQ(Stack().SendBytes(second.Server, TBytes{'x'}, 0, -1), 1);

  auto reads = TIdSocketList::CreateSocketList();
  reads->AddSocket(first.Client.SocketValue());
  reads->AddSocket(second.Client.SocketValue());
  auto writes = TIdSocketList::CreateSocketList();
  writes->AddSocket(first.Client.SocketValue());
  EXPECT_TRUE(reads->WaitForSockets(reads.get(), writes.get(), nullptr, brondle::testing::kWaitLimitMs));
  ASSERT_EQ(reads->SocketCount(), 1);
  EXPECT_EQ(reads->SocketAt(0), second.Client.SocketValue());
  EXPECT_EQ(writes->SocketCount(), 1);

  std::unique_ptr<TIdSocketList> ready;
  auto both = TIdSocketList::CreateSocketList();
  both->AddSocket(first.Client.SocketValue());
  both->AddSocket(second.Client.SocketValue());
  EXPECT_TRUE(both->WaitReadableInto(ready, brondle::testing::kWaitLimitMs));
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->SocketCount(), 1);
  EXPECT_TRUE(ready->ContainsSocket(second.Client.SocketValue()));
  EXPECT_EQ(both->SocketCount(), 2);
}

TEST_F(SocketListTest, UnlimitedWaitEndsWhenDataArrives) {
  LoopbackConnection link;
  ASSERT_NE(link.Server, Id_INVALID_SOCKET);
  const TIdStackSocketHandle server = link.Server;
  std::thread writer([&] {
    // The pause lets the wait below normally begin before the data is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Stack().SendBytes(server, TBytes{'!'}, 0, -1);
  });
  auto set = TIdSocketList::CreateSocketList();
  set->AddSocket(link.Client.SocketValue());
  const bool readable = set->WaitReadable(TimeoutNever);
  // Joined before the result is checked: destroying a std::thread that is still joinable ends the
  // process, and the writer still uses the connection's socket.
  writer.join();
  EXPECT_TRUE(readable);
}

TEST_F(SocketListTest, EmptySetsAndNegativeLimitsAreInvalidArguments) {
  auto set = TIdSocketList::CreateSocketList();
  try {
    set->WaitReadable(0);
    FAIL() << "waited on an empty set";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 10022);
  }
  LoopbackConnection link;
  set->AddSocket(link.Client.SocketValue());
  // The list now has a member, so the negative limit alone is what gets refused. TimeoutNever is
  // the value for an unlimited wait; -7 is not.
  EXPECT_THROW(set->WaitReadable(-7), EIdSocketError);
}
