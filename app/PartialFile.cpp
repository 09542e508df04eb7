#include "app/PartialFile.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/Files.h"
#include "app/PartialFileImpl.h"
#include "platform/FileIo.h"
#include "platform/Errors.h"

namespace brondle {

namespace {

constexpr const char* kPartialSuffix = ".tovlin-partial";
constexpr const char* kRecordSuffix = ".tovlin-record";
// A record is a few lines; a file of this size or more beside the partial file is no record.
constexpr size_t kRecordMostBytes = 256 * 1024;

double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string TPartialFile::PartialName(const std::string& ATarget) {
  return PartialSystem::ResolveTarget(ATarget) + kPartialSuffix;
}

std::string TPartialFile::RecordName(const std::string& ATarget) {
  return PartialSystem::ResolveTarget(ATarget) + kRecordSuffix;
}

bool TPartialFile::TargetTakesPartial(const std::string& ATarget) { return PartialSystem::IsFileOrNone(ATarget); }

std::string TPartialFile::ChosenIn(const std::string& ADirectory, const std::string& AURL) {
  const std::string_view suffix(kRecordSuffix);
  std::string chosen;
  int64_t chosenStored = -1;
  for (const std::string& entry : DirectoryNames(ADirectory)) {
    if (entry.size() <= suffix.size() || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string name = entry.substr(0, entry.size() - suffix.size());
    TImpl sys;
    const std::optional<std::string> text = sys.ReadSmall(JoinFileName(ADirectory, entry), kRecordMostBytes);
    TDownloadRecord record;
    if (!text || ReadRecordText(*text, record) != TRecordRead::Read) continue;
    // A record moved or copied under another name belongs to no file here.
    if (!SameDocumentURL(record.URL, AURL) || record.Name != name || !record.CanResume()) continue;
    const int64_t stored = record.StoredBytes();
    if (stored > chosenStored || (stored == chosenStored && name < chosen)) {
      chosen = name;
      chosenStored = stored;
    }
  }
  return chosen;
}

void TPartialFile::SetKeptNotice(const std::string& ABytes) { PartialSystem::SetKeptNotice(ABytes); }

TPartialFile::TPartialFile(std::string ATarget)
    : FImpl(std::make_unique<TImpl>()),
      FTarget(std::move(ATarget)),
      FName(FTarget + kPartialSuffix),
      FRecordName(FTarget + kRecordSuffix) {}

TPartialFile::~TPartialFile() {
  if (FSyncer.joinable()) {
    {
      std::lock_guard<std::mutex> hold(FSyncLock);
      FSyncStop = true;
    }
    FSyncWake.notify_all();
    FSyncer.join();
  }
  FImpl->Disarm();
  FImpl->Close();
}

void TPartialFile::SyncLoop() {
  std::unique_lock<std::mutex> hold(FSyncLock);
  for (;;) {
    FSyncWake.wait(hold, [this] { return FSyncStop || !FSyncText.empty(); });
    if (FSyncStop) return;
    // The newest record handed over; every byte it counts was written before this sync.
    const std::string text = std::move(FSyncText);
    FSyncText.clear();
    hold.unlock();
    std::exception_ptr failure;
    try {
      FImpl->SyncData();
      FImpl->WriteRecord(FRecordName, text);
    } catch (...) {
      failure = std::current_exception();
    }
    hold.lock();
    if (failure) FSyncFailure = failure;
    FSyncPending = !FSyncText.empty();
    FSyncWake.notify_all();
  }
}

void TPartialFile::AwaitSync() {
  std::unique_lock<std::mutex> hold(FSyncLock);
  FSyncWake.wait(hold, [this] { return !FSyncPending; });
  if (FSyncFailure) std::rethrow_exception(std::exchange(FSyncFailure, nullptr));
}

std::unique_ptr<TPartialFile> TPartialFile::Open(const std::string& ATarget, bool AMake) {
  std::unique_ptr<TPartialFile> file(new TPartialFile(PartialSystem::ResolveTarget(ATarget)));
  TImpl& sys = *file->FImpl;
  const std::optional<std::string> recordText = sys.ReadSmall(file->FRecordName, kRecordMostBytes);
  TDownloadRecord record;
  const TRecordRead read = recordText ? ReadRecordText(*recordText, record) : TRecordRead::NotOurs;
  bool created = false;
  if (!sys.OpenLocked(file->FName, AMake, created)) return nullptr;
  if (!created && read == TRecordRead::NotOurs) {
    sys.Close();
    throw EFCreateError("The file \"" + file->FName + "\" was not made by tovlin; it is left as it is.");
  }
  // A file made now takes the place of a record of tovlin's that had lost its file; a file
  // of another's under the record's name is never replaced.
  if (created && recordText && read == TRecordRead::NotOurs) {
    sys.Close();
    sys.Remove(file->FName);
    throw EFCreateError("The file \"" + file->FRecordName + "\" was not made by tovlin; it is left as it is.");
  }
  file->FSize = sys.FileSize();
  if (!created && read == TRecordRead::Read) {
    const int64_t last = record.Stored.empty() ? 0 : record.Stored.back().To;
    if (last <= file->FSize) file->FFound = std::move(record);
  }
  return file;
}

void TPartialFile::Begin(const TDownloadRecord& ARecord, bool AStoredKept) {
  AwaitSync();
  TDownloadRecord record = ARecord;
  if (!AStoredKept) record.Stored.clear();
  const int64_t keepTo = record.Stored.empty() ? 0 : record.Stored.back().To;
  FRecord = record;
  // Nothing is recorded on a signal until the file and its record agree again.
  FImpl->Disarm();
  // The record first: from here on it never counts more than the file holds.
  WriteRecord();
  FImpl->Truncate(keepTo);
  FSize = keepTo;
  FPosition = FImpl->SeekTo(record.StoredFromStart());
  FRunFrom = FPosition;
  FUnsynced = 0;
  FWritten = 0;
  FBegunAt = SteadyNow();
  FBegun = true;
  ArmSignals();
}

std::string TPartialFile::ReadAt(int64_t AFrom, int64_t ACount) {
  AwaitSync();
  return FImpl->ReadAt(AFrom, ACount);
}

int64_t TPartialFile::Read(void* ABuffer, int64_t ACount) {
  const std::string bytes = FImpl->ReadAt(FPosition, ACount);
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(ABuffer));
  FPosition += static_cast<int64_t>(bytes.size());
  FImpl->SeekTo(FPosition);
  return static_cast<int64_t>(bytes.size());
}

int64_t TPartialFile::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  if (!FBegun) throw EWriteError("Stream write error. The partial file holds no document yet.");
  {
    std::lock_guard<std::mutex> hold(FSyncLock);
    if (FSyncFailure) std::rethrow_exception(std::exchange(FSyncFailure, nullptr));
  }
  FImpl->WriteAll(ABuffer, ACount);
  FPosition += ACount;
  FSize = std::max(FSize, FPosition);
  FUnsynced += ACount;
  FWritten += ACount;
  FImpl->NoteWritten(FPosition);
  Step(false);
  return ACount;
}

int64_t TPartialFile::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  const int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : FSize;
  const int64_t pos = base + AOffset;
  if (pos == FPosition) return FPosition;
  if (pos < 0) throw EStreamError("Invalid stream position");
  // What was written in a row is recorded before writing goes on elsewhere.
  Step(true);
  FPosition = FImpl->SeekTo(pos);
  FRunFrom = FPosition;
  ArmSignals();
  return FPosition;
}

