/*
 * Backs the partial file with Win32 calls and saves its progress record when a console event ends
 * the process. OpenLocked must come first: its share mode is the lock, and the handle it stores
 * serves the methods after it. PutRecord replaces records through a synced temporary file, for
 * both WriteRecord and the console handler. Arm, Disarm, SetKeptNotice and the handler share
 * gConsole under its mutex, while NoteWritten updates the one atomic field without it. The handle
 * given to Arm has to stay open until Disarm.
 */
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "app/PartialFileImpl.h"
#include "app/TargetFile.h"
#include "platform/Errors.h"
#include "platform/FileIo.h"
#include "platform/SysErrorWindows.h"

namespace brondle {

namespace {

// INVALID_HANDLE_VALUE is -1 as a number, so a Handle of -1 means no file here as well.
HANDLE AsHandle(intptr_t AHandle) { return reinterpret_cast<HANDLE>(AHandle); }

[[noreturn]] void RaiseWrite(DWORD AErr) { throw EWriteError("Stream write error. " + WindowsErrorText(AErr)); }

bool WriteWhole(HANDLE AFile, const char* AData, size_t ACount) {
  while (ACount > 0) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so large buffers go out in pieces of at most 1 GiB: 2.5 GiB
    // takes pieces of 1, 1 and 0.5.
    const DWORD ask = ACount > (1u << 30) ? (1u << 30) : static_cast<DWORD>(ACount);
    if (!WriteFile(AFile, AData, ask, &n, nullptr) || n == 0) return false;
    AData += n;
    ACount -= n;
  }
  return true;
}

// The text is flushed under ATemp before the move, so AName holds either the old record or the
// whole new one. On failure the temporary file is deleted and the old record stays.
bool PutRecord(const std::string& AName, const std::string& ATemp, const std::string& AText) {
  HANDLE file = CreateFileA(ATemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool whole = WriteWhole(file, AText.data(), AText.size()) && FlushFileBuffers(file);
  CloseHandle(file);
  if (whole && MoveFileExA(ATemp.c_str(), AName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  DeleteFileA(ATemp.c_str());
  return false;
}

// ---- what Ctrl+C, Ctrl+Break and closing the console record before the process ends -------

// The system runs the handler on a thread of its own, while the run may go on writing: it
// takes the snapshot under the lock, and Disarm waits for a handler that has begun.
struct TConsoleRecord {
  // Guards the fields below except Written. Unlike a signal handler, this handler runs on an
  // ordinary thread, so a mutex and std::string are allowed.
  std::mutex Lock;
  bool Armed = false;
  HANDLE File = INVALID_HANDLE_VALUE;
  std::string RecordName;
  std::string Prefix;
  std::string Suffix;
  // The handler writes a new record when the written end is past From, and counts no further than
  // Cap.
  int64_t From = 0;
  int64_t Cap = 0;
  bool HadStored = false;
  // Atomic so that NoteWritten does not have to wait for the lock on each write.
  std::atomic<int64_t> Written{0};
  std::string Notice;
  bool Installed = false;
};
TConsoleRecord gConsole;

BOOL WINAPI KeepPartialOnConsoleEvent(DWORD AEvent) {
  // FALSE passes an event on to the next handler, in the end the system's own, which ends the
  // process.
  if (AEvent != CTRL_C_EVENT && AEvent != CTRL_BREAK_EVENT && AEvent != CTRL_CLOSE_EVENT) return FALSE;
  // Held to the end, so Disarm cannot return, and the run cannot go on to close the file, while
  // the record is being written.
  std::lock_guard<std::mutex> hold(gConsole.Lock);
  if (!gConsole.Armed) return FALSE;
  gConsole.Armed = false;  // once; the process ends after this
  int64_t end = gConsole.Written.load();
  // With From 1000 and Cap 5000, a written end of 6200 is recorded as 5000, while an end of 1000
  // writes no new record.
  if (end > gConsole.Cap) end = gConsole.Cap;
  bool stored = gConsole.HadStored;
  // The data is flushed before a record that counts it is put in place, so the record does not
  // promise bytes the disk lacks.
  if (end > gConsole.From && FlushFileBuffers(gConsole.File)) {
    // When the new record cannot be written, an older one that counts bytes is still there, so
    // stored keeps its value and the notice is still shown.
    stored = PutRecord(gConsole.RecordName, gConsole.RecordName + ".sig",
                       gConsole.Prefix + std::to_string(end) + "\n" + gConsole.Suffix) ||
             stored;
  }
  if (stored && !gConsole.Notice.empty()) {
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), gConsole.Notice.data(), static_cast<DWORD>(gConsole.Notice.size()), &n,
              nullptr);
  }
  return FALSE;  // the process ends as it would have without us
}

}  // namespace

bool TPartialFile::TImpl::OpenLocked(const std::string& AName, bool AMake, bool& ACreated) {
  ACreated = false;
  // No other process may open it for writing while this one has it: that is the lock.
  HANDLE file = CreateFileA(AName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            AMake ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Read at once, on success too: OPEN_ALWAYS reports ERROR_ALREADY_EXISTS when it opened a file
  // that was there, which is how ACreated is worked out below.
  const DWORD err = GetLastError();
  if (file == INVALID_HANDLE_VALUE) {
    // A missing file is an ordinary answer when none was to be made. With AMake, a missing
    // directory ends in the exception below instead.
    if (!AMake && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)) return false;
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
      throw EFCreateError("The partial file \"" + AName + "\" is being written by another tovlin for the same target.");
    }
    throw EFCreateError("Cannot open the partial file \"" + AName + "\". " + WindowsErrorText(err));
  }
  ACreated = AMake && err != ERROR_ALREADY_EXISTS;
  // Devices and pipes can be opened by name too; they are refused before anything is written.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw EFCreateError("The file \"" + AName + "\" was not made by tovlin; it is left as it is.");
  }
  Handle = reinterpret_cast<intptr_t>(file);
  return true;
}

