/*
 * Opens, closes and resizes a file stream on POSIX systems. The constructor either stores an open
 * descriptor in FHandle or throws, and the destructor closes it. Interrupted open and ftruncate
 * calls are repeated, and errno is saved before a message is built.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Errors.h"
#include "platform/Streams.h"

namespace brondle {

namespace {

std::string SysText(int AErr) { return std::strerror(AErr); }

int Fd(intptr_t AHandle) { return static_cast<int>(AHandle); }

}  // namespace

TFileStream::TFileStream(const std::string& AFileName, uint16_t AMode) {
  int fd = -1;
  // Compared as a whole: the low four bits of fmCreate are 0 and would otherwise read as
  // fmOpenRead.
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
    // Only the access bits count here: fmOpenRead | fmShareDenyWrite is 0x0020, masks to 0 and
    // opens read-only.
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
    // POSIX lets a directory be opened read-only, so it has to be refused here. The descriptor is
    // closed by hand because the destructor does not run when a constructor throws.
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
  // ftruncate leaves the position alone, so only a position beyond the new end has to move.
  if (pos > ANewSize) Seek(ANewSize, soBeginning);
}

}  // namespace brondle
