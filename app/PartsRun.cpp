#include "app/PartsRun.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/DigestCheck.h"
#include "app/FailureMessage.h"
#include "app/PartAnswer.h"
#include "app/RetryPolicy.h"
#include "core/IdException.h"
#include "platform/AsciiText.h"
#include "platform/DateTime.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr std::string_view kPartsOption = "/P";
constexpr const char* kPartWhole = "The server sent the whole document for a part of it.";
constexpr const char* kPartElsewhere = "The server sent other bytes than the part asked for.";
constexpr const char* kPartOtherDocument = "A part belongs to another version of the document.";
constexpr const char* kPartsMissing = "Not every part of the document arrived.";

// Thrown through the client by a connection's stream: its part has no room for more bytes
// (done, or its back half taken by another connection), so the rest of the answer is not
// wanted. Not a failure: the connection goes on with its next part.
struct TPartEnds {};
// Thrown the same way once the run is over for everyone.
struct TRunEnded {};

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* MisfitReason(TPartFit AFit) {
  switch (AFit) {
    case TPartFit::WholeDocument: return kPartWhole;
    case TPartFit::OtherDocument: return kPartOtherDocument;
    default: return kPartElsewhere;
  }
}

}  // namespace

std::optional<int> ReadPartsOption(std::string_view AArg) {
  const std::optional<uint64_t> count = ReadCountOption(AArg, kPartsOption, kPartsByDefault);
  if (!count) return std::nullopt;
  return static_cast<int>(std::clamp<uint64_t>(*count, kPartsAtLeast, kPartsAtMost));
}

struct TPartsRun::TConnection {
  TDocumentClient* Client = nullptr;
  int Part = TPartPlan::kNone;
  bool OpenEnded = false;  // its answer goes on past its part (the first connection's whole body)
  bool Checked = false;    // its current answer has been found to fit
  bool Delivered = false;  // it has stored bytes
  bool StoreFailed = false;
  // The Content-Digest of its current answer, where that answer names one.
  std::unique_ptr<TPartDigestCheck> Digest;
};

// The stream a connection's answer is read into: the answer is checked before its first
// byte, and each byte goes to its place in the file, as far as the part reaches.
class TPartsRun::TPartStream : public TStream {
 public:
  TPartStream(TPartsRun& ARun, TConnection& AConnection) : FRun(ARun), FConnection(AConnection) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    if (!FConnection.Checked) FRun.CheckAnswer(FConnection);
    if (FConnection.Digest) FConnection.Digest->Update(ABuffer, static_cast<size_t>(ACount));
    if (!FRun.Store(FConnection, ABuffer, ACount)) throw TPartEnds{};
    FPosition += ACount;
    return ACount;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FPosition; }
  int64_t Size() override { return FPosition; }
  void SetSize(int64_t) override {}

 private:
  TPartsRun& FRun;
  TConnection& FConnection;
  int64_t FPosition = 0;
};

TPartsRun::TPartsRun(TPartsSettings ASettings, const std::vector<TByteRange>& AMissing)
    : FSettings(std::move(ASettings)),
      FPlan(AMissing, FSettings.SmallestPart),
      FGovernor(FSettings.Connections, FSettings.Retries),
      FFront(std::make_unique<TConnection>()) {
  FFrontStream = std::make_unique<TPartStream>(*this, *FFront);
  FStoredTotal = FSettings.Length;
  for (const TByteRange& range : AMissing) FStoredTotal -= range.To - range.From;
  FRecordedTotal = FStoredTotal;
  FRecordedAt = SteadySeconds();
}

std::vector<TByteRange> TPartsRun::StoredNow() const {
  std::vector<TByteRange> stored;
  int64_t at = 0;
  for (const TByteRange& gap : FPlan.Missing()) {
    if (gap.From > at) stored.push_back({at, gap.From});
    at = gap.To;
  }
  if (at < FSettings.Length) stored.push_back({at, FSettings.Length});
  return stored;
}

void TPartsRun::RecordStep(bool AForce) {
  if (!FSettings.Record) return;
  std::vector<TByteRange> stored;
  {
    std::lock_guard<std::mutex> lock(FLock);
    const double now = SteadySeconds();
    if (!AForce && (FStoredTotal - FRecordedTotal < kPartsRecordBytes || now - FRecordedAt < kPartsRecordSeconds)) {
      return;
    }
    FRecordedTotal = FStoredTotal;
    FRecordedAt = now;
    stored = StoredNow();
  }
  // Every byte counted here was written before the snapshot; the record syncs them first.
  // Two steps that overtake each other only ever make the record count less.
  std::lock_guard<std::mutex> lock(FRecordLock);
  FSettings.Record(stored);
}

