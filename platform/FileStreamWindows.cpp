/*
 * Opens, closes and resizes the file behind a TFileStream. The constructor turns the mode bits
 * into CreateFileA arguments and stores the handle in FHandle, which the destructor closes.
 * Resizing works through the file position, so SetSize moves it and then restores it where needed.
 */
#include <windows.h>

#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/SysErrorWindows.h"

namespace brondle {

namespace {

HANDLE H(intptr_t AHandle) { return reinterpret_cast<HANDLE>(AHandle); }

std::string LastErrorText() { return WindowsErrorText(GetLastError()); }

// Win32 flags say what others may do, so each deny mode maps to the access that remains:
// fmShareDenyWrite leaves FILE_SHARE_READ. Without share bits, both are allowed.
DWORD ShareModeOf(uint16_t AMode) {
  switch (AMode & 0x00F0) {
    case fmShareExclusive: return 0;
    case fmShareDenyWrite: return FILE_SHARE_READ;
    case fmShareDenyRead: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

}  // namespace

TFileStream::TFileStream(const std::string& AFileName, uint16_t AMode) {
  HANDLE h;
  // Compared whole, before any masking: the low byte of fmCreate (0xFF00) is zero and would read
  // as fmOpenRead.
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

void TFileStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError("Invalid stream size");
  const int64_t pos = Position();
  // SetEndOfFile cuts or extends the file at the current position, so the position has to move
  // first.
  Seek(ANewSize, soBeginning);
  if (!SetEndOfFile(H(FHandle))) {
    // Taken before the Seek, whose own system call may replace the last error.
    const std::string text = LastErrorText();
    Seek(pos, soBeginning);
    throw EWriteError("Stream write error. " + text);
  }
  // After shrinking from position 100 to size 40, the position stays at 40, the new end.
  if (pos < ANewSize) Seek(pos, soBeginning);
}

}  // namespace brondle
