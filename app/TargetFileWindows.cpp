/*
 * Implements the system side of TTargetFileStream with Win32 handles: the bytes go into a hidden
 * temporary file beside the target, which Commit renames over it. Open settles the route once, in
 * the constructor, and leaves it in Kind; Commit branches on that. A successful Commit and the
 * destructor both run Abandon, which closes what is still open and removes a temporary file that
 * was not renamed. After that File is invalid, so writes throw and FileReserve answers false.
 */
#include <windows.h>

#include <random>
#include <string>

#include "app/TargetFile.h"
#include "platform/Errors.h"
#include "platform/FileIo.h"
#include "platform/SysErrorWindows.h"

namespace brondle {

namespace {

// Attempts at a name no other file has taken.
constexpr int kNameAttempts = 100;
constexpr DWORD kCopyBlock = 256 * 1024;
constexpr const char* kTempPrefix = ".tovlin-";

[[noreturn]] void RaiseCreate(const std::string& AName, DWORD AErr) {
  throw EFCreateError("Cannot create file \"" + AName + "\". " + WindowsErrorText(AErr));
}

[[noreturn]] void RaiseWrite(DWORD AErr) { throw EWriteError("Stream write error. " + WindowsErrorText(AErr)); }

std::string DirectoryOf(const std::string& APath) {
  const size_t sep = APath.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  // "C:\x" lives in "C:\", not in "C:".
  return APath.substr(0, sep == 2 && APath[1] == ':' ? sep + 1 : sep);
}

std::string JoinPath(const std::string& ADir, const std::string& AName) {
  const char last = ADir.empty() ? '\\' : ADir.back();
  return last == '\\' || last == '/' ? ADir + AName : ADir + "\\" + AName;
}

std::string RandomSuffix() {
  static std::mt19937_64 rng(std::random_device{}() ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32));
  char text[17];
  const unsigned long long v = rng();
  // Sixteen hex digits, highest four bits first: i = 15 shifts by 60 and fills text[0], so 0x1F
  // becomes fourteen zeros and "1f".
  for (int i = 15; i >= 0; --i) text[15 - i] = "0123456789abcdef"[(v >> (i * 4)) & 0xF];
  text[16] = '\0';
  return text;
}

void CloseQuietly(HANDLE& AHandle) {
  if (AHandle != INVALID_HANDLE_VALUE) CloseHandle(AHandle);
  AHandle = INVALID_HANDLE_VALUE;
}

// Marks the open file for removal when its last handle closes, or takes the mark back. AHandle
// needs DELETE access, which MakeTemp asks for.
bool SetDeleteOnClose(HANDLE AHandle, bool ADelete) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = ADelete ? TRUE : FALSE;
  return SetFileInformationByHandle(AHandle, FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

struct TTargetFileStream::TImpl {
  std::string Target;
  TTargetFileKind Kind = tfDirect;
  HANDLE File = INVALID_HANDLE_VALUE;
  HANDLE TargetFile = INVALID_HANDLE_VALUE;  // tfSystemTemp: the target, opened from the start
  std::string TempName;                      // tfNamedTemp: the file renamed over the target
  DWORD TargetAttributes = FILE_ATTRIBUTE_NORMAL;
  bool DeletePending = false;  // the system removes the temporary file when it is closed

  // Answers 0 or the error of the last attempt.
  DWORD MakeTemp(const std::string& ADir) {
    // Starting with a "name taken" error lets the first round run. An error of another kind ends
    // the loop, since a new name would not help.
    DWORD err = ERROR_FILE_EXISTS;
    for (int i = 0; i < kNameAttempts && (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS); ++i) {
      const std::string name = JoinPath(ADir, kTempPrefix + RandomSuffix() + ".tmp");
      // CREATE_NEW refuses a name that exists, so no other file is opened or overwritten by
      // chance.
      File = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
      if (File != INVALID_HANDLE_VALUE) {
        TempName = name;
        // Until the rename, a process that dies takes its temporary file with it.
        DeletePending = SetDeleteOnClose(File, true);
        return 0;
      }
      err = GetLastError();
    }
    return err;
  }

  void Open(const std::string& ATarget) {
    Target = ATarget;
    // A device (NUL, CON) or a pipe has nothing to replace: it is written as it stands.
    HANDLE probe = CreateFileA(Target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE && GetFileType(probe) != FILE_TYPE_DISK) {
      File = probe;
      Kind = tfDirect;
      return;
    }
    // The probe does not share delete access, so leaving it open would make the rename over the
    // target fail.
    CloseQuietly(probe);
    const DWORD attributes = GetFileAttributesA(Target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) RaiseCreate(ATarget, ERROR_ACCESS_DENIED);
    if (exists) TargetAttributes = attributes;
    const DWORD err = MakeTemp(DirectoryOf(Target));
    if (err == 0) {
      Kind = tfNamedTemp;
      return;
    }
    if (!exists) RaiseCreate(ATarget, err);
    // Opened before any document bytes arrive, so a target that cannot be written fails in the
    // constructor and not after the transfer.
    TargetFile = CreateFileA(Target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (TargetFile == INVALID_HANDLE_VALUE) RaiseCreate(ATarget, GetLastError());
    char temp[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    const DWORD tempErr = n == 0 || n > MAX_PATH ? GetLastError() : MakeTemp(std::string(temp, n));
    if (tempErr != 0) {
      // The exception leaves the constructor, so the destructor will not run and Abandon is not
      // called: the handle has to be closed here.
      CloseQuietly(TargetFile);
      RaiseCreate(ATarget, tempErr);
    }
    Kind = tfSystemTemp;
  }

  // Handles go first: with DeletePending the close of File removes the temporary file, and without
  // it the file is deleted by name afterwards. Handles end up invalid and TempName empty, so a
  // second call, as from the destructor after Commit, does nothing.
  void Abandon() {
    CloseQuietly(File);
    CloseQuietly(TargetFile);
    if (!TempName.empty() && !DeletePending) DeleteFileA(TempName.c_str());
    TempName.clear();
  }

  void CopyIntoTarget() {
    LARGE_INTEGER zero{};
    // Nothing has been written through TargetFile yet, so its position is still 0 and SetEndOfFile
    // empties it. From here on a failure leaves the target incomplete.
    if (!SetFilePointerEx(File, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(TargetFile)) RaiseWrite(GetLastError());
    std::string block(kCopyBlock, '\0');
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(File, block.data(), kCopyBlock, &n, nullptr)) RaiseWrite(GetLastError());
      if (n == 0) break;
      DWORD w = 0;
      if (!WriteFile(TargetFile, block.data(), n, &w, nullptr)) RaiseWrite(GetLastError());
      if (w != n) RaiseWrite(ERROR_DISK_FULL);
    }
    if (!CloseHandle(TargetFile)) {
      TargetFile = INVALID_HANDLE_VALUE;
      RaiseWrite(GetLastError());
    }
    TargetFile = INVALID_HANDLE_VALUE;
  }

  void Commit() {
    switch (Kind) {
      case tfDirect: break;
      case tfSystemTemp: CopyIntoTarget(); break;
      case tfUnnamedTemp:
      case tfNamedTemp:
        // The mark must go before the handle closes, or the close would remove the finished file.
        // With DeletePending cleared, Abandon deletes the file by name if a later step throws.
        if (DeletePending && !SetDeleteOnClose(File, false)) RaiseWrite(GetLastError());
        DeletePending = false;
        if (!CloseHandle(File)) {
          File = INVALID_HANDLE_VALUE;
          RaiseWrite(GetLastError());
        }
        File = INVALID_HANDLE_VALUE;
        // The replaced target's attributes carry over (a new one gets the usual ones).
        SetFileAttributesA(TempName.c_str(), TargetAttributes);
        // Both names are in one directory, so this is a rename and not a copy. On failure TempName
        // stays set, and Abandon still removes the file.
        if (!MoveFileExA(TempName.c_str(), Target.c_str(), MOVEFILE_REPLACE_EXISTING)) RaiseWrite(GetLastError());
        TempName.clear();
        break;
    }
    Abandon();
  }
};

// The second argument has no effect here: Open makes only named files, so Kind is never
// tfUnnamedTemp.
TTargetFileStream::TTargetFileStream(const std::string& ATarget, bool /*AAllowUnnamed*/)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Open(ATarget);
}

TTargetFileStream::~TTargetFileStream() { FImpl->Abandon(); }

int64_t TTargetFileStream::Read(void*, int64_t) { return 0; }

void TTargetFileStream::FileWrite(const void* ABuffer, int64_t ACount) {
  if (FImpl->File == INVALID_HANDLE_VALUE) throw EWriteError("Stream write error. The file is closed.");
  FileHandleWrite(reinterpret_cast<intptr_t>(FImpl->File), ABuffer, ACount);
}

void TTargetFileStream::FileWriteRuns(const TByteRun* ARuns, size_t ACount) {
  if (FImpl->File == INVALID_HANDLE_VALUE) throw EWriteError("Stream write error. The file is closed.");
  FileHandleWriteRuns(reinterpret_cast<intptr_t>(FImpl->File), ARuns, ACount);
}

void TTargetFileStream::FileWriteAt(int64_t AOffset, const void* ABuffer, int64_t ACount) {
  if (FImpl->File == INVALID_HANDLE_VALUE) throw EWriteError("Stream write error. The file is closed.");
  FileHandleWriteAt(reinterpret_cast<intptr_t>(FImpl->File), AOffset, ABuffer, ACount);
}

int64_t TTargetFileStream::FileSeek(int64_t AOffset, TSeekOrigin AOrigin) {
  return FileHandleSeek(reinterpret_cast<intptr_t>(FImpl->File), AOffset, AOrigin);
}

void TTargetFileStream::FileTruncate(int64_t ANewSize) {
  // SetEndOfFile cuts at the current position, so the position moves first and stays at ANewSize.
  FileSeek(ANewSize, soBeginning);
  if (!SetEndOfFile(FImpl->File)) RaiseWrite(GetLastError());
}

bool TTargetFileStream::FileReserve(int64_t ATotal) {
  if (FImpl->File == INVALID_HANDLE_VALUE) return false;
  // The allocation, not the end of the file: the file's size stays that of the bytes written.
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = ATotal;
  if (SetFileInformationByHandle(FImpl->File, FileAllocationInfo, &info, sizeof info)) return true;
  const DWORD err = GetLastError();
  // No room is a failure; a file system that cannot reserve is written as before.
  if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || err == ERROR_FILE_TOO_LARGE) RaiseWrite(err);
  return false;
}

void TTargetFileStream::FileCommit() { FImpl->Commit(); }

TTargetFileKind TTargetFileStream::Kind() const { return FImpl->Kind; }

const std::string& TTargetFileStream::ResolvedTarget() const { return FImpl->Target; }

std::string ResolveTargetLinks(const std::string& ATarget) { return ATarget; }

// SIGXFSZ is a POSIX signal; here a refused write comes back as an error without any setup.
void ReportFileSizeLimitAsWriteError() {}

}  // namespace brondle