void TPartialFile::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError("Invalid stream size");
  if (ANewSize >= FSize) return;
  Step(true);
  FImpl->Disarm();
  TDownloadRecord cut = FRecord;
  cut.Stored.clear();
  for (const TByteRange& range : FRecord.Stored) {
    if (range.From < ANewSize) cut.Stored.push_back({range.From, std::min(range.To, ANewSize)});
  }
  FRecord = cut;
  WriteRecord();
  FImpl->Truncate(ANewSize);
  FSize = ANewSize;
  FPosition = FImpl->SeekTo(std::min(FPosition, ANewSize));
  FRunFrom = FPosition;
  ArmSignals();
}

void TPartialFile::Reserve(int64_t ATotal) { FImpl->Reserve(ATotal); }

void TPartialFile::Step(bool AForce) {
  if (AForce) AwaitSync();
  if (FUnsynced == 0 || !FBegun) return;
  if (!AForce) {
    if (FUnsynced < kPartialStepBytes) return;
    // The rate over a second at least: the first burst of a connection says little of it.
    const double rate = static_cast<double>(FWritten) / std::max(SteadyNow() - FBegunAt, 1.0);
    if (static_cast<double>(FUnsynced) < rate * kPartialStepSeconds) return;
  }
  if (AForce) {
    AwaitSync();
    FImpl->SyncData();
    FRecord.AddStored(FRunFrom, FPosition);
    WriteRecord();
  } else {
    // The step goes to the syncing thread, taking the place of one not yet begun; the record
    // it writes counts only bytes written before it syncs.
    std::lock_guard<std::mutex> hold(FSyncLock);
    FRecord.AddStored(FRunFrom, FPosition);
    FSyncText = RecordText(FRecord);
    FSyncPending = true;
    if (!FSyncer.joinable()) FSyncer = std::thread([this] { SyncLoop(); });
    FSyncWake.notify_all();
  }
  FRunFrom = FPosition;
  FUnsynced = 0;
  ArmSignals();
}

