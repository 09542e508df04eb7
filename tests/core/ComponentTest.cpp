/*
 * Tests the base component class: the network stack that all components share, the status texts,
 * and the reporting of work in progress. The stack exists as long as a global count of live
 * components is above zero, so the lifetime tests watch that count through creation, ownership and
 * failed constructors. The work tests record events as short texts and compare the whole sequence,
 * so a missing, doubled or misplaced event shows up.
 */
#include "core/IdComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "stack/IdStack.h"

using namespace brondle;

namespace {

// Puts the platform's stack class back whatever a test registered.
class StackClassGuard {
 public:
  // Restoring in the destructor also covers a test that returns early on a failed assertion;
  // otherwise later tests would start with the wrong stack class.
  StackClassGuard() : FSaved(RegisteredStackClass()) {}
  ~StackClassGuard() { SetRegisteredStackClass(FSaved); }

 private:
  TIdStackClass FSaved;
};

// Has the signature of a stack factory but never returns, which stands for a platform whose
// network can't be started.
std::unique_ptr<TIdStack> FailingStack() { throw EIdStackInitializationFailed("Winsock Initialization Error."); }

// Throws after the base class is complete. C++ then runs the base destructor but not this class's
// own, so giving back the count must be the work of the base.
class ThrowingComponent : public TIdComponent {
 public:
  explicit ThrowingComponent(TComponent* AOwner = nullptr) : TIdComponent(AOwner) {
    throw EIdException("defaults failed");
  }
};

struct WorkLog {
  std::vector<std::string> Events;
  // The handlers hold a pointer to this log, so it must not be moved or destroyed while the
  // component can still report.
  void Attach(TIdComponent& AComponent) {
    AComponent.OnWorkBegin = [this](TObject*, TWorkMode AMode, int64_t AMax) {
      Events.push_back("begin " + std::to_string(AMode) + " " + std::to_string(AMax));
    };
    AComponent.OnWork = [this](TObject*, TWorkMode AMode, int64_t ACount) {
      Events.push_back("work " + std::to_string(AMode) + " " + std::to_string(ACount));
    };
    AComponent.OnWorkEnd = [this](TObject*, TWorkMode AMode) { Events.push_back("end " + std::to_string(AMode)); };
  }
};

}  // namespace

TEST(SharedStackLifetime, FirstComponentStartsTheStackAndTheLastFreesIt) {
  // The count and the stack are global: a component left over from an earlier test would make
  // every number below wrong.
  ASSERT_EQ(LiveComponentCount(), 0);
  ASSERT_EQ(SharedStack(), nullptr);
  {
    auto first = std::make_unique<TIdComponent>();
    TIdStack* stack = SharedStack();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->LocalHostName, stack->QueryLocalHostName());
    auto second = std::make_unique<TIdComponent>();
    EXPECT_EQ(SharedStack(), stack);
    EXPECT_EQ(LiveComponentCount(), 2);
    // Destroying the component that started the stack must not end it while the second one is
    // alive.
    first.reset();
    EXPECT_EQ(SharedStack(), stack);
  }
  EXPECT_EQ(SharedStack(), nullptr);
  EXPECT_EQ(LiveComponentCount(), 0);

  // A later component starts a fresh stack.
  TIdComponent again;
  EXPECT_NE(SharedStack(), nullptr);
}

TEST(SharedStackLifetime, OwnerReleasesAfterItsOwnedComponents) {
  {
    TIdComponent owner;
    // Owned by the first component and destroyed along with it, so there is no delete here.
    new TIdComponent(&owner);
    new TIdComponent(&owner);
    EXPECT_EQ(LiveComponentCount(), 3);
  }
  EXPECT_EQ(LiveComponentCount(), 0);
  EXPECT_EQ(SharedStack(), nullptr);
}

TEST(SharedStackLifetime, FailedStartsGiveTheCountBack) {
  StackClassGuard guard;
  SetRegisteredStackClass(nullptr);
  try {
    TIdComponent component;
    FAIL() << "no stack class registered, yet the component was created";
  } catch (const EIdException& e) {
    EXPECT_STREQ(e.what(), "Stack Class is undefined.");
  }
  // The constructor failed, so no destructor will lower the count later; the failed start has to
  // do it.
  EXPECT_EQ(LiveComponentCount(), 0);

  SetRegisteredStackClass(&FailingStack);
  EXPECT_THROW(TIdComponent(), EIdStackInitializationFailed);
  EXPECT_EQ(LiveComponentCount(), 0);
  EXPECT_EQ(SharedStack(), nullptr);

  SetRegisteredStackClass(&CreatePlatformStack);
  // Destroyed before the guard, which was declared first, so the stack is gone again by the time
  // the saved class is put back.
  TIdComponent working;
  EXPECT_NE(SharedStack(), nullptr);
}

