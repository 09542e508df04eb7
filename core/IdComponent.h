#pragma once

// The base of the library's components: defaults set by a virtual hook (see
// docs/construction.md), the shared socket stack kept alive for as long as any component
// lives, and the status and work notifications of the network components.

#include <cstdint>
#include <functional>
#include <string>

#include "core/IdGlobal.h"
#include "platform/Component.h"

namespace brondle {

enum TIdStatus {
  stResolving,
  stConnecting,
  stConnected,
  stDisconnecting,
  stDisconnected,
  stInfo1,
  stInfo2,
  stInfo3,
  stInfo4,
};

enum TWorkMode { wkRead, wkWrite };

// The format text reported for a status; "%s" takes the status's argument.
const char* StatusText(TIdStatus AStatus);

using TIdStatusEvent = std::function<void(TObject* ASender, TIdStatus AStatus, const std::string& AStatusText)>;
using TWorkBeginEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
using TWorkEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int64_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode)>;

// The progress of one work direction.
struct TIdWorkInfo {
  int64_t WorkDone = 0;   // bytes counted in the open span
  int64_t WorkTotal = 0;  // the maximum announced when the span began
  int32_t WorkNesting = 0;
};

class TIdInitializerComponent : public TComponent {
 public:
  explicit TIdInitializerComponent(TComponent* AOwner = nullptr);

 protected:
  // Resets the defaults. Every override runs its base's version first; constructors run
  // their own non-virtual step instead (docs/construction.md).
  virtual void InitializeDefaults();
};

class TIdBaseComponent : public TIdInitializerComponent {
 public:
  explicit TIdBaseComponent(TComponent* AOwner = nullptr);
};

class TIdComponent : public TIdBaseComponent {
 public:
  // Keeps the shared socket stack alive; the first live component creates it.
  explicit TIdComponent(TComponent* AOwner = nullptr);
  // Owned components go first; then the stack is released (and freed by the last one).
  ~TIdComponent() override;

  TIdStatusEvent OnStatus;
  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;

  // Reports the status's text with each "%s" filled from AArgs; formats nothing when no
  // OnStatus handler is set.
  void ReportStatus(TIdStatus AStatus);
  template <class... TArgs>
  void ReportStatus(TIdStatus AStatus, const TArgs&... AArgs) {
    if (OnStatus) OnStatus(this, AStatus, Format(StatusText(AStatus), AArgs...));
  }

  // Work spans. A component that forwards its work passes each call on unchanged.
  virtual void StartWork(TWorkMode AWorkMode, int64_t AWorkCountMax);
  virtual void AddWork(TWorkMode AWorkMode, int64_t AWorkCount);
  virtual void FinishWork(TWorkMode AWorkMode);

  const TIdWorkInfo& WorkInfo(TWorkMode AWorkMode) const { return FWorkInfos[AWorkMode]; }

  // Another component that reports this one's work; not owned, and cleared when it is
  // destroyed.
  TIdComponent* WorkForwardTo() const { return FWorkForwardTo.Get(); }
  void SetWorkForwardTo(TIdComponent* AComponent) { FWorkForwardTo = AComponent; }

 private:
  TIdWorkInfo FWorkInfos[2];
  TComponentRef<TIdComponent> FWorkForwardTo{this};
};

}  // namespace brondle
