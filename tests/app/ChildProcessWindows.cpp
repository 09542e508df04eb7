#include "app/ChildProcess.h"

#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool UnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

namespace {

// CreateProcessA, tried a few times: under wine a start now and then fails at once, where the
// same program starts the next moment; that is the emulator's, not the program's, failure.
// One that fails every time is said on standard error with its code.
BOOL StartProcess(std::string& ACommand, BOOL AInherit, const char* AWorkDir, STARTUPINFOA& AStartup,
                  PROCESS_INFORMATION& VInfo) {
  constexpr int kAttempts = 3;
  DWORD error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) Sleep(200);
    if (CreateProcessA(nullptr, ACommand.data(), nullptr, nullptr, AInherit, 0, nullptr, AWorkDir, &AStartup, &VInfo)) {
      return TRUE;
    }
    error = GetLastError();
  }
  std::fprintf(stderr, "could not start %s: error %lu\n", ACommand.c_str(), static_cast<unsigned long>(error));
  return FALSE;
}

// Wine starts a program of the host (an ELF file or a script) when asked to, but hands it
// neither the pipes of STARTUPINFO nor a process handle to wait on or to end: such a program
// is run by the host's bash, which talks to us over a loopback connection instead.
bool IsHostProgram(const std::string& APath) {
  if (!UnderWine()) return false;
  FILE* f = std::fopen(APath.c_str(), "rb");
  if (!f) return false;
  char head[4] = {0};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return (n == 4 && std::memcmp(head, "\177ELF", 4) == 0) || (n >= 2 && head[0] == '#' && head[1] == '!');
}

std::string UnixPath(const std::string& APath) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  static const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return APath;
  const std::wstring wide(APath.begin(), APath.end());
  char* unix = toUnix(wide.c_str());
  if (!unix) return APath;
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// The arguments as a host program must see them: an absolute Windows path ("C:\\x",
// "C:/x") becomes the host's path of the same file; everything else stays as it is.
std::vector<std::string> HostArgs(const std::vector<std::string>& AArgs) {
  std::vector<std::string> out;
  for (const auto& a : AArgs) {
    const bool windowsPath =
        a.size() > 2 && std::isalpha(static_cast<unsigned char>(a[0])) && a[1] == ':' && (a[2] == '\\' || a[2] == '/');
    out.push_back(windowsPath ? UnixPath(a) : a);
  }
  return out;
}

// A loopback listener for the connections of one host program.
class Lifeline {
 public:
  Lifeline() {
    // Started once and left running: the connections handed out outlive their listener.
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 2) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~Lifeline() {
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
  }
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

  int Port() const { return port_; }

  // The next connection of the program, or INVALID_SOCKET when none comes within ALimitMs.
  SOCKET Accept(int ALimitMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener_, &readable);
    timeval limit{ALimitMs / 1000, (ALimitMs % 1000) * 1000};
    if (select(0, &readable, nullptr, nullptr, &limit) != 1) return INVALID_SOCKET;
    return accept(listener_, nullptr, nullptr);
  }

  // Everything the connection carries until the program closes it, within ALimitMs.
  static bool ReadAll(SOCKET AConn, std::string& AOut, int ALimitMs) {
    const DWORD start = GetTickCount();
    char buf[65536];
    for (;;) {
      const int left = ALimitMs - static_cast<int>(GetTickCount() - start);
      if (left <= 0) return false;
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(AConn, &readable);
      timeval limit{left / 1000, (left % 1000) * 1000};
      if (select(0, &readable, nullptr, nullptr, &limit) != 1) continue;
      const int n = recv(AConn, buf, sizeof buf, 0);
      if (n <= 0) return true;
      AOut.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
};

// Starts the host's bash with AScript; $0 is the lifeline's port, $1.. are AArgs.
bool StartHostBash(const char* AScript, int APort, const std::vector<std::string>& AArgs) {
  std::string cmd = "Z:\\bin\\bash -c " + Quote(AScript) + " " + std::to_string(APort);
  for (const auto& a : AArgs) cmd += " " + Quote(a);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!StartProcess(cmd, FALSE, nullptr, si, pi)) return false;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  return true;
}

// Output on the first connection, the exit code on a second one; timeout(1) keeps the
// limit, as nothing on this side can stop the program.
constexpr const char* kRunScript =
    "port=$0; limit=$1; dir=$2; shift 2\n"
    "exec 3<>/dev/tcp/127.0.0.1/$port || exit 1\n"
    "if [ -n \"$dir\" ]; then cd \"$dir\" || exit 1; fi\n"
    "timeout -k 1 \"$limit\" \"$@\" </dev/null >&3\n"
    "code=$?\n"
    "exec 3>&-\n"
    "exec 4<>/dev/tcp/127.0.0.1/$port && printf %d \"$code\" >&4\n";

