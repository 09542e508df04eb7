#include "platform/FileIo.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/Errors.h"
#include "platform/SysErrorWindows.h"

namespace brondle {

namespace {

// ReadFile and WriteFile take 32-bit counts; larger runs loop.
constexpr int64_t kMaxIoChunk = 1 << 30;

HANDLE H(intptr_t AHandle) { return reinterpret_cast<HANDLE>(AHandle); }

std::string LastErrorText() { return WindowsErrorText(GetLastError()); }

DWORD RunLength(int64_t ALeft) { return static_cast<DWORD>(std::min(ALeft, kMaxIoChunk)); }

}  // namespace

int64_t FileHandleRead(intptr_t AHandle, void* ABuffer, int64_t ACount) {
  char* dst = static_cast<char*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    DWORD n = 0;
    if (!ReadFile(H(AHandle), dst + done, RunLength(ACount - done), &n, nullptr)) {
      throw EReadError("Stream read error. " + LastErrorText());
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
    DWORD n = 0;
    if (!WriteFile(H(AHandle), src + done, RunLength(ACount - done), &n, nullptr)) {
      throw EWriteError("Stream write error. " + LastErrorText());
    }
    if (n == 0) throw EWriteError("Stream write error. " + WindowsErrorText(ERROR_DISK_FULL));
    done += n;
  }
}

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