TPartsRun::~TPartsRun() { StopExtras(); }

void TPartsRun::StopExtras() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FEnded = true;
  }
  for (std::thread& thread : FThreads) {
    if (thread.joinable()) thread.join();
  }
  FThreads.clear();
}

void TPartsRun::Start(int64_t AFrontFirst) {
  std::lock_guard<std::mutex> lock(FLock);
  FPlan.Split(FSettings.Connections);
  FFront->Part = FPlan.TakeAt(AFrontFirst);
  FFront->OpenEnded = true;
  // The first connection's answer is the one that made the parts: it is the document.
  FFront->Checked = true;
  if (FFront->Part == TPartPlan::kNone) return;
  FGovernor.Opened();
  for (int i = 1; i < FSettings.Connections; ++i) FThreads.emplace_back([this] { RunExtra(); });
}

TStream& TPartsRun::Front() { return *FFrontStream; }

bool TPartsRun::StoreFailed() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FStoreFailed;
}

void TPartsRun::CheckAnswer(TConnection& AConnection) {
  const TPartFit fit = AConnection.Client->PartFit(FSettings.Validator, FSettings.Length);
  EIdHTTPRangeMismatch::ThrowWhen(fit != TPartFit::Fits, MisfitReason(fit));
  AConnection.Checked = true;
  AConnection.Digest = std::make_unique<TPartDigestCheck>(AConnection.Client->Answer().Digests);
}

bool TPartsRun::Store(TConnection& AConnection, const void* ABytes, int64_t ACount) {
  const char* bytes = static_cast<const char*>(ABytes);
  while (ACount > 0) {
    int64_t at = 0;
    int64_t count = 0;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FEnded) throw TRunEnded{};
      if (AConnection.Part == TPartPlan::kNone) return false;
      count = FPlan.Claim(AConnection.Part, ACount, AConnection.OpenEnded);
      at = FPlan.Claimed(AConnection.Part) - count;
    }
    if (count == 0) return false;
    try {
      FSettings.WriteAt(at, bytes, count);
    } catch (...) {
      AConnection.StoreFailed = true;
      throw;
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      FPlan.Stored(AConnection.Part, count);
      FStoredTotal += count;
      AConnection.Delivered = true;
      if (FSettings.Progress) FSettings.Progress(FStoredTotal);
    }
    RecordStep(false);
    bytes += count;
    ACount -= count;
  }
  return true;
}

void TPartsRun::FetchPart(TConnection& AConnection, int64_t AFirst, int64_t ALast) {
  AConnection.Client->SetRange(AFirst, FSettings.Validator);
  AConnection.Client->SetRangeLast(ALast);
  AConnection.Checked = false;
  AConnection.OpenEnded = false;
  AConnection.Digest.reset();
  TPartStream stream(*this, AConnection);
  AConnection.Client->GetToStream(FSettings.URL, stream);
  // An answer without a body is checked all the same: it stored nothing, and must not
  // count as the part's rest.
  if (!AConnection.Checked) CheckAnswer(AConnection);
  // Its bytes are in the file already: a mismatch fails the whole download, which then
  // trusts none of them.
  AConnection.Digest->Check();
}

std::optional<TConnectionStep> TPartsRun::Judge(TConnection& AConnection, const std::exception& AFailure,
                                                int AAttempt) {
  const TPartFailure kind = ClassifyPartFailure(AFailure, AConnection.StoreFailed);
  // The first connection reads on into a part whose connection has not stored a byte of it
  // yet. When that part is whole by the time its own request fails (a refused connect, a
  // reset), the failure has cost nothing: it is not counted, and the connection goes on as
  // after any part that ended. A failure of the stored bytes themselves always counts.
  const bool aboutStoredBytes = kind == TPartFailure::StoreFailed || kind == TPartFailure::Untrusted;
  if (!aboutStoredBytes && AConnection.Part != TPartPlan::kNone && FPlan.Done(AConnection.Part)) return std::nullopt;
  return FGovernor.Failed(kind, AAttempt, AConnection.Delivered);
}

void TPartsRun::EndRun(std::optional<TPartsOutcome> AOutcome, std::exception_ptr AFailure, bool AStoreFailed) {
  if (FEnded && (FOutcome || FFailure)) return;
  FEnded = true;
  FOutcome = AOutcome;
  FFailure = std::move(AFailure);
  FStoreFailed = AStoreFailed;
}

