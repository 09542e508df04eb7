/*
 * Backs the partial file with POSIX calls and keeps its progress record right even when a signal
 * ends the process. OpenLocked must come first: it stores the locked descriptor in Handle, which
 * the size, write, read, sync and commit methods then use. Records are written under a temporary
 * name, synced, then renamed over the old one. Arm copies what the handler needs into the global
 * gSignal, NoteWritten moves the written end on, and Disarm puts the earlier signal actions back.
 * Run and handler take turns through gSignal.State, so the descriptor given to Arm has to stay
 * open until Disarm.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "app/PartialFileImpl.h"
#include "app/TargetFile.h"
#include "platform/Errors.h"
#include "platform/FileIo.h"

namespace brondle {

namespace {

std::string SysText(int AErr) { return std::strerror(AErr); }

[[noreturn]] void RaiseWrite(int AErr) { throw EWriteError("Stream write error. " + SysText(AErr)); }

// Gives the directory whose entry a rename changes: "a/b" gives "a", "/b" gives "/", and a bare
// "b" gives ".".
std::string DirectoryOf(const std::string& APath) {
  const size_t slash = APath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : APath.substr(0, slash);
}

int OpenRetrying(const char* AName, int AFlags, mode_t AMode = 0) {
  int fd;
  do {
    fd = ::open(AName, AFlags, AMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Goes on after short writes and EINTR until all bytes are out. The signal handler calls it too,
// so it must keep to async-signal-safe calls: no allocation, no locks, no exceptions.
bool WriteWhole(int AFd, const char* AData, size_t ACount) {
  while (ACount > 0) {
    const ssize_t n = ::write(AFd, AData, ACount);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData += n;
    ACount -= static_cast<size_t>(n);
  }
  return true;
}

// A rename outlasts a power loss once its directory is synced as well. This is best effort: a
// directory that cannot be opened or synced raises nothing.
void SyncDirectoryOf(const std::string& AName) {
  const int dir = OpenRetrying(DirectoryOf(AName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// ---- what SIGINT, SIGTERM and SIGHUP record before the process ends ------------------------

// The handler may run at any moment, on any thread: it sees fixed buffers only, and takes
// its turn through State, so that it never writes the record while the run cuts the file.
constexpr size_t kSignalTextBytes = 64 * 1024;
// kBusy is held by the run between TakeTurn and GiveTurn. kInHandler is not given back, because a
// handler that gets the turn goes on to end the process.
enum : int { kIdle = 0, kBusy = 1, kInHandler = 2 };
struct TSignalRecord {
  std::atomic<int> State{kIdle};
  volatile sig_atomic_t Armed = 0;
  int Fd = -1;
  char RecordName[PATH_MAX + 1];
  // Sixteen spare bytes leave room for the ".sig" ending and the final zero after a record name of
  // PATH_MAX bytes.
  char TempName[PATH_MAX + 16];
  char Prefix[kSignalTextBytes];
  size_t PrefixBytes = 0;
  char Suffix[kSignalTextBytes];
  size_t SuffixBytes = 0;
  // The handler writes a new record when the written end lies past From, and counts no further
  // than Cap.
  int64_t From = 0;
  int64_t Cap = 0;
  bool HadStored = false;
  // Atomic because NoteWritten stores it without taking the turn, so a signal may land at that
  // very moment.
  std::atomic<int64_t> Written{0};
  char Notice[4096];
  size_t NoticeBytes = 0;
  // The last signal that came; one that found the run holding the turn waits for its end.
  std::atomic<int> Pending{0};
};
// A signal handler gets no context pointer, so the record is global, and one partial file at a
// time can be armed in a process.
TSignalRecord gSignal;
constexpr int kKeepSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gSavedActions[std::size(kKeepSignals)];
bool gHandlersInstalled = false;
// An atomic built on a hidden lock could deadlock when the handler interrupts the thread that
// holds it.
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Stands in for library formatting, which a signal handler may not call. Digits come out lowest
// first and are then turned round: 407 is gathered as 7, 0, 4. The do loop makes 0 give "0".
// AValue must not be negative; 24 bytes hold the 19 digits of the largest int64_t.
size_t FormatDecimal(int64_t AValue, char* AOut) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + AValue % 10);
    AValue /= 10;
  } while (AValue > 0);
  for (size_t i = 0; i < n; ++i) AOut[i] = digits[n - 1 - i];
  return n;
}

extern "C" void KeepPartialAndEnd(int ASignal) {
  // Stored before the turn is tried for. If the run holds the turn, GiveTurn finds the signal
  // here.
  gSignal.Pending.store(ASignal);
  int idle = kIdle;
  if (!gSignal.State.compare_exchange_strong(idle, kInHandler)) {
    // The run is moving the record on (it ends the process for this signal as soon as its
    // turn is over, so the record it writes is the one that counts), or another signal's
    // handler has begun and ends it.
    return;
  }
  if (gSignal.Armed) {
    int64_t end = gSignal.Written.load();
    // With From 1000 and Cap 5000, a written end of 6200 is recorded as 5000, while an end of 1000
    // writes no new record.
    if (end > gSignal.Cap) end = gSignal.Cap;
    bool stored = gSignal.HadStored;
    // The data is synced before a record that counts it exists; otherwise a crash could leave a
    // record that promises bytes the disk does not hold.
    if (end > gSignal.From && ::fdatasync(gSignal.Fd) == 0) {
      const int fd = ::open(gSignal.TempName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        char number[24];
        const size_t digits = FormatDecimal(end, number);
        // The record is the prefix, the end in decimal, a newline and the suffix. It replaces the
        // old one when every piece was written and synced; a failure leaves the old record in
        // place.
        const bool whole = WriteWhole(fd, gSignal.Prefix, gSignal.PrefixBytes) && WriteWhole(fd, number, digits) &&
                           WriteWhole(fd, "\n", 1) && WriteWhole(fd, gSignal.Suffix, gSignal.SuffixBytes) &&
                           ::fsync(fd) == 0;
        ::close(fd);
        if (whole && ::rename(gSignal.TempName, gSignal.RecordName) == 0) {
          stored = true;
        } else {
          ::unlink(gSignal.TempName);
        }
      }
    }
    // The notice is shown when a record counting bytes is on the disk, whether this handler wrote
    // it or an earlier step did.
    if (stored && gSignal.NoticeBytes > 0) WriteWhole(STDOUT_FILENO, gSignal.Notice, gSignal.NoticeBytes);
  }
  // End the way the signal would have ended the process without us.
  ::signal(ASignal, SIG_DFL);
  ::raise(ASignal);
}

// Waits for the handler's turn to end; a handler that has begun ends the process.
void TakeTurn() {
  // A failed exchange overwrites idle with the state it found, so idle is reset before each new
  // try. The weak form may also fail for no reason, which just costs another round.
  for (int idle = kIdle; !gSignal.State.compare_exchange_weak(idle, kBusy); idle = kIdle) {
    if (idle == kInHandler) ::pause();
  }
}

// A signal that came during the turn ends the process now, as it would have then.
void GiveTurn() {
  // Idle is stored before Pending is read, and the handler does the two in the opposite order.
  // Whichever way they interleave, either the handler gets the turn or the signal is seen here.
  gSignal.State.store(kIdle);
  if (const int pending = gSignal.Pending.load()) KeepPartialAndEnd(pending);
}

// Repeated calls do nothing; a second pass would save our own handler as the action to restore.
void InstallHandlers() {
  if (gHandlersInstalled) return;
  for (size_t i = 0; i < std::size(kKeepSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = KeepPartialAndEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(kKeepSignals[i], nullptr, &gSavedActions[i]);
    // A signal the process was told to ignore (nohup) stays ignored.
    if (gSavedActions[i].sa_handler != SIG_IGN) ::sigaction(kKeepSignals[i], &action, nullptr);
  }
  gHandlersInstalled = true;
}

void RemoveHandlers() {
  if (!gHandlersInstalled) return;
  for (size_t i = 0; i < std::size(kKeepSignals); ++i) ::sigaction(kKeepSignals[i], &gSavedActions[i], nullptr);
  gHandlersInstalled = false;
}

}  // namespace

bool TPartialFile::TImpl::OpenLocked(const std::string& AName, bool AMake, bool& ACreated) {
  ACreated = false;
  int fd = OpenRetrying(AName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && AMake) {
    // O_EXCL makes the creation exclusive, so of several processes racing here one gets ACreated
    // set.
    fd = OpenRetrying(AName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    ACreated = fd >= 0;
    // Another run made it first: it is that run's, locked or about to be.
    if (fd < 0 && errno == EEXIST) fd = OpenRetrying(AName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0 && errno == ENOENT && !AMake) return false;
  if (fd < 0) throw EFCreateError("Cannot open the partial file \"" + AName + "\". " + SysText(errno));
  struct stat st {};
  // A directory, device or pipe under this name is refused before anything is written to it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EFCreateError("The file \"" + AName + "\" was not made by tovlin; it is left as it is.");
  }
  int rc;
  do {
    // The lock belongs to the open file and goes when its descriptor is closed, also when the
    // process dies, so no stale lock is left behind. LOCK_NB reports a rival at once instead of
    // waiting for it.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      throw EFCreateError("The partial file \"" + AName + "\" is being written by another tovlin for the same target.");
    }
    throw EFCreateError("Cannot lock the partial file \"" + AName + "\". " + SysText(err));
  }
  Handle = fd;
  return true;
}

// Tells two cases apart: nullopt when no file has that name, and an empty string when there is one
// that cannot be opened or is too large. With AMost 4096, a file of 4095 bytes comes back whole
// and one of 4096 comes back empty.
std::optional<std::string> TPartialFile::TImpl::ReadSmall(const std::string& AName, size_t AMost) {
  const int fd = OpenRetrying(AName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::nullopt : std::optional<std::string>(std::string());
  std::string text(AMost, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got < AMost ? got : 0);  // a file as large as the bound is no record
  return text;
}

int64_t TPartialFile::TImpl::FileSize() {
  struct stat st {};
  if (::fstat(static_cast<int>(Handle), &st) != 0) RaiseWrite(errno);
  return static_cast<int64_t>(st.st_size);
}

void TPartialFile::TImpl::Truncate(int64_t ASize) {
  int rc;
  do {
    rc = ::ftruncate(static_cast<int>(Handle), static_cast<off_t>(ASize));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) RaiseWrite(errno);
}

int64_t TPartialFile::TImpl::SeekTo(int64_t APosition) { return FileHandleSeek(Handle, APosition, soBeginning); }

void TPartialFile::TImpl::WriteAll(const void* ABuffer, int64_t ACount) { FileHandleWrite(Handle, ABuffer, ACount); }

// pread leaves the file position alone, so the next WriteAll is not disturbed. The result is
// shorter than ACount when the file ends first.
std::string TPartialFile::TImpl::ReadAt(int64_t AFrom, int64_t ACount) {
  std::string bytes(static_cast<size_t>(ACount), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(static_cast<int>(Handle), bytes.data() + got, bytes.size() - got,
                              static_cast<off_t>(AFrom + static_cast<int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError("Stream read error. " + SysText(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void TPartialFile::TImpl::SyncData() {
  if (::fdatasync(static_cast<int>(Handle)) != 0) RaiseWrite(errno);
}

void TPartialFile::TImpl::Reserve(int64_t ATotal) {
  int err;
#ifdef __linux__
  do {
    // KEEP_SIZE sets blocks aside without changing what FileSize reports.
    err = ::fallocate(static_cast<int>(Handle), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(ATotal)) == 0 ? 0 : errno;
  } while (err == EINTR);
#else
  err = 0;
  (void)ATotal;
#endif
  // Reserving is a help, not a condition: a file system that does not support it is passed over,
  // while lack of space, quota or allowed file size stops the run early.
  if (err == ENOSPC || err == EFBIG || err == EDQUOT) RaiseWrite(err);
}

void TPartialFile::TImpl::WriteRecord(const std::string& AName, const std::string& AText) {
  const std::string temp = AName + ".new";
  const int fd = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) RaiseWrite(errno);
  const bool whole = WriteWhole(fd, AText.data(), AText.size()) && ::fsync(fd) == 0;
  // Kept now, because close and unlink may change errno before it is reported.
  const int err = errno;
  ::close(fd);
  if (!whole || ::rename(temp.c_str(), AName.c_str()) != 0) {
    const int cause = whole ? errno : err;
    ::unlink(temp.c_str());
    RaiseWrite(cause);
  }
  // Once is enough: later renames replace a name already on the disk, so a crash then leaves
  // either the old record or the new one, both complete.
  if (!RecordPlaced) SyncDirectoryOf(AName);
  RecordPlaced = true;
}

void TPartialFile::TImpl::CommitTo(const std::string& AName, const std::string& ATarget) {
  const int fd = static_cast<int>(Handle);
  struct stat st {};
  // The permission bits are set before the rename, so the target does not appear with the wrong
  // ones. A target that is not there yet leaves the file's own bits.
  if (::stat(ATarget.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0) {
    RaiseWrite(errno);
  }
  // Renamed while still open and locked: no other run can take the file in between.
  if (::rename(AName.c_str(), ATarget.c_str()) != 0) RaiseWrite(errno);
  Close();
}

void TPartialFile::TImpl::Remove(const std::string& AName) { ::unlink(AName.c_str()); }

void TPartialFile::TImpl::Close() {
  if (Handle >= 0) ::close(static_cast<int>(Handle));
  Handle = -1;
}

void TPartialFile::TImpl::Arm(const std::string& ARecordName, const std::string& APrefix, int64_t AFrom,
                              const std::string& ASuffix, int64_t ACap, int64_t AWritten, bool AHasStored) {
  TakeTurn();
  // Disarmed first, so that texts too long for the buffers leave the record off rather than half
  // replaced. The download then goes on without a record at a signal.
  gSignal.Armed = 0;
  if (ARecordName.size() <= PATH_MAX && APrefix.size() <= kSignalTextBytes && ASuffix.size() <= kSignalTextBytes) {
    std::memcpy(gSignal.RecordName, ARecordName.c_str(), ARecordName.size() + 1);
    const std::string temp = ARecordName + ".sig";
    std::memcpy(gSignal.TempName, temp.c_str(), temp.size() + 1);
    std::memcpy(gSignal.Prefix, APrefix.data(), APrefix.size());
    gSignal.PrefixBytes = APrefix.size();
    std::memcpy(gSignal.Suffix, ASuffix.data(), ASuffix.size());
    gSignal.SuffixBytes = ASuffix.size();
    gSignal.Fd = static_cast<int>(Handle);
    gSignal.From = AFrom;
    gSignal.Cap = ACap;
    gSignal.HadStored = AHasStored;
    gSignal.Written.store(AWritten);
    gSignal.Armed = 1;
    InstallHandlers();
  }
  GiveTurn();
}

// Takes no turn, so it is cheap enough to call after each write. AEnd must cover bytes already
// written, since the handler records it as it stands.
void TPartialFile::TImpl::NoteWritten(int64_t AEnd) { gSignal.Written.store(AEnd); }

void TPartialFile::TImpl::Disarm() {
  TakeTurn();
  gSignal.Armed = 0;
  // Done while the turn is held; a signal that came meanwhile is still honoured by GiveTurn.
  RemoveHandlers();
  GiveTurn();
}

namespace PartialSystem {

std::string ResolveTarget(const std::string& ATarget) { return ResolveTargetLinks(ATarget); }

bool IsFileOrNone(const std::string& ATarget) {
  struct stat st {};
  // stat follows links, so a dangling link counts as not there yet. Errors other than ENOENT
  // answer false.
  if (::stat(ATarget.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

void SetKeptNotice(const std::string& ABytes) {
  TakeTurn();
  // A notice of 4096 bytes or more is dropped whole rather than shown cut off.
  const size_t n = ABytes.size() < sizeof gSignal.Notice ? ABytes.size() : 0;
  std::memcpy(gSignal.Notice, ABytes.data(), n);
  gSignal.NoticeBytes = n;
  GiveTurn();
}

}  // namespace PartialSystem

}  // namespace brondle
