#include "app/DigestCheck.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/AsciiText.h"
#include "tls/IdHash.h"

namespace brondle {

namespace {

constexpr std::string_view kChecksumOption = "/S";
constexpr std::string_view kChecksumMark = "/S:";
constexpr const char* kOptionSource = "/s";
constexpr const char* kReprSource = "Repr-Digest";
constexpr const char* kContentSource = "Content-Digest";
constexpr const char* kLegacySource = "Digest";
constexpr const char* kPartSource = "Content-Digest of the part";
constexpr const char* kCannotReadBack =
    "The stored bytes cannot be read back: the checksum of the whole document cannot be computed.";
constexpr const char* kShortReadBack =
    "The stored bytes could not be read back whole: their checksum cannot be computed.";
// The stored file is read back in blocks of this size where it must be hashed again.
constexpr int64_t kReadBackBlock = 1 << 20;

}  // namespace

TChecksumOptionRead ReadChecksumOption(std::string_view AArg, TChecksumOption& AOption) {
  const std::string arg = UpperCaseAscii(AArg);
  if (arg == kChecksumOption) return TChecksumOptionRead::Malformed;
  if (arg.rfind(kChecksumMark, 0) != 0) return TChecksumOptionRead::Other;
  const std::string_view rest = AArg.substr(kChecksumMark.size());
  const size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return TChecksumOptionRead::Malformed;
  const auto algorithm = HashAlgorithmOfName(rest.substr(0, equals));
  const auto value = BytesOfHex(rest.substr(equals + 1));
  if (!algorithm || !value || value->size() != HashLength(*algorithm)) return TChecksumOptionRead::Malformed;
  AOption = TChecksumOption{*algorithm, *value};
  return TChecksumOptionRead::Read;
}

struct TDigestCheck::TRunning {
  explicit TRunning(TIdHashAlgorithm AAlgorithm) : Hash(AAlgorithm) {}
  TIdHash Hash;
  std::optional<TBytes> Value;  // once the hash is final
  const TBytes& Final() {
    if (!Value) Value = Hash.Final();
    return *Value;
  }
};

// The thread that hashes: the storing thread hands it copies of the stored bytes, at most
// kMaxQueued of them at a time (it waits for room beyond that), and waits for it to finish
// before the set of hashes changes or a value is read.
class TDigestCheck::TWorker {
 public:
  TWorker() : FThread([this] { Loop(); }) {}
  ~TWorker() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  TWorker(const TWorker&) = delete;
  TWorker& operator=(const TWorker&) = delete;

