#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "app/TargetFile.h"
#include "platform/Errors.h"
#include "platform/FileIo.h"

namespace brondle {

namespace {

// Symbolic links followed before the target counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;
// Attempts at a name no other file has taken.
constexpr int kNameAttempts = 100;
constexpr size_t kCopyBlock = 256 * 1024;
constexpr const char* kTempPrefix = "/.tovlin-";

std::string SysText(int AErr) { return std::strerror(AErr); }

[[noreturn]] void RaiseCreate(const std::string& AName, int AErr) {
  throw EFCreateError("Cannot create file \"" + AName + "\". " + SysText(AErr));
}

[[noreturn]] void RaiseWrite(int AErr) { throw EWriteError("Stream write error. " + SysText(AErr)); }

std::string DirectoryOf(const std::string& APath) {
  const size_t slash = APath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : APath.substr(0, slash);
}

// The file a chain of symbolic links ends at; a link to a name that does not exist yet ends
// there, and the file is made under that name.
std::string ResolveLinks(const std::string& APath) {
  std::string path = APath;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return path;
    link.resize(static_cast<size_t>(n));
    path = link.front() == '/' ? link : DirectoryOf(path) + "/" + link;
  }
  RaiseCreate(APath, ELOOP);
}

std::string RandomSuffix() {
  static std::mt19937_64 rng(std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(rng()));
  return text;
}

// ---- removal of a named temporary file when a signal ends the process ----------------------

// The handler may run at any moment, so it sees only a fixed buffer and a flag.
char gCleanupPath[PATH_MAX + 1];
volatile sig_atomic_t gCleanupArmed = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gSavedActions[std::size(kCleanupSignals)];
bool gHandlersInstalled = false;

extern "C" void RemoveTempAndEnd(int ASignal) {
  if (gCleanupArmed) ::unlink(gCleanupPath);
  // End the way the signal would have ended the process without us.
  ::signal(ASignal, SIG_DFL);
  ::raise(ASignal);
}

void ArmCleanup(const std::string& APath) {
  if (APath.size() > PATH_MAX) return;
  gCleanupArmed = 0;
  std::memcpy(gCleanupPath, APath.c_str(), APath.size() + 1);
  gCleanupArmed = 1;
  if (gHandlersInstalled) return;
  for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = RemoveTempAndEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(kCleanupSignals[i], nullptr, &gSavedActions[i]);
    // A signal the process was told to ignore (nohup) stays ignored.
    if (gSavedActions[i].sa_handler != SIG_IGN) ::sigaction(kCleanupSignals[i], &action, nullptr);
  }
  gHandlersInstalled = true;
}

void DisarmCleanup() {
  gCleanupArmed = 0;
  if (!gHandlersInstalled) return;
  for (size_t i = 0; i < std::size(kCleanupSignals); ++i) ::sigaction(kCleanupSignals[i], &gSavedActions[i], nullptr);
  gHandlersInstalled = false;
}

int CloseChecked(int& AFd) {
  const int fd = AFd;
  AFd = -1;
  return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

}  // namespace

struct TTargetFileStream::TImpl {
  std::string Target;  // with every link resolved
  std::string Directory;
  TTargetFileKind Kind = tfDirect;
  int Fd = -1;
  int TargetFd = -1;     // tfSystemTemp: the target, opened for writing from the start
  std::string TempName;  // tfNamedTemp (and tfSystemTemp when it has a name): the file to remove
  bool Committed = false;

