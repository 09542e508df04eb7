// The built tovlin.exe ended by Ctrl+C on the console it shares with this test, in the middle
// of a body, then started again with the same command: the partial file and its record outlive
// the first process, the record counts every byte written, and the second run asks for the
// rest. A console event needs a console: ctest runs the tests with pipes and none, so this
// runs where the process has one (scripts/test-windows runs it once more on a terminal).

#include <gtest/gtest.h>

#include <winsock2.h>  // the server header needs it, and it must come before windows.h
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/ChildProcess.h"
#include "support/LineEnd.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

const std::string kDoc = PatternBytes(3 << 20, 36);
constexpr size_t kFirstPiece = 1200 * 1024;  // more than one step of the record
constexpr size_t kSecondPiece = 200 * 1024;
const std::string kKept = "Abgebrochener Download bleibt erhalten: ";

// The record as it stands, read while tovlin may replace it: a reader that does not share
// deletion would make tovlin's rename over the record fail.
std::string ReadRecord(const fs::path& ARecord) {
  HANDLE file = CreateFileW(ARecord.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char block[4096];
  DWORD n = 0;
  while (text.size() < 65536 && ReadFile(file, block, sizeof block, &n, nullptr) && n > 0) text.append(block, n);
  CloseHandle(file);
  return text;
}

// The end of the one stored range the record names; none while it names none.
std::optional<size_t> StoredEnd(const fs::path& ARecord) {
  const std::string record = ReadRecord(ARecord);
  const size_t at = record.find("\nstored 0 ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoul(record.substr(at + 10, record.find('\n', at + 10) - at - 10));
}

// Waits (bounded) until AReady holds.
template <class APred>
bool WaitFor(APred AReady, int ASeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
  while (!AReady()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The Ctrl+C this test sends reaches every process on the console, this one too: while it
// is armed, the event is taken here instead of ending the test.
std::atomic<int> gEventsSeen{0};
BOOL WINAPI SwallowCtrlC(DWORD AEvent) {
  if (AEvent != CTRL_C_EVENT) return FALSE;
  ++gEventsSeen;
  return TRUE;
}

// A tovlin.exe started in ADir for AURL into "doc.bin" on this process's console (same
// process group, so a console event reaches it); its standard output is read into Said.
class ConsoleChild {
 public:
  ConsoleChild(const fs::path& ADir, const std::string& AURL) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd_, &writeEnd, &sa, 0)) return;
    SetHandleInformation(readEnd_, HANDLE_FLAG_INHERIT, 0);
    std::string cmd = std::string("\"") + TOVLIN_EXE + "\" \"" + AURL + "\" doc.bin";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    // The progress line goes nowhere: drawn on wine's console it stalled a run now and then,
    // and the console is needed only for the event.
    nul_ = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    si.hStdError = nul_;
    PROCESS_INFORMATION pi{};
    const std::string dir = ADir.string();
    const BOOL started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi);
    CloseHandle(writeEnd);
    if (!started) return;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    reader_ = std::thread([this] {
      char block[4096];
      DWORD n = 0;
      while (ReadFile(readEnd_, block, sizeof block, &n, nullptr) && n > 0) said_.append(block, n);
    });
  }
  ~ConsoleChild() {
    if (process_) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 5000);
      CloseHandle(process_);
    }
    if (reader_.joinable()) reader_.join();
    if (readEnd_) CloseHandle(readEnd_);
    if (nul_ != INVALID_HANDLE_VALUE) CloseHandle(nul_);
  }
  ConsoleChild(const ConsoleChild&) = delete;
  ConsoleChild& operator=(const ConsoleChild&) = delete;

  bool Started() const { return process_ != nullptr; }

  // Waits (bounded) for the end; answers the exit code, or nothing when it did not end.
  std::optional<DWORD> Wait(int AMs) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(AMs)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    reader_.join();  // the pipe ends with the process
    return code;
  }
  const std::string& Said() const { return said_; }

 private:
  HANDLE process_ = nullptr;
  HANDLE readEnd_ = nullptr;
  HANDLE nul_ = INVALID_HANDLE_VALUE;
  std::thread reader_;
  std::string said_;
};

}  // namespace