// The program runs until the lifeline closes (the owner ended, or died); $1 is the file for
// its output.
constexpr const char* kBackgroundScript =
    "port=$0; out=${1:-/dev/null}; shift\n"
    "exec 3<>/dev/tcp/127.0.0.1/$port || exit 1\n"
    "\"$@\" </dev/null >>\"$out\" 2>&1 &\n"
    "pid=$!\n"
    "cat <&3 >/dev/null\n"
    "kill $pid 2>/dev/null\n";

constexpr int kHostStartLimitMs = 20000;
constexpr int kTimeoutExitCode = 124;

ChildResult RunHostProgram(const std::string& AProgram, const std::vector<std::string>& AArgs, int ALimitMs,
                           const std::string& AWorkDir) {
  ChildResult result;
  Lifeline line;
  if (line.Port() == 0) return result;
  std::vector<std::string> args{std::to_string((ALimitMs + 999) / 1000) + "s",
                                AWorkDir.empty() ? std::string() : UnixPath(AWorkDir), UnixPath(AProgram)};
  const auto hostArgs = HostArgs(AArgs);
  args.insert(args.end(), hostArgs.begin(), hostArgs.end());
  if (!StartHostBash(kRunScript, line.Port(), args)) return result;
  const SOCKET out = line.Accept(kHostStartLimitMs);
  if (out == INVALID_SOCKET) return result;
  const bool ended = Lifeline::ReadAll(out, result.out, ALimitMs + kHostStartLimitMs);
  closesocket(out);
  const SOCKET status = ended ? line.Accept(kHostStartLimitMs) : INVALID_SOCKET;
  std::string code;
  if (status != INVALID_SOCKET) {
    Lifeline::ReadAll(status, code, kHostStartLimitMs);
    closesocket(status);
  }
  if (code.empty()) return result;
  result.exitCode = std::atoi(code.c_str());
  if (result.exitCode == kTimeoutExitCode) {
    result.timedOut = true;
    result.exitCode = -1;
  }
  return result;
}

}  // namespace

ChildResult RunChild(const std::string& AProgram, const std::vector<std::string>& AArgs, int ALimitMs,
                     const std::string& AWorkDir) {
  if (IsHostProgram(AProgram)) return RunHostProgram(AProgram, AArgs, ALimitMs, AWorkDir);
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
  const BOOL started = StartProcess(cmd, TRUE, AWorkDir.empty() ? nullptr : AWorkDir.c_str(), si, pi);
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

// Servers are host programs (python3, openssl), which only wine lets a Windows program start.
BackgroundProcess::BackgroundProcess(const std::string& AProgram, const std::vector<std::string>& AArgs,
                                     const std::string& AOutputFile) {
  if (!IsHostProgram(AProgram)) return;
  Lifeline line;
  if (line.Port() == 0) return;
  if (!AOutputFile.empty()) {
    // Made here, so that the host's shell appends to a file this side can read.
    if (FILE* f = std::fopen(AOutputFile.c_str(), "ab")) std::fclose(f);
  }
  std::vector<std::string> args{AOutputFile.empty() ? std::string() : UnixPath(AOutputFile), UnixPath(AProgram)};
  const auto hostArgs = HostArgs(AArgs);
  args.insert(args.end(), hostArgs.begin(), hostArgs.end());
  if (!StartHostBash(kBackgroundScript, line.Port(), args)) return;
  const SOCKET conn = line.Accept(kHostStartLimitMs);
  if (conn == INVALID_SOCKET) return;
  lifeline_ = static_cast<long long>(conn);
  pid_ = 1;
}

bool BackgroundProcess::Running() { return pid_ > 0; }

BackgroundProcess::~BackgroundProcess() {
  if (lifeline_ >= 0) closesocket(static_cast<SOCKET>(lifeline_));
}

std::string FindOnPath(const std::string& AName) {
  std::vector<std::string> dirs;
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const auto semicolon = rest.find(';');
    dirs.push_back(rest.substr(0, semicolon));
    rest = semicolon == std::string::npos ? "" : rest.substr(semicolon + 1);
  }
  if (UnderWine()) {
    for (const char* host : {"Z:\\usr\\local\\bin", "Z:\\usr\\bin", "Z:\\bin"}) dirs.push_back(host);
  }
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    for (const char* ext : {".exe", ""}) {
      const std::string candidate = dir + "\\" + AName + ext;
      const DWORD attrs = GetFileAttributesA(candidate.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
  }
  return "";
}

std::string TypedArgument(const std::string& AUtf8) {
  const int wideLength = MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), static_cast<int>(AUtf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), static_cast<int>(AUtf8.size()), wide.data(), wideLength);
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace brondle::test