  bool TryUnnamed(const std::string& ADir, mode_t AMode) {
#ifdef O_TMPFILE
    // Linking it in later goes through /proc; without it there is no way to give it a name.
    if (::access("/proc/self/fd", X_OK) != 0) return false;
    int fd;
    do {
      fd = ::open(ADir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, AMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    Fd = fd;
    return true;
#else
    (void)ADir;
    (void)AMode;
    return false;
#endif
  }

  // Answers 0 or the error of the last attempt.
  int TryNamed(const std::string& ADir, mode_t AMode) {
    int err = EEXIST;
    for (int i = 0; i < kNameAttempts && err == EEXIST; ++i) {
      const std::string name = (ADir == "/" ? std::string() : ADir) + kTempPrefix + RandomSuffix();
      int fd;
      do {
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, AMode);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        Fd = fd;
        TempName = name;
        ArmCleanup(name);
        return 0;
      }
      err = errno;
    }
    return err;
  }

  // Answers 0 or the error of the last attempt.
  int MakeTemp(const std::string& ADir, bool AAllowUnnamed, bool AExists, const struct stat& ATargetStat) {
    // A new file gets what any new file gets (0666 less the umask); a replaced one keeps
    // the target's bits, set below once the file exists.
    const mode_t mode = AExists ? 0600 : 0666;
    int err = 0;
    if (!(AAllowUnnamed && TryUnnamed(ADir, mode))) err = TryNamed(ADir, mode);
    if (err != 0) return err;
    // Another owner's file stays theirs where we may give it away (as root); elsewhere the
    // replaced file belongs to whoever replaced it, like any file they write.
    if (AExists && (ATargetStat.st_uid != ::geteuid() || ATargetStat.st_gid != ::getegid())) {
      if (::fchown(Fd, ATargetStat.st_uid, ATargetStat.st_gid) != 0) {
        // Not allowed: the bits below still apply.
      }
    }
    if (AExists && ::fchmod(Fd, ATargetStat.st_mode & 07777) != 0) {
      err = errno;
      Abandon();
      return err;
    }
    return 0;
  }

  void Open(const std::string& ATarget, bool AAllowUnnamed) {
    // What the target is, the system says: stat follows every link as an open would, the
    // magic ones of /proc included. Their texts ("pipe:[42]" behind /dev/stdout) name no
    // file, so a pipe, a terminal or a device is opened by the name it was given.
    struct stat st {};
    const bool exists = ::stat(ATarget.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) RaiseCreate(ATarget, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
      Target = ATarget;
      Directory = DirectoryOf(Target);
      Kind = tfDirect;
      do {
        Fd = ::open(ATarget.c_str(), O_WRONLY | O_CLOEXEC);
      } while (Fd < 0 && errno == EINTR);
      if (Fd < 0) RaiseCreate(ATarget, errno);
      return;
    }
    // A regular file, or none yet: replaced beside the file the links lead to.
    Target = ResolveLinks(ATarget);
    Directory = DirectoryOf(Target);
    int err = MakeTemp(Directory, AAllowUnnamed, exists, st);
    if (err == 0) {
      Kind = Fd >= 0 && TempName.empty() ? tfUnnamedTemp : tfNamedTemp;
      return;
    }
    // No file can be made beside the target. An existing target that can be written is
    // still reachable: the bytes wait elsewhere and are copied in at the end.
    if (!exists) RaiseCreate(ATarget, err);
    do {
      TargetFd = ::open(Target.c_str(), O_WRONLY | O_CLOEXEC);
    } while (TargetFd < 0 && errno == EINTR);
    if (TargetFd < 0) RaiseCreate(ATarget, errno);
    std::error_code ec;
    const std::string systemTemp = std::filesystem::temp_directory_path(ec).string();
    if (ec || (!(AAllowUnnamed && TryUnnamed(systemTemp, 0600)) && (err = TryNamed(systemTemp, 0600)) != 0)) {
      const int cause = ec ? ec.value() : err;
      CloseChecked(TargetFd);
      RaiseCreate(ATarget, cause);
    }
    Kind = tfSystemTemp;
  }

  void Abandon() {
    CloseChecked(Fd);
    CloseChecked(TargetFd);
    if (!TempName.empty()) {
      ::unlink(TempName.c_str());
      TempName.clear();
      DisarmCleanup();
    }
  }

  // Gives the unnamed file a hidden name beside the target, to be renamed over it.
  void LinkUnnamed() {
    const std::string fdPath = "/proc/self/fd/" + std::to_string(Fd);
    int err = EEXIST;
    for (int i = 0; i < kNameAttempts && err == EEXIST; ++i) {
      const std::string name = (Directory == "/" ? std::string() : Directory) + kTempPrefix + RandomSuffix();
      ArmCleanup(name);
      if (::linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        TempName = name;
        return;
      }
      err = errno;
      DisarmCleanup();
    }
    RaiseWrite(err);
  }

  void CopyIntoTarget() {
    if (::lseek(Fd, 0, SEEK_SET) < 0 || ::ftruncate(TargetFd, 0) != 0) RaiseWrite(errno);
    std::string block(kCopyBlock, '\0');
    for (;;) {
      const ssize_t n = ::read(Fd, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseWrite(errno);
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(TargetFd, block.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) RaiseWrite(w < 0 ? errno : ENOSPC);
        done += w;
      }
    }
    if (const int err = CloseChecked(TargetFd)) RaiseWrite(err);
  }

  void Commit() {
    switch (Kind) {
      case tfDirect:
        if (const int err = CloseChecked(Fd)) RaiseWrite(err);
        break;
      case tfSystemTemp: CopyIntoTarget(); break;
      case tfUnnamedTemp: LinkUnnamed(); [[fallthrough]];
      case tfNamedTemp:
        // A failure the system reports only at the close (a full remote disk) still stops
        // the replace.
        if (const int err = CloseChecked(Fd)) RaiseWrite(err);
        if (::rename(TempName.c_str(), Target.c_str()) != 0) RaiseWrite(errno);
        TempName.clear();
        DisarmCleanup();
        break;
    }
    Abandon();
    Committed = true;
  }
};

TTargetFileStream::TTargetFileStream(const std::string& ATarget, bool AAllowUnnamed)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Open(ATarget, AAllowUnnamed);
}