void TPartsRun::RunConnection(TConnection& AConnection, std::exception_ptr AFailure) {
  int attempt = 1;
  auto giveBack = [&] {
    if (AConnection.Part == TPartPlan::kNone) return;
    FPlan.Release(AConnection.Part);
    AConnection.Part = TPartPlan::kNone;
    FGovernor.Closed();
  };
  for (;;) {
    if (AFailure) {
      std::exception_ptr failure = std::exchange(AFailure, nullptr);
      int wait = -1;
      try {
        std::rethrow_exception(failure);
      } catch (const TPartEnds&) {
        // The part is done or shorter now: on to what is left of it, or the next one.
      } catch (const TRunEnded&) {
        std::lock_guard<std::mutex> lock(FLock);
        giveBack();
        return;
      } catch (const std::exception& e) {
        std::unique_lock<std::mutex> lock(FLock);
        if (FEnded) {
          giveBack();
          return;
        }
        const std::optional<TConnectionStep> step = Judge(AConnection, e, attempt);
        if (step) switch (*step) {
            case TConnectionStep::Retire:
              // The governor has stopped counting it already.
              if (AConnection.Part != TPartPlan::kNone) FPlan.Release(AConnection.Part);
              AConnection.Part = TPartPlan::kNone;
              return;
            case TConnectionStep::Fail:
              EndRun(std::nullopt, failure, AConnection.StoreFailed);
              giveBack();
              return;
            case TConnectionStep::StartOver:
              EndRun(TPartsOutcome::StartOver, nullptr, false);
              giveBack();
              return;
            case TConnectionStep::Retry: {
              std::optional<int> seconds;
              if (dynamic_cast<const EIdHTTPProtocolException*>(&e)) {
                const std::string after = AConnection.Client->Answer().RetryAfter;
                if (!after.empty()) seconds = RetryAfterSeconds(after, Now());
              }
              wait = seconds.value_or(BackoffSeconds(attempt));
              if (FSettings.Announce)
                FSettings.Announce(RetryLine(attempt, FSettings.Retries, wait, FailureMessage(e)));
              ++attempt;
              break;
            }
          }
      } catch (...) {
        std::lock_guard<std::mutex> lock(FLock);
        EndRun(std::nullopt, failure, false);
        giveBack();
        return;
      }
      // The part stays this connection's while it waits; others may still take half of it.
      if (wait >= 0 && FSettings.Wait) FSettings.Wait(wait);
    }
    int64_t first = 0;
    int64_t last = 0;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FEnded) {
        giveBack();
        return;
      }
      if (AConnection.Part != TPartPlan::kNone && FPlan.Done(AConnection.Part)) {
        AConnection.Part = TPartPlan::kNone;
        FGovernor.Closed();
      }
      if (AConnection.Part == TPartPlan::kNone) {
        if (!FGovernor.MayOpen()) return;
        AConnection.Part = FPlan.Take();
        if (AConnection.Part == TPartPlan::kNone) return;
        FGovernor.Opened();
        attempt = 1;
      }
      first = FPlan.Next(AConnection.Part);
      last = FPlan.End(AConnection.Part) - 1;
    }
    try {
      FetchPart(AConnection, first, last);
    } catch (...) {
      AFailure = std::current_exception();
    }
  }
}

void TPartsRun::RunExtra() {
  TConnection connection;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FEnded || !FGovernor.MayOpen()) return;
    connection.Part = FPlan.Take();
    if (connection.Part == TPartPlan::kNone) return;
    FGovernor.Opened();
  }
  std::unique_ptr<TDocumentClient> client;
  std::exception_ptr failure;
  try {
    client = FSettings.CreateClient();
    client->SetReadTimeout(FSettings.ReadTimeoutMs);
    client->SetKeepConnection(true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!client) {
    std::lock_guard<std::mutex> lock(FLock);
    FPlan.Release(connection.Part);
    FGovernor.Closed();
    return;
  }
  connection.Client = client.get();
  RunConnection(connection, failure);
}

TPartsOutcome TPartsRun::Finish(TDocumentClient& AClient, std::exception_ptr AFailure) {
  FFront->Client = &AClient;
  AClient.SetKeepConnection(true);
  RunConnection(*FFront, std::move(AFailure));
  for (std::thread& thread : FThreads) thread.join();
  FThreads.clear();
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    complete = FPlan.Complete();
  }
  // What the run stored stays counted for the next one, whatever ended it.
  if (!complete && FOutcome != TPartsOutcome::StartOver) RecordStep(true);
  std::lock_guard<std::mutex> lock(FLock);
  if (FFailure) std::rethrow_exception(FFailure);
  if (FOutcome == TPartsOutcome::StartOver) return TPartsOutcome::StartOver;
  EIdBodyCutShort::ThrowUnless(complete, kPartsMissing);
  FEnded = true;
  return TPartsOutcome::Complete;
}

}  // namespace brondle
