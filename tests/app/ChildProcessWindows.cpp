#include "app/ChildProcess.h"

#include <windows.h>

namespace brondle::test {

namespace {

// Quotes one argument the way the C runtime splits a command line.
std::string Quote(const std::string& AArg) {
  if (!AArg.empty() && AArg.find_first_of(" \t\"") == std::string::npos) return AArg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : AArg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

ChildResult RunChild(const std::string& AProgram, const std::vector<std::string>& AArgs, int ALimitMs,
                     const std::string& AWorkDir) {
  ChildResult result;
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return result;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::string cmd = Quote(AProgram);
  for (const auto& a : AArgs) cmd += " " + Quote(a);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      AWorkDir.empty() ? nullptr : AWorkDir.c_str(), &si, &pi);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return result;
  }
  const DWORD start = GetTickCount();
  char buf[65536];
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr)) break;  // child closed its end
    if (avail > 0) {
      DWORD n = 0;
      if (!ReadFile(readEnd, buf, sizeof buf, &n, nullptr) || n == 0) break;
      result.out.append(buf, n);
      continue;
    }
    if (GetTickCount() - start > static_cast<DWORD>(ALimitMs)) {
      result.timedOut = true;
      TerminateProcess(pi.hProcess, 1);
      break;
    }
    Sleep(5);
  }
  WaitForSingleObject(pi.hProcess, 5000);
  DWORD code = 0;
  if (!result.timedOut && GetExitCodeProcess(pi.hProcess, &code)) result.exitCode = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(readEnd);
  return result;
}

// The end-to-end tests that start servers run on the native build only.
BackgroundProcess::BackgroundProcess(const std::string&, const std::vector<std::string>&) {}
BackgroundProcess::~BackgroundProcess() = default;
std::string FindOnPath(const std::string&) { return ""; }

}  // namespace brondle::test
