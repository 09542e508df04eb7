#pragma once

// The target as the download sees it: the stream the document client writes the body into.
// A document with a strong validator and a length goes into the named partial file beside
// the target (PartialFile.h), which outlives a run that does not finish; any other goes
// into a temporary file (TargetFile.h) that a failed run leaves nothing of. Either is made
// when the first body byte is stored (or at the end, for an empty body), so an answer that
// is not taken (a 404, a redirect) and a connection that never comes touch no file. The first
// failure to store is told at once through AOnStoreFailed, before it travels up through the
// HTTP client.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DownloadRecord.h"
#include "platform/Streams.h"

namespace brondle {

class TTargetFileStream;
class TPartialFile;

class TTargetSink : public TStream {
 public:
  TTargetSink(std::string ATarget, std::function<void()> AOnStoreFailed);
  ~TTargetSink() override;

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  void WriteRuns(const TByteRun* ARuns, size_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override;
  void SetSize(int64_t ANewSize) override;

  // The file the bytes go to, while none has been made: a name that the answer decides.
  void SetTarget(std::string ATarget);
  // The partial file a run before this one left for the target: it is locked for this run
  // and its record answered (empty when that cannot be trusted: the file is then only
  // reused). Nothing when there is none. EFCreateError when a file of its name is not
  // tovlin's or another tovlin is writing it.
  std::optional<TDownloadRecord> TakePartial();
  // Goes on with the stored bytes ARecord names (as TakePartial found them).
  void Continue(const TDownloadRecord& ARecord);
  // The stored ranges as they stand on the disk.
  std::vector<TByteRange> Stored();
  // Whether the stored bytes are in the partial file (and so can be read back).
  bool InPartialFile() const { return FPartial != nullptr; }
  // The ACount stored bytes from AFrom.
  std::string StoredBytes(int64_t AFrom, int64_t ACount);

  // The body's length is known before its first byte: room for all of it is set aside now,
  // so a body that cannot fit fails before it is received rather than after.
  void Reserve(int64_t ATotal);
  // The bytes stored so far are dropped: the body is ARecord's document from its first byte.
  // A target written as the bytes arrive has passed them on already; that is a failure to
  // store.
  void BeginDocument(const TDownloadRecord& ARecord);
  bool CanStartOver() const;
  // Storing has failed once: the bytes stored are no longer known.
  bool Failed() const { return FFailed; }
  // Whether the body can be written in parts at their offsets: not into a pipe or a device.
  bool CanWriteParts();
  // The file takes the document's length of ALength bytes at once, for parts written at
  // their offsets with WriteAt.
  void ExtendForParts(int64_t ALength);
  // ACount bytes at AOffset; several threads may write runs that do not overlap. A failure
  // is the caller's to tell (NoteStoreFailed), as it is met on another thread.
  void WriteAt(int64_t AOffset, const void* ABuffer, int64_t ACount);
  // The bytes written so far reach the disk, and a partial file's record counts AStored
  // (written whole); one call at a time. A temporary file, which no later run reads, keeps
  // no record.
  void RecordParts(const std::vector<TByteRange>& AStored);
  // Storing failed where the caller wrote: from now on as if it had failed here.
  void NoteStoreFailed();
  // The whole body has arrived: the target becomes it.
  void Complete();
  // The run ends without the whole body: a partial file that can be continued is synced and
  // kept (true) when AWorthKeeping; any other is removed.
  bool KeepPartial(bool AWorthKeeping);

 private:
  TStream& Store();
  TTargetFileStream& File();
  template <class AStep>
  int64_t Guard(AStep AStepFn);

  std::string FTarget;
  std::function<void()> FOnStoreFailed;
  std::unique_ptr<TTargetFileStream> FFile;
  std::unique_ptr<TPartialFile> FPartial;
  bool FFailed = false;
};

// Where a body enters on its way to the target: the stream lent to the document client.
// Before the first byte of a body it runs the hook that takes the answer, whatever the
// client told before; a resumed body's first bytes, asked for again, are compared with the
// stored bytes they repeat and go no further. Positions and sizes are those of the body as
// the client sees it, so it counts the repeated bytes as received.
class TBodyEntry : public TStream {
 public:
  explicit TBodyEntry(TStream& AInner) : FInner(AInner) {}

  int64_t Read(void* ABuffer, int64_t ACount) override { return FInner.Read(ABuffer, ACount); }
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  void WriteRuns(const TByteRun* ARuns, size_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override;
  void SetSize(int64_t ANewSize) override;

  // ABeforeBody runs once, before the first byte of the next body goes on.
  void ExpectBody(std::function<void()> ABeforeBody);
  // The next body's first bytes must be ATail, the last bytes stored: any difference fails
  // the body with EIdHTTPRangeMismatch. Empty: the body is all new.
  void RepeatsTail(std::string ATail);

 private:
  void BodyBegins();
  // How many bytes of ABuffer repeat the tail (compared).
  int64_t Check(const void* ABuffer, int64_t ACount);
  int64_t TailLeft() const { return static_cast<int64_t>(FTail.size() - FTailChecked); }

  TStream& FInner;
  std::function<void()> FBeforeBody;
  std::string FTail;
  size_t FTailChecked = 0;
};

}  // namespace brondle
