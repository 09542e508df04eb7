#pragma once

// A download that outlives its run: the bytes of one document in a named partial file beside
// the target, at their own offsets, and beside it a small record of what they are
// (DownloadRecord.h). The partial file is locked while a run writes it, so a second tovlin
// for the same target fails instead of writing it too. Data reaches the disk before the
// record names it: the record is rewritten (a new file renamed over the old) only after the
// data it counts is synced, in steps of kPartialStepBytes or of what the download brings in
// kPartialStepSeconds at its rate so far, whichever is more (so a fast link syncs about twenty
// times a second and a slow one every MiB, whether its bytes come evenly or in bursts), and
// SIGINT, SIGTERM and SIGHUP sync and record the bytes written so far before the process
// ends. A crash or a power cut loses at most the bytes since the
// last step; the record never counts a byte that is not on the disk.
//
//   <target>.tovlin-partial   the document's bytes
//   <target>.tovlin-record    the record; its first line says tovlin wrote it
//
// A partial file without a record of tovlin's beside it is not tovlin's, and is never
// changed or removed.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/DownloadRecord.h"
#include "platform/Streams.h"

namespace brondle {

// The least bytes written between two steps that sync the data and move the record on, and
// the time whose worth of bytes at the download's rate makes a step too.
inline constexpr int64_t kPartialStepBytes = 1 << 20;
inline constexpr double kPartialStepSeconds = 0.05;

class TPartialFile : public TStream {
 public:
  // The partial file's and the record's names for a target (its links followed).
  static std::string PartialName(const std::string& ATarget);
  static std::string RecordName(const std::string& ATarget);
  // Whether ATarget can have a partial file: a regular file or none yet (not a device, a
  // pipe, a terminal).
  static bool TargetTakesPartial(const std::string& ATarget);
  // The file name an earlier run into ADirectory chose from its answer for AURL, where that
  // run left a download that can be continued (its record names the URL and the name it
  // belongs to); of several, the one with the most bytes stored. Empty when there is none.
  static std::string ChosenIn(const std::string& ADirectory, const std::string& AURL);

  // Opens and locks the partial file of ATarget, making it when AMake and it is not there;
  // nullptr when it is not there and AMake is false. EFCreateError, naming the file, when it
  // is another process's (locked) or not tovlin's.
  static std::unique_ptr<TPartialFile> Open(const std::string& ATarget, bool AMake);
  // The bytes written to standard output when a signal ends a run that keeps its partial
  // file (empty: nothing).
  static void SetKeptNotice(const std::string& ABytes);

  ~TPartialFile() override;
  TPartialFile(const TPartialFile&) = delete;
  TPartialFile& operator=(const TPartialFile&) = delete;

  // The record found beside the file, when it could be read and every byte it counts is in
  // the file; empty otherwise (a record of tovlin's that is cut or of another version, or a
  // file shorter than its record: nothing of it is trusted).
  const std::optional<TDownloadRecord>& Found() const { return FFound; }
  const std::string& Name() const { return FName; }

  // The file is to hold ARecord's document from its first byte: what it held goes, and the
  // record says so before any byte of the new document is written. AStoredKept true keeps
  // ARecord's stored ranges (they are in the file, as Found said): the file is cut after
  // the last of them, and writing goes on where the first ends.
  void Begin(const TDownloadRecord& ARecord, bool AStoredKept);
  // The record as it stands on the disk (after the last step).
  const TDownloadRecord& Record() const { return FRecord; }
  // The ACount bytes from AFrom that the file holds (fewer at its end).
  std::string ReadAt(int64_t AFrom, int64_t ACount);

  // Writes at the position; a write that makes a step due syncs and records.
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return FSize; }
  // Cuts the file (the record first forgets what lies beyond); growing changes nothing.
  void SetSize(int64_t ANewSize) override;
  // Sets aside room for the whole document where the file system can.
  void Reserve(int64_t ATotal);

  // Parts of the document written at their offsets by several threads at once (/p): the
  // file takes the document's length of ALength bytes now, and from here on the record moves
  // only by RecordParts (a signal leaves it as the last RecordParts wrote it).
  void BeginParts(int64_t ALength);
  // ACount bytes at AOffset; threads may write runs that do not overlap at once.
  void WriteAt(int64_t AOffset, const void* ABuffer, int64_t ACount);
  // Syncs what is written, then records AStored, every byte of which was written before
  // the call. One call at a time.
  void RecordParts(const std::vector<TByteRange>& AStored);

  // Syncs what is written and records it.
  void Sync() { Step(true); }
  // Syncs and records, and the run is over: the file stays for the next one.
  void Keep();
  // The whole document is in the file: it replaces the target in one rename, and the
  // record goes.
  void Commit();
  // Removes the file and its record (both tovlin's).
  void Discard();

  struct TImpl;

 private:
  explicit TPartialFile(std::string ATarget);
  void Step(bool AForce);
  // Waits until the step handed to the syncing thread is on the disk; raises its failure.
  void AwaitSync();
  void SyncLoop();
  void WriteRecord();
  // Tells the signal handler what to record and where.
  void ArmSignals();

  std::unique_ptr<TImpl> FImpl;
  std::string FTarget;  // links followed
  std::string FName;
  std::string FRecordName;
  std::optional<TDownloadRecord> FFound;
  TDownloadRecord FRecord;  // as last written
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FRunFrom = 0;   // where the bytes written since the last step begin
  int64_t FUnsynced = 0;  // bytes written since the last step
  int64_t FWritten = 0;   // bytes written since Begin, for the rate
  double FBegunAt = 0;
  bool FBegun = false;
  // A due step's sync and record run on a thread of their own while the next bytes arrive;
  // a step due while one runs waits its turn (the newest replacing any waiting), and every
  // change of the file but a write waits for all of them first.
  std::thread FSyncer;
  std::mutex FSyncLock;
  std::condition_variable FSyncWake;
  bool FSyncPending = false;
  bool FSyncStop = false;
  std::string FSyncText;  // the record waiting to be put in place once the data is synced
  std::exception_ptr FSyncFailure;
};

}  // namespace brondle
