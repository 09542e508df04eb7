#pragma once

// Runs a program as a child process with a time limit and collects its standard output.

#include <string>
#include <vector>

namespace brondle::test {

struct ChildResult {
  std::string out;    // everything written to standard output
  int exitCode = -1;  // -1 when it did not end normally (killed at the limit)
  bool timedOut = false;
};

// Starts AProgram with AArgs (the program name is added in front), standard input empty,
// standard error passed through. A child still running after ALimitMs is killed.
ChildResult RunChild(const std::string& AProgram, const std::vector<std::string>& AArgs, int ALimitMs = 20000,
                     const std::string& AWorkDir = std::string());

// A program running beside the test (a server). Its standard output and error go to
// AOutputFile, or nowhere when that is empty. The destructor kills it and waits for its end.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& AProgram, const std::vector<std::string>& AArgs,
                    const std::string& AOutputFile = std::string());
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // False once the program has ended. A host program under wine cannot be watched: it counts
  // as running while it was started.
  bool Running();

 private:
  long pid_ = -1;
  bool ended_ = false;
  // Windows: the loopback connection whose end stops a host program started under wine.
  long long lifeline_ = -1;
};

// The full path of AName found on the PATH, or "" when it is not there. Under wine the
// host's own programs are found too (python3, openssl): RunChild and BackgroundProcess
// start them like any other, and hand them the host's path for every argument that is an
// absolute Windows path.
std::string FindOnPath(const std::string& AName);

// Whether this is a Windows program running under wine (never on other systems).
bool UnderWine();

// AUtf8 as a person typing it would hand it to a child's command line: unchanged where
// programs take UTF-8; on Windows in the system's ANSI code page, the one RunChild's
// command line is read in.
std::string TypedArgument(const std::string& AUtf8);

}  // namespace brondle::test
