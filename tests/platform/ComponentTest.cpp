/*
 * Checks how components own, reference and watch one another while some of them are being
 * destroyed. Probes write to a shared log from their destructors and notification handlers, and
 * comparing that log fixes the order of events. A probe's own destructor body runs first; the
 * platform base then frees what the component owned and tells those who registered for its end.
 * References clear themselves silently, whereas owners and registered observers receive a notice.
 */
#include "platform/Component.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace brondle;

namespace {

using Log = std::vector<std::string>;

// Records its own destruction and every notice it receives; the dying component's Name is
// read from the platform base, which is still intact while notices go out.
class Probe : public TComponent {
 public:
  Probe(TComponent* AOwner, std::string AName, Log* ALog) : TComponent(AOwner), FLog(ALog) { Name = std::move(AName); }
  ~Probe() override {
    // This hook runs before the log entry, so whatever it destroys is logged ahead of this probe.
    if (OnDestroy) OnDestroy();
    if (FLog) FLog->push_back("~" + Name);
  }
  std::function<void()> OnDestroy;
  std::function<void(TComponent*)> OnRemove;
  TComponentRef<Probe> Ref{this};
  TComponentRef<Probe> Ref2{this};

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (FLog) FLog->push_back(Name + (AOperation == opRemove ? " lost " : " got ") + AComponent->Name);
    if (AOperation == opRemove && OnRemove) OnRemove(AComponent);
  }

 private:
  Log* FLog;
};

class ThrowingProbe : public Probe {
 public:
  // By the time this throws, the base constructors have already registered the object with its
  // owner. Unwinding runs their destructors, which have to take it off the owner's list again.
  ThrowingProbe(TComponent* AOwner, Log* ALog) : Probe(AOwner, "thrower", ALog) { throw std::runtime_error("boom"); }
};

}  // namespace

TEST(ComponentOwnership, OwnerDestroysWhatItOwnsNewestFirst) {
  Log log;
  auto owner = std::make_unique<Probe>(nullptr, "owner", &log);
  auto* a = new Probe(owner.get(), "a", &log);
  auto* b = new Probe(owner.get(), "b", &log);
  EXPECT_EQ(a->Owner(), owner.get());
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(1), b);
  owner.reset();
  // The owner's destructor body logs first, then the base frees the children from the newest to
  // the oldest. No "lost" entry can appear, because the owner's override is already gone by then.
  EXPECT_EQ(log, (Log{"~owner", "~b", "~a"}));
}

TEST(ComponentOwnership, OwnedComponentDestroyedEarlyLeavesItsOwner) {
  Log log;
  Probe owner(nullptr, "owner", &log);
  auto* a = new Probe(&owner, "a", &log);
  auto* b = new Probe(&owner, "b", &log);
  owner.DestroyComponent(a);
  // The notice follows "~a" because it is sent from the base destructor, after the probe's own
  // body has run.
  EXPECT_EQ(log, (Log{"~a", "owner lost a"}));
  EXPECT_EQ(owner.ComponentCount(), 1);

  // Removal hands ownership to the caller and leaves the component alive, yet the owner still
  // receives the same "lost" notice as for a destroyed one.
  std::unique_ptr<TComponent> taken = owner.RemoveComponent(b);
  ASSERT_EQ(taken.get(), b);
  EXPECT_EQ(b->Owner(), nullptr);
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(owner.RemoveComponent(b), nullptr);  // not owned any more

  // Inserting explicitly logs "owner got b", whereas passing the owner to the constructor, as
  // above, logged nothing.
  owner.InsertComponent(std::move(taken));
  EXPECT_EQ(b->Owner(), &owner);
  EXPECT_EQ(log, (Log{"~a", "owner lost a", "owner lost b", "owner got b"}));
}

TEST(ComponentOwnership, FailedConstructionLeavesNoTraceInTheOwner) {
  Log log;
  Probe owner(nullptr, "owner", &log);
  EXPECT_THROW(new ThrowingProbe(&owner, &log), std::runtime_error);
  EXPECT_EQ(owner.ComponentCount(), 0);  // and the owner's destructor frees nothing twice
}

TEST(ComponentOwnership, DyingChildMayDestroyASiblingDuringOwnerTeardown) {
  Log log;
  auto owner = std::make_unique<Probe>(nullptr, "owner", &log);
  auto* first = new Probe(owner.get(), "first", &log);
  auto* second = new Probe(owner.get(), "second", &log);
  // The plain pointer is needed because reset() empties the unique_ptr before it destroys the
  // object, so owner.get() would be null inside the callback.
  Probe* dyingOwner = owner.get();
  second->OnDestroy = [=] { dyingOwner->DestroyComponent(first); };
  owner.reset();
  // The newest child, second, dies first and destroys its sibling before logging itself, so
  // "~first" comes before "~second". The owner must look at its list afresh after each child, or
  // it would free first twice.
  EXPECT_EQ(log, (Log{"~owner", "~first", "~second"}));
}

