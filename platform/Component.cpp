#include "platform/Component.h"

#include <algorithm>
#include <mutex>

namespace brondle {

namespace {
template <class T>
bool Contains(const std::vector<T*>& AList, const T* AItem) {
  return std::find(AList.begin(), AList.end(), AItem) != AList.end();
}

// Components of several threads may refer to one shared component (a cookie manager), so the
// list of references to a component is changed under one lock for the whole process. It is
// never held while a notification runs: a handler may set references of its own.
std::mutex& ReferenceListLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

// ---------------------------------------------------------------------------
// TComponentRefBase

TComponentRefBase::TComponentRefBase(TComponent* AHolder) : FHolder(AHolder) {
  if (FHolder) FHolder->FHeldRefs.push_back(this);
}

TComponentRefBase::~TComponentRefBase() {
  Attach(nullptr);
  if (FHolder) {
    auto& held = FHolder->FHeldRefs;
    held.erase(std::remove(held.begin(), held.end(), this), held.end());
  }
}

void TComponentRefBase::Attach(TComponent* ATarget) {
  std::lock_guard<std::mutex> guard(ReferenceListLock());
  if (ATarget == FTarget) return;
  if (FTarget) {
    auto& refs = FTarget->FReferrers;
    refs.erase(std::remove(refs.begin(), refs.end(), this), refs.end());
    FTarget = nullptr;
  }
  if (ATarget && !ATarget->FDestroying) {
    ATarget->FReferrers.push_back(this);
    FTarget = ATarget;
  }
}

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) {
    auto& list = AOwner->FComponents;
    // Make room first: once `this` sits in a unique_ptr nothing may throw, or the unwinding
    // of this constructor and the unique_ptr would both free it.
    if (list.size() == list.capacity()) list.reserve(std::max<size_t>(4, list.capacity() * 2));
    list.emplace_back(this);
    FOwner = AOwner;
  }
}

TComponent::~TComponent() {
  FDestroying = true;
  NotifyObserversOfRemoval();
  DestroyComponents();
  // References that this component still holds (ones that are not its members) lose their holder.
  for (TComponentRefBase* ref : FHeldRefs) ref->FHolder = nullptr;
  FHeldRefs.clear();
  // The free-notification pairs were all dissolved above, except ones a notification handler
  // added while we were dying; FreeNotification refuses those, so the list is empty here.
  if (FOwner) {
    // Reached when the owned component is destroyed outside its owner's own calls, for
    // example when a derived constructor throws after this base was adopted.
    TComponent* owner = FOwner;
    FOwner = nullptr;
    auto& list = owner->FComponents;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->get() == this) {
        it->release();  // NOLINT(bugprone-unused-return-value): we are already being destroyed
        list.erase(it);
        break;
      }
    }
    Deliver(owner, opRemove);
  }
}

TComponent* TComponent::Components(int AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount()) {
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  }
  return FComponents[static_cast<size_t>(AIndex)].get();
}

void TComponent::InsertComponent(std::unique_ptr<TComponent> AComponent) {
  if (!AComponent) return;
  if (AComponent->FOwner) throw EComponentError("Component already has an owner");
  TComponent* c = AComponent.get();
  c->FOwner = this;
  FComponents.push_back(std::move(AComponent));
  if (!FDestroying) Notification(c, opInsert);
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent* AComponent) {
  for (auto it = FComponents.begin(); it != FComponents.end(); ++it) {
    if (it->get() == AComponent) {
      std::unique_ptr<TComponent> out = std::move(*it);
      FComponents.erase(it);
      out->FOwner = nullptr;
      if (!FDestroying) Notification(AComponent, opRemove);
      return out;
    }
  }
  return nullptr;
}

void TComponent::DestroyComponent(TComponent* AComponent) {
  for (auto it = FComponents.begin(); it != FComponents.end(); ++it) {
    if (it->get() == AComponent) {
      std::unique_ptr<TComponent> doomed = std::move(*it);
      FComponents.erase(it);
      // The component keeps its owner while it dies and tells it as it leaves.
      doomed.reset();
      return;
    }
  }
}

void TComponent::DestroyComponents() {
  // One at a time from the back, and off the list before it dies: a dying component may
  // destroy siblings or look at the list, and always finds it consistent.
  while (!FComponents.empty()) {
    std::unique_ptr<TComponent> doomed = std::move(FComponents.back());
    FComponents.pop_back();
    doomed.reset();
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this || FDestroying || AComponent->FDestroying) return;
  if (!Contains(FFreeNotifies, AComponent)) FFreeNotifies.push_back(AComponent);
  if (!Contains(AComponent->FFreeNotifies, static_cast<TComponent*>(this))) {
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  EraseFrom(FFreeNotifies, AComponent);
  EraseFrom(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* /*AComponent*/, TOperation /*AOperation*/) {}

void TComponent::EraseFrom(std::vector<TComponent*>& AList, TComponent* AItem) {
  AList.erase(std::remove(AList.begin(), AList.end(), AItem), AList.end());
}

void TComponent::Deliver(TComponent* AObserver, TOperation AOperation) {
  // A component in its destructor has lost its derived parts; it has nothing left to clear.
  if (!AObserver->FDestroying) AObserver->Notification(this, AOperation);
}

void TComponent::NotifyObserversOfRemoval() {
  // Each step takes one observer off the live lists and tells it. A handler may destroy other
  // components or change registrations; those changes show in the lists before the next step,
  // so a component that died meanwhile is never told.
  for (;;) {
    TComponent* observer = nullptr;
    bool fromReference = false;
    {
      std::lock_guard<std::mutex> guard(ReferenceListLock());
      if (!FReferrers.empty()) {
        fromReference = true;
        TComponentRefBase* ref = FReferrers.back();
        FReferrers.pop_back();
        ref->FTarget = nullptr;
        observer = ref->FHolder;
        if (observer) {
          // Clear the holder's other references to us too, so it is told once, with all cleared.
          for (size_t i = FReferrers.size(); i-- > 0;) {
            if (FReferrers[i]->FHolder == observer) {
              FReferrers[i]->FTarget = nullptr;
              FReferrers.erase(FReferrers.begin() + static_cast<std::ptrdiff_t>(i));
            }
          }
        }
      }
    }
    if (!fromReference) {
      if (FFreeNotifies.empty()) break;
      observer = FFreeNotifies.back();
      FFreeNotifies.pop_back();
    }
    if (!observer) continue;
    EraseFrom(FFreeNotifies, observer);
    EraseFrom(observer->FFreeNotifies, this);
    // The owner hears of it once, when this component leaves it at the end of the destructor.
    if (observer != FOwner) Deliver(observer, opRemove);
  }
}

}  // namespace brondle