// Returns nullopt when there is no such file, and an empty string when there is one that cannot be
// opened or is too large. With AMost 4096, 4095 bytes come back whole and 4096 come back empty.
std::optional<std::string> TPartialFile::TImpl::ReadSmall(const std::string& AName, size_t AMost) {
  HANDLE file = CreateFileA(AName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::string text(AMost, '\0');
  size_t got = 0;
  while (got < text.size()) {
    DWORD n = 0;
    if (!ReadFile(file, text.data() + got, static_cast<DWORD>(text.size() - got), &n, nullptr) || n == 0) break;
    got += n;
  }
  CloseHandle(file);
  text.resize(got < AMost ? got : 0);  // a file as large as the bound is no record
  return text;
}

int64_t TPartialFile::TImpl::FileSize() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(Handle), &size)) RaiseWrite(GetLastError());
  return size.QuadPart;
}

void TPartialFile::TImpl::Truncate(int64_t ASize) {
  LARGE_INTEGER at{};
  at.QuadPart = ASize;
  // SetEndOfFile cuts at the file position, so the position has to move first. It stays at ASize
  // afterwards, and the next WriteAll starts there unless SeekTo is called.
  if (!SetFilePointerEx(AsHandle(Handle), at, nullptr, FILE_BEGIN) || !SetEndOfFile(AsHandle(Handle))) {
    RaiseWrite(GetLastError());
  }
}

int64_t TPartialFile::TImpl::SeekTo(int64_t APosition) { return FileHandleSeek(Handle, APosition, soBeginning); }

void TPartialFile::TImpl::WriteAll(const void* ABuffer, int64_t ACount) { FileHandleWrite(Handle, ABuffer, ACount); }

std::string TPartialFile::TImpl::ReadAt(int64_t AFrom, int64_t ACount) {
  // A read moves the file's position: it is put back, so the next write lands where it did.
  const int64_t position = FileHandleSeek(Handle, 0, soCurrent);
  FileHandleSeek(Handle, AFrom, soBeginning);
  std::string bytes(static_cast<size_t>(ACount), '\0');
  const int64_t got = FileHandleRead(Handle, bytes.data(), ACount);
  // Shortened to what was read, since the file may end before ACount bytes.
  bytes.resize(static_cast<size_t>(got));
  FileHandleSeek(Handle, position, soBeginning);
  return bytes;
}

