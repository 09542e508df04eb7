#include <windows.h>

#include <cstdio>

#include "app/Console.h"

namespace brondle {

const char* const kConsoleLineEnd = "\r\n";

namespace {

// WriteFile takes a 32-bit count; longer lines go out in runs of this size.
constexpr size_t kMaxWriteRun = 1u << 30;

bool WriteAll(HANDLE AHandle, const char* AData, size_t ACount) {
  while (ACount > 0) {
    DWORD written = 0;
    const DWORD run = static_cast<DWORD>(ACount < kMaxWriteRun ? ACount : kMaxWriteRun);
    if (!WriteFile(AHandle, AData, run, &written, nullptr) || written == 0) return false;
    AData += written;
    ACount -= written;
  }
  return true;
}

bool WriteToStd(DWORD AWhich, std::string_view AText) {
  const HANDLE out = GetStdHandle(AWhich);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return false;
  // WriteFile passes the bytes on as they are, also to a console: the console shows them
  // in its own code page, with no conversion on our side.
  return WriteAll(out, AText.data(), AText.size());
}

// Only a real console has a mode; a pipe or a file is no terminal.
bool IsConsole(DWORD AWhich) {
  const HANDLE handle = GetStdHandle(AWhich);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

}  // namespace

bool ConsoleWrite(std::string_view AText) {
  // Anything the process wrote through stdio must come out first.
  std::fflush(stdout);
  return WriteToStd(STD_OUTPUT_HANDLE, AText);
}

bool ConsoleWriteError(std::string_view AText) {
  std::fflush(stderr);
  return WriteToStd(STD_ERROR_HANDLE, AText);
}

bool ConsoleErrorIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

bool ConsoleIsUtf8Terminal() { return IsConsole(STD_OUTPUT_HANDLE) && GetConsoleOutputCP() == CP_UTF8; }

}  // namespace brondle
