/*
 * Stores a download by one of two routes: a TPartialFile, which can be kept for a later run, or a
 * TTargetFileStream, which Complete puts in place. BeginDocument picks the route from the record;
 * Store prefers an open partial file, and File makes the plain one at first use, so no target is
 * opened before it is needed. Guard reports the first failure of the store. TBodyEntry stands in
 * front of an inner stream and compares bytes that repeat a stored tail before it lets new ones
 * through.
 */
#include "app/TargetSink.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/PartialFile.h"
#include "app/TargetFile.h"
#include "core/IdException.h"
#include "platform/Errors.h"

namespace brondle {

namespace {

constexpr const char* kCannotStartOver = "The target is written as the bytes arrive: the download cannot start over.";
constexpr const char* kTailDiffers =
    "The bytes stored before do not match the document's bytes at their place: the download starts over.";

// A document kept across runs needs something to check the next answer against, and a
// record whose values stay on their lines.
bool MayBePartial(const TDownloadRecord& ARecord) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and count
  // as a control character.
  auto plain = [](const std::string& AText) {
    return std::none_of(AText.begin(), AText.end(),
                        [](char C) { return static_cast<unsigned char>(C) < 0x20 || C == 0x7F; });
  };
  return !ARecord.Validator.empty() && ARecord.Length >= 0 && plain(ARecord.Validator) && plain(ARecord.URL) &&
         plain(ARecord.SourceURL);
}

}  // namespace

TTargetSink::TTargetSink(std::string ATarget, std::function<void()> AOnStoreFailed)
    : FTarget(std::move(ATarget)), FOnStoreFailed(std::move(AOnStoreFailed)) {}

TTargetSink::~TTargetSink() = default;

void TTargetSink::SetTarget(std::string ATarget) {
  if (!FFile && !FPartial) FTarget = std::move(ATarget);
}

int64_t TTargetSink::Read(void*, int64_t) { return 0; }

int64_t TTargetSink::Write(const void* ABuffer, int64_t ACount) {
  return Guard([&] { return Store().Write(ABuffer, ACount); });
}

void TTargetSink::WriteRuns(const TByteRun* ARuns, size_t ACount) {
  Guard([&] {
    Store().WriteRuns(ARuns, ACount);
    return 0;
  });
}

int64_t TTargetSink::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  // Asking for the position, or going to 0, is answered without making a file while none is open.
  if (!FFile && !FPartial && AOffset == 0 && AOrigin != soEnd) return 0;
  return Guard([&] { return Store().Seek(AOffset, AOrigin); });
}

int64_t TTargetSink::Size() {
  if (FPartial) return Guard([&] { return FPartial->Size(); });
  return FFile ? Guard([&] { return FFile->Size(); }) : 0;
}

void TTargetSink::SetSize(int64_t ANewSize) {
  Guard([&] {
    if (FFile || FPartial || ANewSize > 0) Store().SetSize(ANewSize);
    return 0;
  });
}

// Three answers: nullopt when no partial file can be had, a default record when one is open but
// nothing was found in it, and otherwise the record found.
std::optional<TDownloadRecord> TTargetSink::TakePartial() {
  if (!TPartialFile::TargetTakesPartial(FTarget)) return std::nullopt;
  FPartial = TPartialFile::Open(FTarget, false);
  if (!FPartial) return std::nullopt;
  return FPartial->Found() ? FPartial->Found() : std::optional<TDownloadRecord>(TDownloadRecord{});
}

void TTargetSink::Continue(const TDownloadRecord& ARecord) {
  Guard([&] {
    FPartial->Begin(ARecord, true);
    return 0;
  });
}

std::vector<TByteRange> TTargetSink::Stored() {
  if (FPartial) {
    Guard([&] {
      FPartial->Sync();
      return 0;
    });
    return FPartial->Record().Stored;
  }
  const int64_t size = Size();
  if (size == 0) return {};
  return {{0, size}};
}

std::string TTargetSink::StoredBytes(int64_t AFrom, int64_t ACount) {
  return FPartial ? FPartial->ReadAt(AFrom, ACount) : std::string();
}

void TTargetSink::Reserve(int64_t ATotal) {
  Guard([&] {
    if (FPartial) {
      FPartial->Reserve(ATotal);
    } else {
      File().Reserve(ATotal);
    }
    return 0;
  });
}

void TTargetSink::BeginDocument(const TDownloadRecord& ARecord) {
  Guard([&] {
    if (MayBePartial(ARecord) && TPartialFile::TargetTakesPartial(FTarget)) {
      FFile.reset();
      if (!FPartial) FPartial = TPartialFile::Open(FTarget, true);
      FPartial->Begin(ARecord, false);
      return 0;
    }
    // Bytes of another document in a partial file of tovlin's are of no use to anyone now.
    if (FPartial) FPartial->Discard();
    FPartial.reset();
    // A plain file that already holds bytes is emptied, which a directly written target does not
    // allow; that throw passes through Guard and counts as a failed store.
    if (FFile && FFile->Size() > 0) {
      if (!CanStartOver()) throw EWriteError(kCannotStartOver);
      FFile->SetSize(0);
    }
    return 0;
  });
}

bool TTargetSink::CanStartOver() const { return !FFile || FFile->Kind() != tfDirect; }

bool TTargetSink::CanWriteParts() {
  if (FPartial) return true;
  return Guard([&] { return File().Kind() != tfDirect ? 1 : 0; }) != 0;
}