TEST(ComponentRef, IsClearedWhenTheTargetDiesAndTheHolderIsToldOnce) {
  Log log;
  Probe holder(nullptr, "holder", &log);
  auto target = std::make_unique<Probe>(nullptr, "target", &log);
  holder.Ref = target.get();
  holder.Ref2 = target.get();
  // This makes three ties to the same target, two references and one registration, but the holder
  // must be told just once.
  holder.FreeNotification(target.get());
  Probe* seen = nullptr;
  // Captures what the reference holds at the very moment the notice arrives.
  holder.OnRemove = [&](TComponent*) { seen = holder.Ref.Get(); };
  target.reset();
  EXPECT_FALSE(holder.Ref);
  EXPECT_EQ(holder.Ref2.Get(), nullptr);
  EXPECT_EQ(seen, nullptr) << "references are cleared before the holder hears of it";
  EXPECT_EQ(log, (Log{"~target", "holder lost target"}));
}

TEST(ComponentRef, HolderThatDiesFirstIsNeverTouched) {
  Log log;
  auto target = std::make_unique<Probe>(nullptr, "target", &log);
  {
    Probe holder(nullptr, "holder", &log);
    holder.Ref = target.get();
    holder.FreeNotification(target.get());
  }
  target.reset();  // a stale registration would reach the dead holder here (ASan shows it)
  // A registration works both ways, so the target hears of the holder's death. When the target
  // dies later, nobody is left to tell.
  EXPECT_EQ(log, (Log{"~holder", "target lost holder", "~target"}));
}

TEST(ComponentRef, ReassigningMovesTheNotice) {
  Log log;
  Probe holder(nullptr, "holder", &log);
  auto a = std::make_unique<Probe>(nullptr, "a", &log);
  auto b = std::make_unique<Probe>(nullptr, "b", &log);
  holder.Ref = a.get();
  // Reassigning has to drop the tie to a; otherwise its death would clear a reference that now
  // points to b.
  holder.Ref = b.get();
  a.reset();
  EXPECT_EQ(holder.Ref.Get(), b.get());
  holder.Ref = nullptr;
  b.reset();
  // References alone send no notices, so just the two destructors are logged.
  EXPECT_EQ(log, (Log{"~a", "~b"}));
}

TEST(ComponentRef, ReferenceToAnOwnedComponentClearsWhenTheOwnerFreesIt) {
  Log log;
  Probe http(nullptr, "http", &log);
  auto* manager = new Probe(&http, "manager", &log);
  http.Ref = manager;
  http.DestroyComponent(manager);
  EXPECT_EQ(http.Ref.Get(), nullptr);
  // The holder is both owner and referrer but is told once; the notice is the one an owner gets,
  // and the reference adds none.
  EXPECT_EQ(log, (Log{"~manager", "http lost manager"}));
}

TEST(FreeNotification, TiesBothWaysUntilRemoved) {
  Log log;
  Probe a(nullptr, "a", &log);
  {
    Probe b(nullptr, "b", &log);
    a.FreeNotification(&b);
  }
  {
    Probe c(nullptr, "c", &log);
    c.FreeNotification(&a);
    // Without this call, the death of c would log "a lost c", since a registration also informs
    // the other side.
    c.RemoveFreeNotification(&a);
  }
  EXPECT_EQ(log, (Log{"~b", "a lost b", "~c"}));
}

TEST(FreeNotification, ObserverDestroyedByAnotherObserversHandlerIsNotTold) {
  Log log;
  auto target = std::make_unique<Probe>(nullptr, "target", &log);
  auto victim = std::make_unique<Probe>(nullptr, "victim", &log);
  Probe killer(nullptr, "killer", &log);
  victim->FreeNotification(target.get());
  killer.FreeNotification(target.get());  // told first: the newest registration goes first
  // The victim dies while the target is still working through its observers. It must drop out of
  // that list as it dies, or the target would go on to notify a destroyed object.
  killer.OnRemove = [&](TComponent*) { victim.reset(); };
  target.reset();
  EXPECT_EQ(log, (Log{"~target", "killer lost target", "~victim"}));
}

TEST(FreeNotification, DyingComponentCannotBeReferencedAgain) {
  Log log;
  Probe holder(nullptr, "holder", &log);
  auto target = std::make_unique<Probe>(nullptr, "target", &log);
  Probe* raw = target.get();
  holder.Ref = raw;
  holder.OnRemove = [&](TComponent*) {
    holder.Ref2 = raw;  // a handler that tries to hold on to the dying component
    holder.FreeNotification(raw);
  };
  target.reset();
  EXPECT_EQ(holder.Ref2.Get(), nullptr);
}
