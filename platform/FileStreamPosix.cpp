#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Errors.h"
#include "platform/Streams.h"

namespace brondle {

namespace {

// One system call moves at most this much; larger runs loop.
constexpr int64_t kMaxIoChunk = 1 << 30;

std::string SysText(int AErr) { return std::strerror(AErr); }

int Fd(intptr_t AHandle) { return static_cast<int>(AHandle); }

}  // namespace

TFileStream::TFileStream(const std::string& AFileName, uint16_t AMode) : FFileName(AFileName) {
  int fd = -1;
  if (AMode == fmCreate) {
    do {
      fd = ::open(AFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int err = errno;
      throw EFCreateError("Cannot create file \"" + AFileName + "\". " + SysText(err));
    }
  } else {
    int flags = O_CLOEXEC;
    switch (AMode & 0x000F) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
    do {
      fd = ::open(AFileName.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int err = errno;
      throw EFOpenError("Cannot open file \"" + AFileName + "\". " + SysText(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw EFOpenError("Cannot open file \"" + AFileName + "\". " + SysText(EISDIR));
    }
  }
  FHandle = fd;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(Fd(FHandle));
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
  char* dst = static_cast<char*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    const ssize_t n = ::read(Fd(FHandle), dst + done, static_cast<size_t>(std::min(ACount - done, kMaxIoChunk)));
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

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
  const char* src = static_cast<const char*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    const ssize_t n = ::write(Fd(FHandle), src + done, static_cast<size_t>(std::min(ACount - done, kMaxIoChunk)));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throw EWriteError("Stream write error. " + SysText(err));
    }
    if (n == 0) throw EWriteError("Stream write error. Nothing was written.");
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int whence = SEEK_SET;
  if (AOrigin == soCurrent) whence = SEEK_CUR;
  if (AOrigin == soEnd) whence = SEEK_END;
  const off_t pos = ::lseek(Fd(FHandle), static_cast<off_t>(AOffset), whence);
  if (pos < 0) {
    const int err = errno;
    throw EStreamError("Invalid stream position. " + SysText(err));
  }
  return static_cast<int64_t>(pos);
}

void TFileStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError("Invalid stream size");
  const int64_t pos = Position();
  int rc;
  do {
    rc = ::ftruncate(Fd(FHandle), static_cast<off_t>(ANewSize));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int err = errno;
    throw EWriteError("Stream write error. " + SysText(err));
  }
  if (pos > ANewSize) Seek(ANewSize, soBeginning);
}

}  // namespace brondle
