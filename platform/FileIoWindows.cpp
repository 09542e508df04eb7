/*
 * Wraps Win32 file calls for handles carried as intptr_t, which are cast back to HANDLE at each
 * use. A transfer function issues at most one ReadFile or WriteFile and returns the bytes moved,
 * so finishing a longer run is up to the caller. A failed system call becomes a stream exception
 * that carries the system's error text.
 */
#include "platform/FileIo.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/Errors.h"
#include "platform/SysErrorWindows.h"

namespace brondle {

namespace {

HANDLE H(intptr_t AHandle) { return reinterpret_cast<HANDLE>(AHandle); }

std::string LastErrorText() { return WindowsErrorText(GetLastError()); }

}  // namespace

int64_t FileHandleReadOnce(intptr_t AHandle, void* ABuffer, int64_t ACount) {
  DWORD n = 0;
  // At the end of a file ReadFile succeeds with n at 0, so the end is reported as 0 and not as an
  // exception.
  if (!ReadFile(H(AHandle), ABuffer, static_cast<DWORD>(ACount), &n, nullptr)) {
    throw EReadError("Stream read error. " + LastErrorText());
  }
  return n;
}

int64_t FileHandleWriteOnce(intptr_t AHandle, const void* ABuffer, int64_t ACount) {
  DWORD n = 0;
  if (!WriteFile(H(AHandle), ABuffer, static_cast<DWORD>(ACount), &n, nullptr)) {
    throw EWriteError("Stream write error. " + LastErrorText());
  }
  return n;
}

// The offset goes with the call; the handle's position moves too, but no positional
// writer reads it.
int64_t FileHandleWriteAtOnce(intptr_t AHandle, int64_t AOffset, const void* ABuffer, int64_t ACount) {
  OVERLAPPED at{};
  // The 64-bit offset travels as two halves: 0x140000000 (5 GiB) gives Offset 0x40000000 and
  // OffsetHigh 1.
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(AOffset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(AOffset) >> 32);
  DWORD n = 0;
  if (!WriteFile(H(AHandle), ABuffer, static_cast<DWORD>(ACount), &n, &at)) {
    throw EWriteError("Stream write error. " + LastErrorText());
  }
  return n;
}

// Buffered files have no gathered write here: one run per call.
int64_t FileHandleWriteRunsOnce(intptr_t AHandle, const TByteRun* ARuns, size_t ACount) {
  if (ACount == 0) return 0;
  // Capped at 1 GiB so that the count fits a DWORD; a 3 GiB run is written in part.
  return FileHandleWriteOnce(AHandle, ARuns[0].Data, std::min<int64_t>(ARuns[0].Count, 1 << 30));
}

// Names its error code itself, so the text doesn't depend on what GetLastError holds.
void RaiseDiskFull() { throw EWriteError("Stream write error. " + WindowsErrorText(ERROR_DISK_FULL)); }

int64_t FileHandleSeek(intptr_t AHandle, int64_t AOffset, TSeekOrigin AOrigin) {
  DWORD method = FILE_BEGIN;
  if (AOrigin == soCurrent) method = FILE_CURRENT;
  if (AOrigin == soEnd) method = FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = AOffset;
  LARGE_INTEGER pos;
  if (!SetFilePointerEx(H(AHandle), distance, &pos, method)) {
    throw EStreamError("Invalid stream position. " + LastErrorText());
  }
  return pos.QuadPart;
}

}  // namespace brondle
