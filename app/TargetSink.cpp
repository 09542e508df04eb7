#include "app/TargetSink.h"

#include <utility>

#include "app/TargetFile.h"
#include "platform/Errors.h"

namespace brondle {

namespace {

constexpr const char* kCannotStartOver = "The target is written as the bytes arrive: the download cannot start over.";

}  // namespace

TTargetSink::TTargetSink(std::string ATarget, std::function<void()> AOnStoreFailed)
    : FTarget(std::move(ATarget)), FOnStoreFailed(std::move(AOnStoreFailed)) {}

TTargetSink::~TTargetSink() = default;

int64_t TTargetSink::Read(void*, int64_t) { return 0; }

int64_t TTargetSink::Write(const void* ABuffer, int64_t ACount) {
  if (ACount > 0) BodyBegins();
  return Store([&] { return File().Write(ABuffer, ACount); });
}

void TTargetSink::WriteRuns(const TByteRun* ARuns, size_t ACount) {
  if (ACount > 0) BodyBegins();
  Store([&] {
    File().WriteRuns(ARuns, ACount);
    return 0;
  });
}

int64_t TTargetSink::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  if (!FFile && AOffset == 0 && AOrigin != soEnd) return 0;
  return Store([&] { return File().Seek(AOffset, AOrigin); });
}

int64_t TTargetSink::Size() {
  return FFile ? Store([&] { return FFile->Size(); }) : 0;
}

void TTargetSink::SetSize(int64_t ANewSize) {
  Store([&] {
    if (FFile || ANewSize > 0) File().SetSize(ANewSize);
    return 0;
  });
}

void TTargetSink::ExpectBody(std::function<void()> ABeforeBody) { FBeforeBody = std::move(ABeforeBody); }

void TTargetSink::BodyBegins() {
  // Taken out first: what it runs may store or drop bytes itself.
  if (std::function<void()> before = std::exchange(FBeforeBody, nullptr)) before();
}

void TTargetSink::Reserve(int64_t ATotal) {
  Store([&] {
    File().Reserve(ATotal);
    return 0;
  });
}

void TTargetSink::StartOver() {
  if (Size() == 0) return;
  Store([&] {
    if (!CanStartOver()) throw EWriteError(kCannotStartOver);
    FFile->SetSize(0);
    return 0;
  });
}

bool TTargetSink::CanStartOver() const { return !FFile || FFile->Kind() != tfDirect; }

void TTargetSink::Complete() {
  Store([&] {
    File().Commit();
    return 0;
  });
}

TTargetFileStream& TTargetSink::File() {
  if (!FFile) FFile = std::make_unique<TTargetFileStream>(FTarget);
  return *FFile;
}

template <class AStep>
int64_t TTargetSink::Store(AStep AStepFn) {
  try {
    return AStepFn();
  } catch (...) {
    if (!FFailed && FOnStoreFailed) FOnStoreFailed();
    FFailed = true;
    throw;
  }
}

}  // namespace brondle
