#include "platform/FileIo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Errors.h"

namespace brondle {

namespace {

// One system call moves at most this much; larger runs loop.
constexpr int64_t kMaxIoChunk = 1 << 30;

int Fd(intptr_t AHandle) { return static_cast<int>(AHandle); }

std::string SysText(int AErr) { return std::strerror(AErr); }

size_t RunLength(int64_t ALeft) { return static_cast<size_t>(std::min(ALeft, kMaxIoChunk)); }

}  // namespace

int64_t FileHandleRead(intptr_t AHandle, void* ABuffer, int64_t ACount) {
  char* dst = static_cast<char*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    const ssize_t n = ::read(Fd(AHandle), dst + done, RunLength(ACount - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throw EReadError("Stream read error. " + SysText(err));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void FileHandleWrite(intptr_t AHandle, const void* ABuffer, int64_t ACount) {
  const char* src = static_cast<const char*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    const ssize_t n = ::write(Fd(AHandle), src + done, RunLength(ACount - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throw EWriteError("Stream write error. " + SysText(err));
    }
    if (n == 0) throw EWriteError("Stream write error. " + SysText(ENOSPC));
    done += n;
  }
}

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