  // AHashes take ACount bytes from AData; they must stay until the next Drain.
  void Push(std::vector<TIdHash*> AHashes, const void* AData, size_t ACount) {
    if (AHashes.empty() || ACount == 0) return;
    std::unique_lock<std::mutex> lock(FLock);
    FRoom.wait(lock, [&] { return FQueued == 0 || FQueued + ACount <= kMaxQueued; });
    FQueue.push_back({std::move(AHashes), std::string(static_cast<const char*>(AData), ACount)});
    FQueued += ACount;
    FWake.notify_one();
  }
  // Every byte handed over is hashed; a failure of the hash comes out here.
  void Drain() {
    std::unique_lock<std::mutex> lock(FLock);
    FRoom.wait(lock, [&] { return FQueued == 0; });
    if (FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
  }

 private:
  struct TItem {
    std::vector<TIdHash*> Hashes;
    std::string Bytes;
  };
  // A few receive blocks: enough to keep the thread busy while the next receipt is read.
  static constexpr size_t kMaxQueued = 4u << 20;

  void Loop() {
    std::unique_lock<std::mutex> lock(FLock);
    while (true) {
      FWake.wait(lock, [&] { return FStop || !FQueue.empty(); });
      if (FStop) return;
      TItem item = std::move(FQueue.front());
      FQueue.pop_front();
      lock.unlock();
      try {
        for (TIdHash* hash : item.Hashes) hash->Update(item.Bytes.data(), item.Bytes.size());
      } catch (...) {
        lock.lock();
        if (!FFailure) FFailure = std::current_exception();
        lock.unlock();
      }
      lock.lock();
      FQueued -= item.Bytes.size();
      FRoom.notify_all();
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FRoom;
  std::deque<TItem> FQueue;
  size_t FQueued = 0;
  bool FStop = false;
  std::exception_ptr FFailure;
  std::thread FThread;  // last: it starts once everything it uses is there
};

TDigestCheck::TDigestCheck(std::optional<TChecksumOption> AOption) : FOption(std::move(AOption)) {}

TDigestCheck::~TDigestCheck() = default;

bool TDigestCheck::Active() const { return FOption || !FExpected.empty() || FPart; }

TDigestCheck::TRunning* TDigestCheck::Whole(TIdHashAlgorithm AAlgorithm) {
  for (const auto& running : FWhole) {
    if (running->Hash.Algorithm() == AAlgorithm) return running.get();
  }
  return nullptr;
}

void TDigestCheck::Expect(const TIdExpectedDigest& AValue, const std::string& ASource, bool AFromFile) {
  FExpected.push_back({AValue.Algorithm, AValue.Value, ASource, AFromFile});
  if (!AFromFile && !Whole(AValue.Algorithm)) FWhole.push_back(std::make_unique<TRunning>(AValue.Algorithm));
}

void TDigestCheck::BeginAnswer(const TDigestFields& AFields, int64_t AFrom) {
  if (FWorker) FWorker->Drain();
  FPart.reset();
  FPartExpected.reset();
  if (AFrom == 0) {
    FExpected.clear();
    FWhole.clear();
    FOutOfOrder = false;
    FNext = 0;
    if (FOption) Expect({FOption->Algorithm, FOption->Value}, kOptionSource, false);
    const std::pair<const std::optional<std::vector<TIdDigestValue>>*, const char*> sources[] = {
        {&AFields.Repr, kReprSource}, {&AFields.Content, kContentSource}, {&AFields.Legacy, kLegacySource}};
    for (const auto& [field, source] : sources) {
      if (!*field) continue;
      if (const auto strongest = StrongestDigest(**field)) Expect(*strongest, source, false);
    }
    return;
  }
  // A resumed part may begin before the stored end: it repeats the last stored bytes, which
  // are compared before anything is joined to them (Stored passes over them).
  if (AFrom > FNext) FOutOfOrder = true;
  // A resumed part: a hash that has run from the document's first byte checks the whole
  // without reading anything again, so the strongest of those is taken; where none has, the
  // strongest of the field is checked against the stored file, read back once at the end.
  for (const auto& [field, source] :
       {std::pair{&AFields.Repr, kReprSource}, std::pair{&AFields.Legacy, kLegacySource}}) {
    if (!*field) continue;
    std::vector<TIdDigestValue> running;
    for (const TIdDigestValue& value : **field) {
      for (const auto& hash : FWhole) {
        if (SameTextAscii(value.Algorithm, HashAlgorithmName(hash->Hash.Algorithm()))) running.push_back(value);
      }
    }
    if (const auto strongest = StrongestDigest(running); strongest && !FOutOfOrder) {
      Expect(*strongest, source, false);
    } else if (const auto fromFile = StrongestDigest(**field)) {
      Expect(*fromFile, source, true);
    }
  }
  if (AFields.Content) {
    if (const auto strongest = StrongestDigest(*AFields.Content)) {
      FPartExpected = TExpected{strongest->Algorithm, strongest->Value, kPartSource, false};
      FPart = std::make_unique<TRunning>(strongest->Algorithm);
    }
  }
}

void TDigestCheck::Stored(int64_t AOffset, const void* AData, size_t ACount) {
  // The part's own hash covers all of its body; the document's hashes take each byte once.
  const void* const body = AData;
  const size_t bodyCount = ACount;
  if (AOffset < FNext) {
    const size_t repeated = static_cast<size_t>(std::min<int64_t>(FNext - AOffset, static_cast<int64_t>(ACount)));
    AData = static_cast<const uint8_t*>(AData) + repeated;
    ACount -= repeated;
    AOffset += static_cast<int64_t>(repeated);
  }
  std::vector<TIdHash*> whole;
  if (ACount > 0) {
    if (AOffset != FNext) FOutOfOrder = true;
    FNext = AOffset + static_cast<int64_t>(ACount);
    if (!FOutOfOrder) {
      for (const auto& running : FWhole) whole.push_back(&running->Hash);
    }
  }
  if (whole.empty() && !FPart) return;
  if (!FWorker) FWorker = std::make_unique<TWorker>();
  // One copy where the part and the document take the same bytes.
  if (FPart && body == AData) whole.push_back(&FPart->Hash);
  else if (FPart) FWorker->Push({&FPart->Hash}, body, bodyCount);
  FWorker->Push(std::move(whole), AData, ACount);
}

void TDigestCheck::Check(const TExpected& AExpected, const TBytes& AComputed) {
  if (AComputed == AExpected.Value) return;
  EIdDigestMismatch::ThrowNew(std::string("Checksum mismatch (") + HashAlgorithmName(AExpected.Algorithm) + " from " +
                              AExpected.Source + "): expected " + HexText(AExpected.Value) + ", computed " +
                              HexText(AComputed) + ".");
}

void TDigestCheck::EndAnswer() {
  if (!FPart || !FPartExpected) return;
  if (FWorker) FWorker->Drain();
  Check(*FPartExpected, FPart->Final());
  FPart.reset();
  FPartExpected.reset();
}

std::string TDigestCheck::Verify(const TReadBack& AReadBack, int64_t ALength) {
  if (FExpected.empty()) return "";
  if (FWorker) FWorker->Drain();
  // Bytes that did not reach the hashes in order (a document continued from an earlier run,
  // a value for an algorithm that did not run from the first byte) are read back once.
  std::vector<TIdHashAlgorithm> algorithms;
  std::vector<std::unique_ptr<TRunning>> reread;
  auto fromFile = [&](const TExpected& AExpected) { return FOutOfOrder || AExpected.FromFile; };
  for (const TExpected& expected : FExpected) {
    bool listed = false;
    for (const TIdHashAlgorithm algorithm : algorithms) listed = listed || algorithm == expected.Algorithm;
    if (!listed) algorithms.push_back(expected.Algorithm);
    if (fromFile(expected) && !ReRead(reread, expected.Algorithm)) {
      reread.push_back(std::make_unique<TRunning>(expected.Algorithm));
    }
  }
  if (!reread.empty()) {
    EIdDigestMismatch::ThrowWhen(!AReadBack, kCannotReadBack);
    for (int64_t at = 0; at < ALength; at += kReadBackBlock) {
      const int64_t count = std::min(kReadBackBlock, ALength - at);
      const std::string bytes = AReadBack(at, count);
      EIdDigestMismatch::ThrowWhen(static_cast<int64_t>(bytes.size()) != count, kShortReadBack);
      for (const auto& running : reread) running->Hash.Update(bytes.data(), bytes.size());
    }
  }
  for (const TExpected& expected : FExpected) {
    Check(expected,
          fromFile(expected) ? ReRead(reread, expected.Algorithm)->Final() : Whole(expected.Algorithm)->Final());
  }
  // One entry per algorithm, with every source that named it.
  std::string checked;
  for (const TIdHashAlgorithm algorithm : algorithms) {
    std::vector<std::string> sources;
    for (const TExpected& expected : FExpected) {
      if (expected.Algorithm != algorithm) continue;
      bool named = false;
      for (const std::string& source : sources) named = named || source == expected.Source;
      if (!named) sources.push_back(expected.Source);
    }
    checked += (checked.empty() ? "" : "; ") + std::string(HashAlgorithmName(algorithm)) + " (";
    for (size_t i = 0; i < sources.size(); ++i) checked += (i > 0 ? ", " : "") + sources[i];
    checked += ")";
  }
  return checked;
}

void TDigestCheck::OutOfOrder() { FOutOfOrder = true; }

TDigestCheck::TRunning* TDigestCheck::ReRead(const std::vector<std::unique_ptr<TRunning>>& AHashes,
                                             TIdHashAlgorithm AAlgorithm) {
  for (const auto& running : AHashes) {
    if (running->Hash.Algorithm() == AAlgorithm) return running.get();
  }
  return nullptr;
}

TPartDigestCheck::TPartDigestCheck(const TDigestFields& AFields) {
  if (!AFields.Content) return;
  FExpected = StrongestDigest(*AFields.Content);
  if (FExpected) FHash = std::make_unique<TIdHash>(FExpected->Algorithm);
}

TPartDigestCheck::~TPartDigestCheck() = default;

void TPartDigestCheck::Update(const void* AData, size_t ACount) {
  if (FHash) FHash->Update(AData, ACount);
}

void TPartDigestCheck::Check() {
  if (!FHash) return;
  const TBytes computed = FHash->Final();
  FHash.reset();
  TDigestCheck::Check({FExpected->Algorithm, FExpected->Value, kPartSource, false}, computed);
}

// Where the bytes landed is read after the write: the target may start over (drop what it
// held) just before it stores the first byte of a body.
int64_t TDigestingStream::Write(const void* ABuffer, int64_t ACount) {
  const int64_t written = FTarget.Write(ABuffer, ACount);
  if (written > 0) FCheck.Stored(FTarget.Position() - written, ABuffer, static_cast<size_t>(written));
  return written;
}

void TDigestingStream::WriteRuns(const TByteRun* ARuns, size_t ACount) {
  FTarget.WriteRuns(ARuns, ACount);
  int64_t at = FTarget.Position();
  for (size_t i = 0; i < ACount; ++i) at -= ARuns[i].Count;
  for (size_t i = 0; i < ACount; ++i) {
    FCheck.Stored(at, ARuns[i].Data, static_cast<size_t>(ARuns[i].Count));
    at += ARuns[i].Count;
  }
}

}  // namespace brondle
