#include "stack/IdSocketList.h"

#include <atomic>

#include "core/IdException.h"

namespace brondle {

namespace {
// Constant-initialised like the stack class, so the platform's set class is registered
// before any code runs.
std::atomic<TIdSocketListClass> GRegisteredSocketListClass{&CreatePlatformSocketList};
}  // namespace

TIdSocketList::TIdSocketList() = default;
TIdSocketList::~TIdSocketList() = default;

bool TIdSocketList::WaitForSockets(TIdSocketList*, TIdSocketList*, TIdSocketList*, int) { return false; }

std::unique_ptr<TIdSocketList> TIdSocketList::CreateSocketList() {
  const TIdSocketListClass create = GRegisteredSocketListClass.load();
  if (create == nullptr) EIdStackError::ThrowNew("Socket list class is undefined.");
  return create();
}

TIdSocketListClass RegisteredSocketListClass() { return GRegisteredSocketListClass.load(); }

void SetRegisteredSocketListClass(TIdSocketListClass AClass) { GRegisteredSocketListClass.store(AClass); }

}  // namespace brondle