TTargetFileStream::~TTargetFileStream() { FImpl->Abandon(); }

int64_t TTargetFileStream::Read(void*, int64_t) { return 0; }

void TTargetFileStream::FileWrite(const void* ABuffer, int64_t ACount) {
  if (FImpl->Fd < 0) throw EWriteError("Stream write error. The file is closed.");
  FileHandleWrite(FImpl->Fd, ABuffer, ACount);
}

void TTargetFileStream::FileWriteRuns(const TByteRun* ARuns, size_t ACount) {
  if (FImpl->Fd < 0) throw EWriteError("Stream write error. The file is closed.");
  FileHandleWriteRuns(FImpl->Fd, ARuns, ACount);
}

void TTargetFileStream::FileWriteAt(int64_t AOffset, const void* ABuffer, int64_t ACount) {
  if (FImpl->Fd < 0) throw EWriteError("Stream write error. The file is closed.");
  FileHandleWriteAt(FImpl->Fd, AOffset, ABuffer, ACount);
}

int64_t TTargetFileStream::FileSeek(int64_t AOffset, TSeekOrigin AOrigin) {
  return FileHandleSeek(FImpl->Fd, AOffset, AOrigin);
}

void TTargetFileStream::FileTruncate(int64_t ANewSize) {
  int rc;
  do {
    rc = ::ftruncate(FImpl->Fd, static_cast<off_t>(ANewSize));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) RaiseWrite(errno);
}

bool TTargetFileStream::FileReserve(int64_t ATotal) {
  if (FImpl->Fd < 0) return false;
  int err;
#ifdef __linux__
  // The size stays that of the bytes written: only the blocks are set aside.
  do {
    err = ::fallocate(FImpl->Fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(ATotal)) == 0 ? 0 : errno;
  } while (err == EINTR);
#else
  do {
    err = ::posix_fallocate(FImpl->Fd, 0, static_cast<off_t>(ATotal));
  } while (err == EINTR);
#endif
  if (err == 0) return true;
  // No room is a failure; a file system that cannot reserve (EOPNOTSUPP and the like) is
  // written as before, and any real fault shows at the writes.
  if (err == ENOSPC || err == EFBIG || err == EDQUOT) RaiseWrite(err);
  return false;
}

void TTargetFileStream::FileCommit() { FImpl->Commit(); }

TTargetFileKind TTargetFileStream::Kind() const { return FImpl->Kind; }

const std::string& TTargetFileStream::ResolvedTarget() const { return FImpl->Target; }

std::string ResolveTargetLinks(const std::string& ATarget) { return ResolveLinks(ATarget); }

void ReportFileSizeLimitAsWriteError() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace brondle