TEST(SharedStackLifetime, ComponentWhoseInitialisationRaisedStillReleases) {
  TIdComponent owner;
  EXPECT_THROW(ThrowingComponent{}, EIdException);
  EXPECT_THROW(new ThrowingComponent(&owner), EIdException);
  EXPECT_EQ(LiveComponentCount(), 1);
  // The failed component had already been given an owner, so it must have left the owner's list as
  // well, or the owner would later destroy it a second time.
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(ComponentStatus, ReportsTheFormattedStatusTexts) {
  struct Case {
    TIdStatus Status;
    const char* Arg;  // nullptr: the form without arguments
    const char* Want;
  };
  const Case cases[] = {
      {stResolving, "example.com", "Resolving hostname example.com."},
      {stConnecting, "10.0.0.1", "Connecting to 10.0.0.1."},
      {stConnected, "example.com", "Connected."},
      {stDisconnecting, nullptr, "Disconnecting."},
      {stDisconnected, nullptr, "Disconnected."},
      {stInfo1, "Chunk Started", "Chunk Started"},
      {stInfo4, nullptr, ""},
  };
  TIdComponent component;
  std::vector<std::string> texts;
  std::vector<TIdStatus> statuses;
  component.OnStatus = [&](TObject* ASender, TIdStatus AStatus, const std::string& AText) {
    EXPECT_EQ(ASender, &component);
    statuses.push_back(AStatus);
    texts.push_back(AText);
  };
  for (const Case& c : cases) {
    if (c.Arg) {
      // The connected status is given a host here but ignores it, as its text has no place for
      // one, while the stInfo1 text is the argument itself.
      component.ReportStatus(c.Status, std::string(c.Arg));
    } else {
      component.ReportStatus(c.Status);
    }
  }
  ASSERT_EQ(texts.size(), std::size(cases));
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], cases[i].Want);
    EXPECT_EQ(statuses[i], cases[i].Status);
  }
}

TEST(ComponentWork, NestedSpansFireBeginAndEndOnce) {
  TIdComponent component;
  WorkLog log;
  log.Attach(component);
  component.AddWork(wkRead, 7);  // outside a span: nothing
  component.StartWork(wkRead, 100);
  component.StartWork(wkRead, 5);
  component.AddWork(wkRead, 10);
  component.AddWork(wkWrite, 3);  // the write direction has no open span
  component.FinishWork(wkRead);
  EXPECT_EQ(component.WorkInfo(wkRead).WorkNesting, 1);
  component.FinishWork(wkRead);
  // Only the outermost span reports its begin and end. The inner start with 5 leaves the total at
  // 100, and work in the write direction is ignored because no span is open there.
  EXPECT_EQ(log.Events, (std::vector<std::string>{"begin 0 100", "work 0 10", "end 0"}));
  EXPECT_EQ(component.WorkInfo(wkRead).WorkTotal, 100);
  EXPECT_EQ(component.WorkInfo(wkRead).WorkDone, 10);
  EXPECT_EQ(component.WorkInfo(wkWrite).WorkDone, 0);
  EXPECT_EQ(component.WorkInfo(wkRead).WorkNesting, 0);
}

TEST(ComponentWork, CountsBeyondThirtyTwoBits) {
  TIdComponent component;
  const int64_t big = int64_t{5} << 32;
  int64_t seen = 0;
  component.OnWork = [&](TObject*, TWorkMode, int64_t ACount) { seen = ACount; };
  component.StartWork(wkWrite, big);
  component.AddWork(wkWrite, big);
  component.AddWork(wkWrite, 1);
  component.FinishWork(wkWrite);
  // The event carries the running total, not the last step: 5 * 2^32 plus 1, which 32 bits would
  // cut down to 1.
  EXPECT_EQ(seen, big + 1);
}

TEST(ComponentWork, ForwardedWorkIsReportedByTheTargetOnly) {
  TIdComponent connection;
  WorkLog connectionLog;
  connectionLog.Attach(connection);
  auto handler = std::make_unique<TIdComponent>();
  WorkLog handlerLog;
  handlerLog.Attach(*handler);
  {
    // The inner block destroys the target while the handler still refers to it.
    auto target = std::make_unique<TIdComponent>();
    handler->SetWorkForwardTo(target.get());
    handler->StartWork(wkRead, 1);
    // Forwarding moves the whole span, so the nesting is counted at the target.
    EXPECT_EQ(target->WorkInfo(wkRead).WorkNesting, 1);
    handler->FinishWork(wkRead);
  }
  // The target is gone: the reference is cleared, the handler reports for itself again.
  EXPECT_EQ(handler->WorkForwardTo(), nullptr);
  handler->SetWorkForwardTo(&connection);
  handler->StartWork(wkRead, 50);
  handler->AddWork(wkRead, 20);
  handler->FinishWork(wkRead);
  EXPECT_TRUE(handlerLog.Events.empty());
  EXPECT_EQ(connectionLog.Events, (std::vector<std::string>{"begin 0 50", "work 0 20", "end 0"}));
}