TEST(TovlinResumeOnAConsoleEvent, CtrlCKeepsEveryByteWrittenAndTheNextRunAsksForTheRest) {
  DWORD onConsole[4];
  if (GetConsoleProcessList(onConsole, 4) == 0) {
    GTEST_SKIP() << "this process has no console, so no console event can be sent (under wine: run it on a "
                    "terminal, as scripts/test-windows does)";
  }
  ScratchDir scratch("tovlin-resume-console-");
  const fs::path target = scratch.Path() / "doc.bin";
  const fs::path partial = target.string() + ".tovlin-partial";
  const fs::path record = target.string() + ".tovlin-record";
  ScriptedServer server;
  // The first piece makes a step of the record; the second comes in small pieces that make no
  // step of their own, so only a handler that records what was written counts them.
  server.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(kDoc.size()) +
                                 "\r\n\r\n" + kDoc.substr(0, kFirstPiece))
                           .Pause(1000)
                           .SendInPieces(kDoc.substr(kFirstPiece, kSecondPiece), 16 * 1024, 10)
                           .KeepOpen());
  const std::string url = server.BaseUrl() + "/doc";
  const size_t written = kFirstPiece + kSecondPiece;
  {
    ConsoleChild child(scratch.Path(), url);
    ASSERT_TRUE(child.Started());
    const bool reached =
        WaitFor([&] { return StoredEnd(record) && fs::exists(partial) && fs::file_size(partial) == written; }, 30);
    if (!reached) {
      const std::optional<DWORD> ended = child.Wait(0);
      FAIL() << ReadRecord(record) << (fs::exists(partial) ? fs::file_size(partial) : 0)
             << " bytes in the partial file; tovlin "
             << (ended ? "ended with " + std::to_string(*ended) + ": " + child.Said() : "still runs");
    }

    gEventsSeen = 0;
    ASSERT_TRUE(SetConsoleCtrlHandler(SwallowCtrlC, TRUE));
    const BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    const DWORD sendError = GetLastError();
    const std::optional<DWORD> code = sent ? child.Wait(20000) : std::nullopt;
    // This process's own copy of the event may come later than the child's end.
    WaitFor([] { return gEventsSeen > 0; }, 5);
    SetConsoleCtrlHandler(SwallowCtrlC, FALSE);
    ASSERT_TRUE(sent) << "GenerateConsoleCtrlEvent failed: " << sendError;
    // The server keeps the connection open and silent: only the event can have ended the run
    // (with which exit code differs between Windows and wine), and not through a failure.
    ASSERT_TRUE(code.has_value()) << "tovlin did not end on Ctrl+C";
    EXPECT_EQ(child.Said().find("Fehler beim Download"), std::string::npos) << child.Said();
    EXPECT_NE(child.Said().find(kKept + partial.string() + " (derselbe Befehl setzt ihn fort)" + kEol),
              std::string::npos)
        << child.Said();
  }

  const size_t stored = StoredEnd(record).value_or(0);
  EXPECT_EQ(stored, written);
  EXPECT_EQ(fs::file_size(partial), written);
  EXPECT_TRUE(ReadWholeFile(partial) == kDoc.substr(0, written));
  EXPECT_FALSE(fs::exists(target));

  const size_t from = stored - 8192;
  const std::string rest = kDoc.substr(from);
  server.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                 std::to_string(kDoc.size() - 1) + "/" + std::to_string(kDoc.size()) +
                                 "\r\nContent-Length: " + std::to_string(rest.size()) + "\r\n\r\n" + rest)
                           .Close());
  const ChildResult second = RunChild(TOVLIN_EXE, {url, "doc.bin"}, 30000, scratch.Path().string());
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.out.find("Speichern: " + target.string() + kEol), std::string::npos) << second.out;
  ASSERT_EQ(server.ConnectionCount(), 2u);
  ASSERT_TRUE(server.WaitForHead(1));
  const std::string request = server.Received(1);
  EXPECT_NE(request.find("\r\nRange: bytes=" + std::to_string(from) + "-\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nIf-Range: \"v1\"\r\n"), std::string::npos) << request;
  EXPECT_TRUE(ReadWholeFile(target) == kDoc);
  EXPECT_EQ(DirectoryEntries(scratch.Path()), std::set<std::string>{"doc.bin"});
}

#endif  // TOVLIN_EXE
