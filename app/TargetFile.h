#pragma once

// Writing a document into a named target so that the target is replaced only by a complete
// one. Until Commit, the bytes go to a temporary file beside the target (same directory, so
// putting it in place is one rename on one file system); a stream that is destroyed without
// Commit leaves the target as it was and no temporary file behind.
//
// - A target that is a symbolic link: the file it points to is what gets replaced.
// - An existing target keeps its permission bits.
// - A target that is not a regular file (a device such as /dev/null or NUL, a FIFO, a pipe
//   or terminal behind /dev/stdout or /dev/fd/N) is written directly, as a stream: there is
//   nothing to replace. What the target is decides, as the system sees it through all links.
// - A directory in which no file can be made, beside a target that can be written: the bytes
//   wait in a temporary file in the system's temporary directory and are copied into the
//   target by Commit.
// - Writes to a temporary file are gathered into blocks of IdTargetWriteBlock bytes: a body
//   that arrives in small pieces (a chunked one, a slow peer) still reaches the disk in few,
//   large writes. A write that fills the block goes out together with the gathered bytes in
//   one gathered write, without being copied into the block, and so do runs handed over
//   together (WriteRuns) that make a receipt's worth.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Streams.h"

namespace brondle {

// The size of the blocks in which a temporary file is written: one receive block (so a full
// receipt is written as it is), and on purpose not a power of two. Writes that start and end on large
// power-of-two boundaries make the kernel build the file's cache from large folios, whose
// fresh high-order pages cost twice the CPU time of the copy on a virtual machine that hands
// free memory back to its host (measured there with the receive loop of the bench gathering
// its receipts: 256 KiB and 1 MiB blocks against 260 KiB and 64 KiB). The extra page keeps
// the boundaries off them.
inline constexpr int64_t IdTargetWriteBlock = 260 * 1024;

// Runs handed over together go to the file at once, not into the block, from this many bytes
// on: a chunked body's data arrives as the runs of one receipt (up to a receive block), and
// runs of that size are already large writes.
inline constexpr int64_t IdTargetStraightRuns = 64 * 1024;

// Where the bytes of a TTargetFileStream wait until Commit.
enum TTargetFileKind : uint8_t {
  tfUnnamedTemp,  // a file without a name in the target's directory (linked in by Commit)
  tfNamedTemp,    // a hidden, uniquely named file in the target's directory (renamed by Commit)
  tfSystemTemp,   // a file in the system's temporary directory (copied by Commit)
  tfDirect,       // nowhere: the target is not a regular file and is written as it goes
};

class TTargetFileStream : public TStream {
 public:
  // Makes the temporary file (or opens a target that is written directly). Throws
  // EFCreateError when neither is possible. AAllowUnnamed false skips the unnamed file
  // (for systems and tests that want the named one).
  explicit TTargetFileStream(const std::string& ATarget, bool AAllowUnnamed = true);
  // Without Commit: the temporary file is removed, the target stays untouched.
  ~TTargetFileStream() override;
  TTargetFileStream(const TTargetFileStream&) = delete;
  TTargetFileStream& operator=(const TTargetFileStream&) = delete;

  // The target is written, not read: reads find nothing.
  int64_t Read(void* ABuffer, int64_t ACount) override;
  // A write may only be gathered: its failure (a full disk) can show at a later write, a
  // move of the position, or Commit.
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // Runs of IdTargetStraightRuns bytes or more go out in one gathered write with the bytes
  // gathered before them (where the system has gathered writes); smaller ones are gathered.
  void WriteRuns(const TByteRun* ARuns, size_t ACount) override;
  // A directly written target moves only forward: asking for the position works, moving it
  // throws EStreamError.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return FSize; }
  // Cuts the file. Growing it ahead of the bytes changes nothing (the file grows as it is
  // written), and a directly written target has no size to set.
  void SetSize(int64_t ANewSize) override;

  // Sets aside room on the disk for a file of ATotal bytes before they arrive, so that a
  // document that cannot fit fails now rather than after its transfer. Answers false where
  // nothing is reserved (a directly written target, a file system that cannot reserve), and
  // throws EWriteError when the room is not there.
  bool Reserve(int64_t ATotal);

  // The file becomes ATotal bytes long at once (room reserved first, as Reserve does), so
  // that parts of it can be written in any order with WriteAt. Throws EStreamError for a
  // directly written target, which has no place to write to but its end.
  void ExtendForParts(int64_t ATotal);
  // ACount bytes at AOffset, inside the length ExtendForParts gave. Threads may write
  // disjoint runs at once: nothing here is shared but the system's file.
  void WriteAt(int64_t AOffset, const void* ABuffer, int64_t ACount);

  // Puts the complete file in the target's place (a directly written target only gets its
  // bytes flushed). Throws EWriteError when that fails; the target is then unchanged,
  // except after the copy into a target in an unwritable directory, which is not one step.
  void Commit();

  TTargetFileKind Kind() const;
  // The path that is replaced: the target with every symbolic link resolved (a target that
  // is written directly: its name as given).
  const std::string& ResolvedTarget() const;

  struct TImpl;

 private:
  // The system's side of the file: write, move, cut it, reserve room and put it in place.
  void FileWrite(const void* ABuffer, int64_t ACount);
  void FileWriteRuns(const TByteRun* ARuns, size_t ACount);
  void FileWriteAt(int64_t AOffset, const void* ABuffer, int64_t ACount);
  int64_t FileSeek(int64_t AOffset, TSeekOrigin AOrigin);
  void FileTruncate(int64_t ANewSize);
  bool FileReserve(int64_t ATotal);
  void FileCommit();
  // Hands the gathered bytes to the file.
  void FlushPending();
  // ACount bytes were written (or gathered) at the position.
  void Advance(int64_t ACount);

  std::unique_ptr<TImpl> FImpl;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  // The bytes gathered behind FPosition that the file has not been given yet.
  std::unique_ptr<uint8_t[]> FPending;
  int64_t FPendingCount = 0;
  // The runs of one gathered write, the gathered bytes first (kept for its capacity).
  std::vector<TByteRun> FRuns;
  // The size the file has room for; a reservation beyond the bytes is given back by Commit.
  int64_t FReserved = 0;
};

// The file a chain of symbolic links from ATarget ends at (ATarget where there are none):
// the file a download replaces, and beside which it keeps its files.
std::string ResolveTargetLinks(const std::string& ATarget);

// Makes a write past the process's file size limit fail like a full disk, with an error the
// writer can handle, instead of ending the process (POSIX systems send SIGXFSZ by default).
void ReportFileSizeLimitAsWriteError();

}  // namespace brondle
