#pragma once

// Writing a document into a named target so that the target is replaced only by a complete
// one. Until Commit, the bytes go to a temporary file beside the target (same directory, so
// putting it in place is one rename on one file system); a stream that is destroyed without
// Commit leaves the target as it was and no temporary file behind.
//
// - A target that is a symbolic link: the file it points to is what gets replaced.
// - An existing target keeps its permission bits.
// - A target that is not a regular file (a device such as /dev/null or NUL, a FIFO) is
//   written directly, as a stream: there is nothing to replace.
// - A directory in which no file can be made, beside a target that can be written: the bytes
//   wait in a temporary file in the system's temporary directory and are copied into the
//   target by Commit.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Streams.h"

namespace brondle {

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
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // A directly written target moves only forward: asking for the position works, moving it
  // throws EStreamError.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return FSize; }
  // Cuts the file. Growing it ahead of the bytes changes nothing (the file grows as it is
  // written), and a directly written target has no size to set.
  void SetSize(int64_t ANewSize) override;

  // Puts the complete file in the target's place (a directly written target only gets its
  // bytes flushed). Throws EWriteError when that fails; the target is then unchanged,
  // except after the copy into a target in an unwritable directory, which is not one step.
  void Commit();

  TTargetFileKind Kind() const;
  // The path that is replaced: the target with every symbolic link resolved.
  const std::string& ResolvedTarget() const;

  struct TImpl;

 private:
  // The system's side of the temporary file: move and cut it.
  int64_t FileSeek(int64_t AOffset, TSeekOrigin AOrigin);
  void FileTruncate(int64_t ANewSize);
  // ACount bytes were written at the position.
  void Advance(int64_t ACount);

  std::unique_ptr<TImpl> FImpl;
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

// Makes a write past the process's file size limit fail like a full disk, with an error the
// writer can handle, instead of ending the process (POSIX systems send SIGXFSZ by default).
void ReportFileSizeLimitAsWriteError();

}  // namespace brondle
