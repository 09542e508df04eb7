#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/Console.h"

namespace brondle {

namespace {

// A Windows console line ends in CR LF.
constexpr const char* kLineEnd = "\r\n";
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

}  // namespace

bool ConsoleWrite(std::string_view AText) {
  // Anything the process wrote through stdio must come out first.
  std::fflush(stdout);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return false;
  // WriteFile passes the bytes on as they are, also to a console: the console shows them
  // in its own code page, with no conversion on our side.
  return WriteAll(out, AText.data(), AText.size());
}

bool ConsoleWriteLine(std::string_view ALine) {
  std::string line;
  line.reserve(ALine.size() + 2);
  line.append(ALine);
  line.append(kLineEnd);
  return ConsoleWrite(line);
}

bool ConsoleIsUtf8Terminal() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Only a real console has a mode; a pipe or a file is no terminal.
  if (out == INVALID_HANDLE_VALUE || out == nullptr || !GetConsoleMode(out, &mode)) return false;
  return GetConsoleOutputCP() == CP_UTF8;
}

}  // namespace brondle
