/*
 * Runs other programs through fork and execv. One path waits for the program and gathers its
 * standard output through a pipe until end of file or a time limit; the other leaves it running
 * and ties it to an object whose destructor kills it. In both, argv is built before the fork and
 * points into the caller's strings. A program that cannot be executed shows up as exit status 127
 * of the child, since execv fails after the fork has succeeded.
 */
#include "app/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace brondle::test {

ChildResult RunChild(const std::string& AProgram, const std::vector<std::string>& AArgs, int ALimitMs,
                     const std::string& AWorkDir) {
  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  // Everything the child needs is prepared before the fork: between fork and exec only
  // async-signal-safe calls are allowed in a threaded process.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(AProgram.c_str()));
  for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The program keeps the write end only as descriptor 1, so the pipe reaches end of file when
    // its standard output is closed.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    if (!AWorkDir.empty() && chdir(AWorkDir.c_str()) != 0) _exit(126);
    execv(AProgram.c_str(), argv.data());
    _exit(127);
  }
  // The parent's own write end has to go too, or read would wait for more output after the child
  // has ended.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
  char buf[65536];
  for (;;) {
    // Recomputed on each pass, so the limit covers the whole run: with 1000 ms and output after
    // 400, the next poll waits at most 600.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::string& AProgram, const std::vector<std::string>& AArgs,
                                     const std::string& AOutputFile) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(AProgram.c_str()));
  for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  // Without a file, output is the same descriptor as devNull, which is why the parent compares the
  // two before closing.
  const int output =
      AOutputFile.empty() ? devNull : open(AOutputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t pid = fork();
  if (pid == 0) {
    if (devNull >= 0) dup2(devNull, 0);
    const int out = output >= 0 ? output : devNull;
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execv(AProgram.c_str(), argv.data());
    _exit(127);
  }
  if (output >= 0 && output != devNull) close(output);
  if (devNull >= 0) close(devNull);
  pid_ = pid;
}

bool BackgroundProcess::Running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  // A successful waitpid reaps the child and frees its pid for reuse; ended_ keeps the destructor
  // from signalling that number later.
  if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) ended_ = true;
  return !ended_;
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ <= 0 || ended_) return;
  kill(static_cast<pid_t>(pid_), SIGKILL);
  int status = 0;
  waitpid(static_cast<pid_t>(pid_), &status, 0);
}

std::string FindOnPath(const std::string& AName) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    // "/a::/b" yields "/a", then an empty entry searched as ".", then "/b".
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + AName;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool UnderWine() { return false; }

std::string TypedArgument(const std::string& AUtf8) { return AUtf8; }

}  // namespace brondle::test
