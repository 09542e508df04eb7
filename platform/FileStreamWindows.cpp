#include <windows.h>

#include <algorithm>

#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/SysErrorWindows.h"

namespace brondle {

namespace {

// ReadFile and WriteFile take 32-bit counts; larger runs loop.
constexpr int64_t kMaxIoChunk = 1 << 30;

HANDLE H(intptr_t AHandle) { return reinterpret_cast<HANDLE>(AHandle); }

std::string LastErrorText() { return WindowsErrorText(GetLastError()); }

DWORD ShareModeOf(uint16_t AMode) {
  switch (AMode & 0x00F0) {
    case fmShareExclusive: return 0;
    case fmShareDenyWrite: return FILE_SHARE_READ;
    case fmShareDenyRead: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

}  // namespace

TFileStream::TFileStream(const std::string& AFileName, uint16_t AMode) : FFileName(AFileName) {
  HANDLE h;
  if (AMode == fmCreate) {
    h = CreateFileA(AFileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      throw EFCreateError("Cannot create file \"" + AFileName + "\". " + LastErrorText());
    }
  } else {
    DWORD access = GENERIC_READ;
    switch (AMode & 0x000F) {
      case fmOpenWrite: access = GENERIC_WRITE; break;
      case fmOpenReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
      default: break;
    }
    // A directory cannot be opened this way (that needs backup semantics), so it fails here
    // like on other systems.
    h = CreateFileA(AFileName.c_str(), access, ShareModeOf(AMode), nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      throw EFOpenError("Cannot open file \"" + AFileName + "\". " + LastErrorText());
    }
  }
  FHandle = reinterpret_cast<intptr_t>(h);
}

TFileStream::~TFileStream() {
  if (H(FHandle) != INVALID_HANDLE_VALUE) CloseHandle(H(FHandle));
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
  char* dst = static_cast<char*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    DWORD n = 0;
    if (!ReadFile(H(FHandle), dst + done, static_cast<DWORD>(std::min(ACount - done, kMaxIoChunk)), &n, nullptr)) {
      throw EReadError("Stream read error. " + LastErrorText());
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
    DWORD n = 0;
    if (!WriteFile(H(FHandle), src + done, static_cast<DWORD>(std::min(ACount - done, kMaxIoChunk)), &n, nullptr)) {
      throw EWriteError("Stream write error. " + LastErrorText());
    }
    if (n == 0) throw EWriteError("Stream write error. Nothing was written.");
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  DWORD method = FILE_BEGIN;
  if (AOrigin == soCurrent) method = FILE_CURRENT;
  if (AOrigin == soEnd) method = FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = AOffset;
  LARGE_INTEGER pos;
  if (!SetFilePointerEx(H(FHandle), distance, &pos, method)) {
    throw EStreamError("Invalid stream position. " + LastErrorText());
  }
  return pos.QuadPart;
}

void TFileStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError("Invalid stream size");
  const int64_t pos = Position();
  Seek(ANewSize, soBeginning);
  if (!SetEndOfFile(H(FHandle))) {
    const std::string text = LastErrorText();
    Seek(pos, soBeginning);
    throw EWriteError("Stream write error. " + text);
  }
  if (pos < ANewSize) Seek(pos, soBeginning);
}

}  // namespace brondle