void TPartialFile::TImpl::SyncData() {
  if (!FlushFileBuffers(AsHandle(Handle))) RaiseWrite(GetLastError());
}

// Sets disk space aside ahead of the writes. ATotal must not lie below the current size, because a
// smaller allocation cuts the file. Failures other than a full disk or a too large file are passed
// over, since the download can do without the reservation.
void TPartialFile::TImpl::Reserve(int64_t ATotal) {
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = ATotal;
  if (SetFileInformationByHandle(AsHandle(Handle), FileAllocationInfo, &info, sizeof info)) return;
  const DWORD err = GetLastError();
  if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || err == ERROR_FILE_TOO_LARGE) RaiseWrite(err);
}

void TPartialFile::TImpl::WriteRecord(const std::string& AName, const std::string& AText) {
  if (!PutRecord(AName, AName + ".new", AText)) RaiseWrite(GetLastError());
  RecordPlaced = true;
}

void TPartialFile::TImpl::CommitTo(const std::string& AName, const std::string& ATarget) {
  // A file open without sharing cannot be renamed by name: it is closed first.
  Close();
  // An existing target's attributes are carried over before the move, so the new file appears with
  // them. Failing to set them does not stop the commit.
  const DWORD attributes = GetFileAttributesA(ATarget.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetFileAttributesA(AName.c_str(), attributes);
  }
  // If the move fails, the data is still under AName, but Handle is already -1 and the lock is
  // gone.
  if (!MoveFileExA(AName.c_str(), ATarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    RaiseWrite(GetLastError());
  }
}

void TPartialFile::TImpl::Remove(const std::string& AName) { DeleteFileA(AName.c_str()); }

// Resetting Handle makes a second call harmless, which matters because CommitTo closes the file
// itself.
void TPartialFile::TImpl::Close() {
  if (Handle != -1) CloseHandle(AsHandle(Handle));
  Handle = -1;
}

void TPartialFile::TImpl::Arm(const std::string& ARecordName, const std::string& APrefix, int64_t AFrom,
                              const std::string& ASuffix, int64_t ACap, int64_t AWritten, bool AHasStored) {
  // A handler that is already running finishes before the fields change, so it does not see half
  // of the old record and half of the new.
  std::lock_guard<std::mutex> hold(gConsole.Lock);
  gConsole.File = AsHandle(Handle);
  gConsole.RecordName = ARecordName;
  gConsole.Prefix = APrefix;
  gConsole.Suffix = ASuffix;
  gConsole.From = AFrom;
  gConsole.Cap = ACap;
  gConsole.HadStored = AHasStored;
  gConsole.Written.store(AWritten);
  gConsole.Armed = true;
  // Installed once and kept: adding the handler again would make the system call it twice. A
  // failed installation is tried again at the next Arm.
  if (!gConsole.Installed) gConsole.Installed = SetConsoleCtrlHandler(KeepPartialOnConsoleEvent, TRUE) != 0;
}

// AEnd must cover bytes already written, since the handler flushes the file and records this
// number.
void TPartialFile::TImpl::NoteWritten(int64_t AEnd) { gConsole.Written.store(AEnd); }

void TPartialFile::TImpl::Disarm() {
  std::lock_guard<std::mutex> hold(gConsole.Lock);
  // The handler stays installed, but finds Armed false and passes events on.
  gConsole.Armed = false;
}

namespace PartialSystem {

std::string ResolveTarget(const std::string& ATarget) { return ResolveTargetLinks(ATarget); }

bool IsFileOrNone(const std::string& ATarget) {
  // Asks for no access rights and shares everything, so the probe also works on a file that
  // another process has open.
  HANDLE probe = CreateFileA(ATarget.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // Other failures, such as denied access, answer false: something may be there that is not a
    // plain file.
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  }
  const bool disk = GetFileType(probe) == FILE_TYPE_DISK;
  CloseHandle(probe);
  const DWORD attributes = GetFileAttributesA(ATarget.c_str());
  return disk && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void SetKeptNotice(const std::string& ABytes) {
  std::lock_guard<std::mutex> hold(gConsole.Lock);
  gConsole.Notice = ABytes;
}

}  // namespace PartialSystem

}  // namespace brondle
