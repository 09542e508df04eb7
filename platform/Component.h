#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/Persistent.h"

namespace brondle {

enum TOperation { opInsert, opRemove };

class TComponent;

// Misuse of the ownership calls (adopting a component that already has an owner).
class EComponentError : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

// The untyped part of TComponentRef; see there.
class TComponentRefBase {
 public:
  TComponentRefBase(const TComponentRefBase&) = delete;
  TComponentRefBase& operator=(const TComponentRefBase&) = delete;

 protected:
  explicit TComponentRefBase(TComponent* AHolder);
  ~TComponentRefBase();
  // Points the reference at ATarget (or at nothing), moving the removal notice with it.
  // A component that is already being destroyed cannot be referenced: the reference stays empty.
  void Attach(TComponent* ATarget);
  TComponent* Target() const { return FTarget; }

 private:
  friend class TComponent;
  TComponent* FHolder;
  TComponent* FTarget = nullptr;
};

// A reference to a component owned elsewhere. It is cleared when the target is destroyed,
// and the holder (when given) then receives Notification(target, opRemove) once, so a
// holder never sees a dangling pointer. Declare it as a member of the holder:
//
//   TComponentRef<TIdCookieManager> FCookieManager{this};
//   FCookieManager = manager;            // registers the notice; nullptr drops it
//   if (FCookieManager) FCookieManager->AddSetCookie(...);
template <class T>
class TComponentRef : public TComponentRefBase {
 public:
  explicit TComponentRef(TComponent* AHolder = nullptr) : TComponentRefBase(AHolder) {}

  void Set(T* ATarget) {
    Attach(ATarget);
    FTyped = Target() ? ATarget : nullptr;
  }
  TComponentRef& operator=(T* ATarget) {
    Set(ATarget);
    return *this;
  }
  T* Get() const { return Target() ? FTyped : nullptr; }
  T* operator->() const { return Get(); }
  operator T*() const { return Get(); }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  T* FTyped = nullptr;
};

// Base of the long-lived configurable objects. A component may have an owner, which holds it
// and destroys it in its own destructor; an owned component destroyed earlier leaves its owner
// first. Create an owned component with `new T(owner)`: the owner takes it over at once, and
// the pointer that `new` returns is only a reference (never delete it or put it in a
// unique_ptr; use RemoveComponent or DestroyComponent). A component without owner belongs to
// whoever created it (a unique_ptr, a member, a local).
//
// Removal notices: A->FreeNotification(B) ties A and B so that whichever of the two is
// destroyed first is reported to the other through Notification(dying, opRemove). The owner
// of a component is told the same way when that component goes. Components that died earlier
// have already unregistered, so no notice reaches a dead component.
//
// Components are not thread-safe: a component is used by one thread at a time. Only references
// may cross threads: components of several threads may refer to one shared component (whose
// own operations must then be safe for threads, like a cookie manager's), and set or drop those
// references concurrently. The shared component outlives them.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  std::string Name;
  intptr_t Tag = 0;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int AIndex) const;

  // Takes over a component that has no owner; it is told of nothing, its new owner receives
  // Notification(component, opInsert). Throws EComponentError when it already has an owner.
  void InsertComponent(std::unique_ptr<TComponent> AComponent);
  // Hands an owned component back to the caller (no owner afterwards); the owner receives
  // Notification(component, opRemove). Returns null when AComponent is not owned here.
  std::unique_ptr<TComponent> RemoveComponent(TComponent* AComponent);
  // Destroys an owned component now. Does nothing when AComponent is not owned here.
  void DestroyComponent(TComponent* AComponent);
  // Destroys every owned component, the newest first. The destructor does this too; a derived
  // class whose owned components use its members calls it at the start of its own destructor.
  void DestroyComponents();

  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // True from the start of the destructor on.
  bool Destroying() const { return FDestroying; }

 protected:
  // Called when a component this one asked to be told about is inserted or is destroyed.
  // During opRemove the dying component can be compared but must not be used.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);

 private:
  friend class TComponentRefBase;
  void NotifyObserversOfRemoval();
  void Deliver(TComponent* AObserver, TOperation AOperation);
  static void EraseFrom(std::vector<TComponent*>& AList, TComponent* AItem);

  TComponent* FOwner = nullptr;
  std::vector<std::unique_ptr<TComponent>> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  std::vector<TComponentRefBase*> FReferrers;  // references pointing at this component
  std::vector<TComponentRefBase*> FHeldRefs;   // references this component holds
  bool FDestroying = false;
};

}  // namespace brondle
