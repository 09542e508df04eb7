#include "app/Arguments.h"

#include <windows.h>

#include <shellapi.h>

namespace brondle {

namespace {

std::string Utf8Of(const wchar_t* AText) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, AText, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, AText, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating zero
  return out;
}

}  // namespace

std::vector<std::string> ProgramArguments(int AArgc, char** AArgv) {
  std::vector<std::string> args;
  if (AArgc <= 1) return args;
  args.assign(AArgv + 1, AArgv + AArgc);
  // In the system's code page a character it lacks has become "?" already, and one it has
  // is not UTF-8: the URL is taken from the command line as the system keeps it, in UTF-16.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  // Both splits follow the same quoting rules; should they ever disagree, the arguments the
  // runtime gave are kept as they are.
  if (count == AArgc && wide[1][0] != L'@') args[0] = Utf8Of(wide[1]);
  LocalFree(wide);
  return args;
}

}  // namespace brondle
