#include "platform/FileIo.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/Errors.h"

namespace brondle {

namespace {

int Fd(intptr_t AHandle) { return static_cast<int>(AHandle); }

// One gathered write takes at most this many runs and this many bytes.
constexpr size_t kMaxRunsPerCall = 64;
constexpr int64_t kMaxGatheredBytes = 1 << 30;
// writev refuses a call with more than IOV_MAX entries, so the array size is checked when
// compiling.
static_assert(kMaxRunsPerCall <= IOV_MAX);

std::string SysText(int AErr) { return std::strerror(AErr); }

// One system call, made again when a signal interrupts it before it moved anything; a
// failure raises TError with the system's reason behind AWhat.
template <class TError, class TCall>
int64_t Retried(const char* AWhat, TCall ACall) {
  ssize_t n;
  do {
    n = ACall();
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // Saved first, because building the message may itself change errno.
    const int err = errno;
    throw TError(AWhat + SysText(err));
  }
  // A count of 0 is passed on as success; for a read it means the end of the file.
  return n;
}

}  // namespace

int64_t FileHandleReadOnce(intptr_t AHandle, void* ABuffer, int64_t ACount) {
  return Retried<EReadError>("Stream read error. ",
                             [&] { return ::read(Fd(AHandle), ABuffer, static_cast<size_t>(ACount)); });
}

int64_t FileHandleWriteOnce(intptr_t AHandle, const void* ABuffer, int64_t ACount) {
  return Retried<EWriteError>("Stream write error. ",
                              [&] { return ::write(Fd(AHandle), ABuffer, static_cast<size_t>(ACount)); });
}

int64_t FileHandleWriteAtOnce(intptr_t AHandle, int64_t AOffset, const void* ABuffer, int64_t ACount) {
  return Retried<EWriteError>("Stream write error. ", [&] {
    return ::pwrite(Fd(AHandle), ABuffer, static_cast<size_t>(ACount), static_cast<off_t>(AOffset));
  });
}

int64_t FileHandleWriteRunsOnce(intptr_t AHandle, const TByteRun* ARuns, size_t ACount) {
  iovec vec[kMaxRunsPerCall];
  int count = 0;
  int64_t total = 0;
  for (size_t i = 0; i < ACount && count < static_cast<int>(kMaxRunsPerCall) && total < kMaxGatheredBytes; ++i) {
    // A negative Count becomes 0, since as a size_t it would be huge. The last run is cut to what
    // the byte limit leaves: after 700 MiB, a run of 600 MiB gives only 324 MiB to this call.
    const int64_t take = std::min(std::max<int64_t>(ARuns[i].Count, 0), kMaxGatheredBytes - total);
    vec[count].iov_base = const_cast<void*>(ARuns[i].Data);
    vec[count].iov_len = static_cast<size_t>(take);
    ++count;
    total += take;
  }
  return Retried<EWriteError>("Stream write error. ", [&] { return ::writev(Fd(AHandle), vec, count); });
}

// Gives the same message as a write failing with ENOSPC, without a system call having failed.
void RaiseDiskFull() { throw EWriteError("Stream write error. " + SysText(ENOSPC)); }

int64_t FileHandleSeek(intptr_t AHandle, int64_t AOffset, TSeekOrigin AOrigin) {
  int whence = SEEK_SET;
  if (AOrigin == soCurrent) whence = SEEK_CUR;
  if (AOrigin == soEnd) whence = SEEK_END;
  const off_t pos = ::lseek(Fd(AHandle), static_cast<off_t>(AOffset), whence);
  if (pos < 0) {
    const int err = errno;
    throw EStreamError("Invalid stream position. " + SysText(err));
  }
  return static_cast<int64_t>(pos);
}

}  // namespace brondle
