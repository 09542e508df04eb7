#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Errors.h"

using namespace brondle;
using namespace std::chrono_literals;

namespace {
// Generous bound for "the other thread would have got in by now"; only used to show that
// something did NOT happen, so a slow machine cannot make the test fail falsely.
constexpr auto kSettle = 50ms;
}  // namespace

TEST(CriticalSection, HolderMayEnterAgainAndOthersWaitForTheLastLeave) {
  TCriticalSection cs;
  cs.Acquire();
  cs.Acquire();
  std::atomic<bool> got{false};
  std::thread t([&] {
    cs.Acquire();
    got = true;
    cs.Release();
  });
  cs.Release();
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(got) << "one of two acquisitions is still held";
  cs.Release();
  t.join();
  EXPECT_TRUE(got);
}

TEST(ReadWriteLock, WriterReentersAndMayReadAndOthersWaitForItsLastRelease) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginWrite();
  lock.BeginWrite();  // e.g. a purge that destroys records which lock again
  lock.BeginRead();
  lock.EndRead();
  std::atomic<int> stage{0};
  std::thread reader([&] {
    lock.BeginRead();
    stage = 1;
    lock.EndRead();
  });
  lock.EndWrite();
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(stage, 0) << "the outer write is still held";
  lock.EndWrite();
  reader.join();
  EXPECT_EQ(stage, 1);
}

TEST(ReadWriteLock, ReadersShareAndAWriterWaitsForAllOfThem) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginRead();
  std::atomic<bool> otherRead{false};
  std::thread second([&] {
    TReadGuard g(lock);
    otherRead = true;
  });
  second.join();
  EXPECT_TRUE(otherRead) << "two readers at once";

  lock.BeginRead();  // nested read on the same thread
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    TWriteGuard g(lock);
    wrote = true;
  });
  lock.EndRead();
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(wrote);
  lock.BeginRead();  // a thread that already reads is not held back by the waiting writer
  lock.EndRead();
  lock.EndRead();
  writer.join();
  EXPECT_TRUE(wrote);
}

TEST(ReadWriteLock, ReadsKeptPastTheLastWriteBecomeOrdinaryReads) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginWrite();
  lock.BeginRead();
  lock.EndWrite();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.BeginWrite();
    wrote = true;
    lock.EndWrite();
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(wrote);
  lock.EndRead();
  writer.join();
  EXPECT_TRUE(wrote);
}

TEST(ReadWriteLock, AskingToWriteWhileReadingThrowsInsteadOfHanging) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginRead();
  EXPECT_THROW(lock.BeginWrite(), EPlatformError);
  lock.EndRead();
  lock.BeginWrite();
  lock.EndWrite();
}
