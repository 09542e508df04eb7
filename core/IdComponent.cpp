/*
 * Implements the component base classes: holding a share of the network stack for a component's
 * lifetime, and reporting status and work progress through events. Work is tracked per mode as a
 * span that StartWork opens, AddWork advances and FinishWork closes. When WorkForwardTo names
 * another component, all three pass the call on and leave the local counters untouched.
 */
#include "core/IdComponent.h"

#include "stack/IdStack.h"

namespace brondle {

const char* StatusText(TIdStatus AStatus) {
  switch (AStatus) {
    case stResolving: return "Resolving hostname %s.";
    case stConnecting: return "Connecting to %s.";
    case stConnected: return "Connected.";
    case stDisconnecting: return "Disconnecting.";
    case stDisconnected: return "Disconnected.";
    case stInfo1:
    case stInfo2:
    case stInfo3:
    case stInfo4: return "%s";
  }
  return "%s";
}

TIdInitializerComponent::TIdInitializerComponent(TComponent* AOwner) : TComponent(AOwner) {}

void TIdInitializerComponent::InitializeDefaults() {}

TIdBaseComponent::TIdBaseComponent(TComponent* AOwner) : TIdInitializerComponent(AOwner) {}

TIdComponent::TIdComponent(TComponent* AOwner) : TIdBaseComponent(AOwner) {
  // A failed start still counted this component; no destructor will run for it, so give
  // the count back here.
  try {
    AcquireSharedStack();
  } catch (...) {
    ReleaseSharedStack();
    throw;
  }
}

TIdComponent::~TIdComponent() {
  // Runs while this component still holds its share of the stack.
  DestroyComponents();
  ReleaseSharedStack();
}

void TIdComponent::ReportStatus(TIdStatus AStatus) {
  if (OnStatus) OnStatus(this, AStatus, Format(StatusText(AStatus), std::string()));
}

void TIdComponent::StartWork(TWorkMode AWorkMode, int64_t AWorkCountMax) {
  // The target is looked up on each call, so it has to stay the same until the span is finished,
  // or start and finish would reach different counters.
  if (TIdComponent* target = WorkForwardTo()) {
    target->StartWork(AWorkMode, AWorkCountMax);
    return;
  }
  TIdWorkInfo& info = FWorkInfos[AWorkMode];
  // Only the outermost start resets the totals and raises the event; a nested start merely deepens
  // the count, and its maximum is ignored.
  if (++info.WorkNesting == 1) {
    info.WorkTotal = AWorkCountMax;
    info.WorkDone = 0;
    if (OnWorkBegin) OnWorkBegin(this, AWorkMode, AWorkCountMax);
  }
}

void TIdComponent::AddWork(TWorkMode AWorkMode, int64_t AWorkCount) {
  if (TIdComponent* target = WorkForwardTo()) {
    target->AddWork(AWorkMode, AWorkCount);
    return;
  }
  TIdWorkInfo& info = FWorkInfos[AWorkMode];
  // Work reported outside a span is dropped.
  if (info.WorkNesting > 0) {
    info.WorkDone += AWorkCount;
    if (OnWork) OnWork(this, AWorkMode, info.WorkDone);
  }
}

void TIdComponent::FinishWork(TWorkMode AWorkMode) {
  if (TIdComponent* target = WorkForwardTo()) {
    target->FinishWork(AWorkMode);
    return;
  }
  TIdWorkInfo& info = FWorkInfos[AWorkMode];
  if (info.WorkNesting == 1 && OnWorkEnd) OnWorkEnd(this, AWorkMode);
  // An unpaired finish must not leave the count below zero, or every later span of this
  // mode would stay silent.
  if (info.WorkNesting > 0) --info.WorkNesting;
}

}  // namespace brondle