void TPartialFile::WriteRecord() { FImpl->WriteRecord(FRecordName, RecordText(FRecord)); }

void TPartialFile::ArmSignals() {
  // What a signal records: the ranges as they stand, the one being written grown to what
  // has been written by then.
  TDownloadRecord before = FRecord;
  TDownloadRecord after = FRecord;
  before.Stored.clear();
  after.Stored.clear();
  int64_t from = FRunFrom;
  int64_t written = FPosition;
  int64_t cap = INT64_MAX;
  for (const TByteRange& range : FRecord.Stored) {
    if (range.To < FRunFrom) {
      before.Stored.push_back(range);
    } else if (range.From <= FRunFrom) {
      // The range being written continues this one (or goes over it again).
      from = range.From;
      written = std::max(written, range.To);
    } else {
      after.Stored.push_back(range);
      cap = std::min(cap, range.From - 1);  // and must stay apart from the next
    }
  }
  std::string prefix = RecordText(before);
  prefix.resize(prefix.size() - 4);  // without "end\n"
  prefix += "stored " + std::to_string(from) + " ";
  std::string suffix = RecordText(after);
  const size_t firstStored = suffix.find("\nstored ");
  suffix = firstStored == std::string::npos ? std::string("end\n") : suffix.substr(firstStored + 1);
  FImpl->Arm(FRecordName, prefix, from, suffix, cap, written, !FRecord.Stored.empty());
}

void TPartialFile::BeginParts(int64_t ALength) {
  Step(true);
  FImpl->Disarm();
  FImpl->Reserve(ALength);
  if (FSize < ALength) FImpl->Truncate(ALength);
  FSize = ALength;
  // Nothing is written in a row any more: the sequential steps have nothing to record.
  FUnsynced = 0;
  FBegun = false;
}

void TPartialFile::WriteAt(int64_t AOffset, const void* ABuffer, int64_t ACount) {
  if (AOffset < 0 || ACount < 0 || AOffset + ACount > FSize) throw EWriteError("Stream write error. Outside the file.");
  FileHandleWriteAt(FImpl->Handle, AOffset, ABuffer, ACount);
}

void TPartialFile::RecordParts(const std::vector<TByteRange>& AStored) {
  AwaitSync();
  FImpl->SyncData();
  FRecord.Stored = AStored;
  WriteRecord();
}

void TPartialFile::Keep() {
  if (!FBegun) return;
  Step(true);
  FImpl->Disarm();
}

void TPartialFile::Commit() {
  AwaitSync();
  FImpl->Disarm();
  FImpl->SyncData();
  FImpl->CommitTo(FName, FTarget);
  FImpl->Remove(FRecordName);
  FBegun = false;
}

void TPartialFile::Discard() {
  try {
    AwaitSync();
  } catch (const std::exception&) {
    // Going anyway.
  }
  FImpl->Disarm();
  FImpl->Close();
  FImpl->Remove(FName);
  FImpl->Remove(FRecordName);
  FBegun = false;
}

}  // namespace brondle
