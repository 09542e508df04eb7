#include "platform/FileIo.h"

#include <algorithm>

#include "platform/Errors.h"

namespace brondle {

namespace {

// One system call moves at most this much (Windows takes 32-bit counts); larger runs loop.
constexpr int64_t kMaxIoRun = 1 << 30;

}  // namespace

int64_t FileHandleRead(intptr_t AHandle, void* ABuffer, int64_t ACount) {
  char* dst = static_cast<char*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    const int64_t n = FileHandleReadOnce(AHandle, dst + done, std::min(ACount - done, kMaxIoRun));
    if (n == 0) break;
    done += n;
  }
  return done;
}

void FileHandleWrite(intptr_t AHandle, const void* ABuffer, int64_t ACount) {
  const char* src = static_cast<const char*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    const int64_t n = FileHandleWriteOnce(AHandle, src + done, std::min(ACount - done, kMaxIoRun));
    if (n == 0) RaiseDiskFull();
    done += n;
  }
}

void FileHandleWriteAt(intptr_t AHandle, int64_t AOffset, const void* ABuffer, int64_t ACount) {
  if (AOffset < 0) throw EWriteError("Stream write error. Negative offset.");
  const char* src = static_cast<const char*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    const int64_t n = FileHandleWriteAtOnce(AHandle, AOffset + done, src + done, std::min(ACount - done, kMaxIoRun));
    if (n == 0) RaiseDiskFull();
    done += n;
  }
}

void FileHandleWriteRuns(intptr_t AHandle, const TByteRun* ARuns, size_t ACount) {
  size_t i = 0;
  while (i < ACount) {
    if (ARuns[i].Count <= 0) {
      ++i;
      continue;
    }
    int64_t n = FileHandleWriteRunsOnce(AHandle, ARuns + i, ACount - i);
    if (n == 0) RaiseDiskFull();
    while (i < ACount && n >= ARuns[i].Count) n -= std::max<int64_t>(ARuns[i++].Count, 0);
    if (n > 0) {
      // The call ended inside a run: its rest goes on its own, then the runs behind it.
      FileHandleWrite(AHandle, static_cast<const char*>(ARuns[i].Data) + n, ARuns[i].Count - n);
      ++i;
    }
  }
}

}  // namespace brondle
