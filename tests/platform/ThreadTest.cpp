/*
 * Checks a thread's life from creation to its end: it starts once, runs until asked to stop, and
 * keeps an exception that leaves Execute so the waiting caller can rethrow it.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "platform/Errors.h"

using namespace brondle;

namespace {

class Spinner : public TThread {
 public:
  // Execute uses members of this class, which are gone by the time the base destructor runs, so
  // the wait has to happen here.
  ~Spinner() override { WaitFor(); }
  std::atomic<int> Rounds{0};
  // A plain bool, so it must be set before Start.
  bool Throw = false;

 protected:
  void Execute() override {
    if (Throw) throw std::runtime_error("failed inside");
    // Bounded: a broken Terminate cannot hang the test run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Terminated() && std::chrono::steady_clock::now() < limit) ++Rounds;
  }
};

}  // namespace

TEST(Thread, RunsExecuteUntilTerminatedAndReportsTheEnd) {
  Spinner t;
  EXPECT_FALSE(t.Finished());
  t.WaitFor();  // never started: returns at once
  t.Start();
  EXPECT_THROW(t.Start(), EThreadError);
  t.Terminate();
  EXPECT_TRUE(t.Terminated());
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_FALSE(t.FatalException());
}

TEST(Thread, AnExceptionFromExecuteIsKeptForTheCaller) {
  Spinner t;
  t.Throw = true;
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}
