/*
 * Sends bytes straight to the standard descriptors, flushing the matching stdio stream first, and
 * judges UTF-8 output from the terminal check and the locale variables.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "app/Console.h"

namespace brondle {

const char* const kConsoleLineEnd = "\n";

namespace {

bool WriteAll(int AFd, const char* AData, size_t ACount) {
  while (ACount > 0) {
    const ssize_t n = ::write(AFd, AData, ACount);
    if (n < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // A write may be partial: after 3 of 10 bytes, the loop goes on with the other 7.
    AData += n;
    ACount -= static_cast<size_t>(n);
  }
  return true;
}

const char* EnvValue(const char* AName) {
  const char* v = std::getenv(AName);
  // An empty variable counts as unset, so the next one is asked.
  return (v && *v) ? v : nullptr;
}

}  // namespace

bool ConsoleWrite(std::string_view AText) {
  // Anything the process wrote through stdio must come out first.
  std::fflush(stdout);
  return WriteAll(STDOUT_FILENO, AText.data(), AText.size());
}

bool ConsoleWriteError(std::string_view AText) {
  std::fflush(stderr);
  return WriteAll(STDERR_FILENO, AText.data(), AText.size());
}

bool ConsoleErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

bool ConsoleIsUtf8Terminal() {
  if (!::isatty(STDOUT_FILENO)) return false;
  // The character-type locale, by the POSIX order of precedence.
  const char* name = EnvValue("LC_ALL");
  if (!name) name = EnvValue("LC_CTYPE");
  if (!name) name = EnvValue("LANG");
  // The first non-empty variable decides alone: LC_ALL=C gives false even with LANG=de_DE.UTF-8.
  return name != nullptr && LocaleNameIsUtf8(name);
}

}  // namespace brondle