void TTargetSink::ExtendForParts(int64_t ALength) {
  Guard([&] {
    if (FPartial) {
      FPartial->BeginParts(ALength);
    } else {
      File().ExtendForParts(ALength);
    }
    return 0;
  });
}

// Guard would touch FFailed without a lock, while parts may come from several threads;
// NoteStoreFailed can report a failure seen here. ExtendForParts must come first, so that File()
// finds its file already made.
void TTargetSink::WriteAt(int64_t AOffset, const void* ABuffer, int64_t ACount) {
  if (FPartial) {
    FPartial->WriteAt(AOffset, ABuffer, ACount);
  } else {
    File().WriteAt(AOffset, ABuffer, ACount);
  }
}

void TTargetSink::RecordParts(const std::vector<TByteRange>& AStored) {
  if (FPartial) FPartial->RecordParts(AStored);
}

void TTargetSink::NoteStoreFailed() {
  if (!FFailed && FOnStoreFailed) FOnStoreFailed();
  FFailed = true;
}

// A document without bytes gets its file made here, so the target still becomes an empty file.
// FPartial is let go only once its Commit succeeds.
void TTargetSink::Complete() {
  Guard([&] {
    if (FPartial) {
      FPartial->Commit();
      FPartial.reset();
    } else {
      File().Commit();
    }
    return 0;
  });
}

// True means the partial file stays for another run; otherwise it is discarded. A failure on the
// way is not thrown but answered from the record: true if it has both stored ranges and a
// validator.
bool TTargetSink::KeepPartial(bool AWorthKeeping) {
  if (!FPartial) return false;
  try {
    FPartial->Keep();
    const TDownloadRecord& record = FPartial->Record();
    if (AWorthKeeping && record.CanResume()) return true;
    FPartial->Discard();
  } catch (const std::exception&) {
    // What the record says still holds; nothing more can be done for it now.
    return !FPartial->Record().Stored.empty() && !FPartial->Record().Validator.empty();
  }
  FPartial.reset();
  return false;
}

TStream& TTargetSink::Store() {
  if (FPartial) return *FPartial;
  return File();
}

TTargetFileStream& TTargetSink::File() {
  if (!FFile) FFile = std::make_unique<TTargetFileStream>(FTarget);
  return *FFile;
}

// Only the first failure calls FOnStoreFailed; the exception then goes on to the caller. Steps
// without a result return 0.
template <class AStep>
int64_t TTargetSink::Guard(AStep AStepFn) {
  try {
    return AStepFn();
  } catch (...) {
    if (!FFailed && FOnStoreFailed) FOnStoreFailed();
    FFailed = true;
    throw;
  }
}

// With 100 tail bytes left, a write of 250 has its first 100 compared and passes on the other 150;
// a write of 40 passes on nothing and still answers 40. BodyBegins comes first because it may
// change the tail.
int64_t TBodyEntry::Write(const void* ABuffer, int64_t ACount) {
  if (ACount > 0) BodyBegins();
  const int64_t repeated = Check(ABuffer, ACount);
  if (repeated == ACount) return ACount;
  return repeated + FInner.Write(static_cast<const uint8_t*>(ABuffer) + repeated, ACount - repeated);
}

void TBodyEntry::WriteRuns(const TByteRun* ARuns, size_t ACount) {
  if (ACount > 0) BodyBegins();
  if (TailLeft() > 0) {
    for (size_t i = 0; i < ACount; ++i) WriteBuffer(ARuns[i].Data, ARuns[i].Count);
    return;
  }
  FInner.WriteRuns(ARuns, ACount);
}

int64_t TBodyEntry::Check(const void* ABuffer, int64_t ACount) {
  const int64_t n = std::min(TailLeft(), ACount);
  if (n <= 0) return 0;
  if (std::memcmp(FTail.data() + FTailChecked, ABuffer, static_cast<size_t>(n)) != 0) {
    EIdHTTPRangeMismatch::ThrowNew(kTailDiffers);
  }
  FTailChecked += static_cast<size_t>(n);
  return n;
}

// Positions leave out tail bytes not yet repeated. With the inner stream at 1000 and 100 left,
// asking for the position gives base 900, seeks the inner stream to 900 + 0 + 100 = 1000 and
// answers 900; once 40 have matched, it answers 940.
int64_t TBodyEntry::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  const int64_t left = TailLeft();
  if (left == 0) return FInner.Seek(AOffset, AOrigin);
  const int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FInner.Position() - left : Size();
  return FInner.Seek(base + AOffset + left, soBeginning) - left;
}

int64_t TBodyEntry::Size() { return FInner.Size() - TailLeft(); }

void TBodyEntry::SetSize(int64_t ANewSize) { FInner.SetSize(ANewSize + TailLeft()); }

// Held until the first write that brings bytes, then run once; an empty Write does not start the
// body.
void TBodyEntry::ExpectBody(std::function<void()> ABeforeBody) { FBeforeBody = std::move(ABeforeBody); }

void TBodyEntry::RepeatsTail(std::string ATail) {
  FTail = std::move(ATail);
  FTailChecked = 0;
}

void TBodyEntry::BodyBegins() {
  // Taken out first: what it runs may store or drop bytes itself, and end the repeat.
  if (std::function<void()> before = std::exchange(FBeforeBody, nullptr)) before();
}

}  // namespace brondle
