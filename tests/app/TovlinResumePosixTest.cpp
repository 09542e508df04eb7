// The built tovlin program ended by a signal in the middle of a body, then started again
// with the same command: the partial file and its record outlive the first process, the
// record never counts a byte the file does not hold, and the second run asks for the rest.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ChildProcess.h"
#include "support/LineEnd.h"
#include "support/NginxServer.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

std::string Pattern(size_t ASize) {
  std::string out(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) out[i] = static_cast<char>((i * 31 + i / 4093) % 251);
  return out;
}

const std::string kDoc = Pattern(3 << 20);
constexpr size_t kFirstPiece = 1200 * 1024;  // more than one step of the record
constexpr size_t kSecondPiece = 200 * 1024;
const std::string kKept = "Abgebrochener Download bleibt erhalten: ";

std::string Head(size_t ALength) {
  return "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(ALength) + "\r\n\r\n";
}

// The end of the one stored range the record names; none while it names none.
std::optional<size_t> StoredEnd(const fs::path& ARecord) {
  const std::string record = ReadWholeFile(ARecord);
  const size_t at = record.find("\nstored 0 ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoul(record.substr(at + 10, record.find('\n', at + 10) - at - 10));
}

// A tovlin started in ADir for AURL into "doc.bin", standard output into a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  Child(const fs::path& ADir, const std::string& AURL) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      if (::chdir(ADir.c_str()) != 0) ::_exit(126);
      ::execl(TOVLIN_EXE, TOVLIN_EXE, AURL.c_str(), "doc.bin", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    out = fds[0];
  }
  // Ends it with ASignal; answers what it wrote.
  std::string End(int ASignal) {
    ::kill(pid, ASignal);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ASignal);
    std::string said;
    char block[512];
    for (ssize_t n; (n = ::read(out, block, sizeof block)) > 0;) said.append(block, static_cast<size_t>(n));
    ::close(out);
    return said;
  }
};

// Waits (bounded) until AReady holds.
template <class APred>
bool WaitFor(APred AReady) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!AReady()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

TEST(TovlinResumeAfterASignal, TheNextRunAsksForTheRestOfWhatTheRecordCounts) {
  for (const int sig : {SIGTERM, SIGKILL, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    ScratchDir scratch("tovlin-resume-signal-");
    const fs::path target = scratch.Path() / "doc.bin";
    const fs::path partial = target.string() + ".tovlin-partial";
    const fs::path record = target.string() + ".tovlin-record";
    ScriptedServer server;
    // The first piece makes a step of the record; after the pause the second comes in small
    // pieces that make no step of their own, so only a signal that records what was written
    // counts them.
    server.AddConnection(ConnScript()
                             .AwaitHead()
                             .Send(Head(kDoc.size()) + kDoc.substr(0, kFirstPiece))
                             .Pause(1000)
                             .SendInPieces(kDoc.substr(kFirstPiece, kSecondPiece), 16 * 1024, 10)
                             .KeepOpen());
    const std::string url = server.BaseUrl() + "/doc";
    Child child(scratch.Path(), url);
    ASSERT_GT(child.pid, 0);
    const size_t written = kFirstPiece + kSecondPiece;
    ASSERT_TRUE(WaitFor([&] { return StoredEnd(record) && fs::exists(partial) && fs::file_size(partial) == written; }))
        << ReadWholeFile(record);
    const std::string said = child.End(sig);

    const size_t stored = StoredEnd(record).value_or(0);
    EXPECT_GE(stored, size_t{1} << 20);
    EXPECT_LE(stored, fs::file_size(partial));
    EXPECT_TRUE(ReadWholeFile(partial).substr(0, stored) == kDoc.substr(0, stored));
    EXPECT_FALSE(fs::exists(target));
    if (sig == SIGKILL) {
      EXPECT_EQ(said.find(kKept), std::string::npos);
    } else {
      // A signal that can be caught records every byte written and says so.
      EXPECT_EQ(stored, written);
      EXPECT_NE(said.find(kKept + partial.string() + " (derselbe Befehl setzt ihn fort)" + kEol), std::string::npos)
          << said;
    }

    const size_t from = stored - 8192;
    const std::string rest = kDoc.substr(from);
    server.AddConnection(ConnScript()
                             .AwaitHead()
                             .Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                                   "-" + std::to_string(kDoc.size() - 1) + "/" + std::to_string(kDoc.size()) +
                                   "\r\nContent-Length: " + std::to_string(rest.size()) + "\r\n\r\n" + rest)
                             .Close());
    const ChildResult second = RunChild(TOVLIN_EXE, {url, "doc.bin"}, 20000, scratch.Path().string());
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
}

// A second tovlin for the same target while the first writes its partial file fails at once
// and asks nothing; the first goes on undisturbed.
TEST(TovlinResumeAfterASignal, TwoRunsForOneTargetDoNotBothWriteIt) {
  ScratchDir scratch("tovlin-resume-two-");
  const fs::path partial = scratch.Path() / "doc.bin.tovlin-partial";
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send(Head(kDoc.size()) + kDoc.substr(0, kFirstPiece)).KeepOpen());
  server.AddConnection(ConnScript().AwaitHead().Send(Head(kDoc.size()) + kDoc).Close());
  const std::string url = server.BaseUrl() + "/doc";
  Child first(scratch.Path(), url);
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(partial) && fs::file_size(partial) == kFirstPiece; }));
  const ChildResult second = RunChild(TOVLIN_EXE, {url, "doc.bin"}, 20000, scratch.Path().string());
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.out.find("Fehler beim Download." + kEol), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find(kKept), std::string::npos) << second.out;
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_TRUE(ReadWholeFile(partial) == kDoc.substr(0, kFirstPiece));
  first.End(SIGTERM);
  EXPECT_EQ(StoredEnd(scratch.Path() / "doc.bin.tovlin-record"), kFirstPiece);
}

// Against nginx, which no one here wrote: a download ended by SIGTERM is resumed by the next
// run when the document stayed, and fetched whole again when it was replaced by another of
// the same length in between; never the two joined.
TEST(TovlinResumeNginx, AReplacedDocumentIsFetchedAgainAndNeverJoined) {
  const std::string program = FindNginx();
  ASSERT_FALSE(program.empty()) << "nginx is not installed (scripts/install-deps)";
  const std::string first = Pattern(3 << 20);
  std::string second = first;
  for (char& c : second) c = static_cast<char>(c ^ 0x5A);
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "unchanged");
    ScratchDir served("tovlin-nginx-served-");
    const fs::path document = served.Path() / "doc.bin";
    WriteWholeFile(document, first);
    fs::last_write_time(document, fs::file_time_type::clock::now() - std::chrono::hours(1));
    NginxServer nginx(program,
                      "    limit_rate 2m;\n    access_log " + (served.Path() / "access.log").string() +
                          ";\n    location /r/ { alias " + served.Path().string() + "/; }\n",
                      {});
    ASSERT_NE(nginx.Port(), 0) << nginx.Output();
    const std::string url = nginx.Url("/r/doc.bin");
    ScratchDir scratch("tovlin-resume-nginx-");
    const fs::path partial = scratch.Path() / "doc.bin.tovlin-partial";
    Child child(scratch.Path(), url);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(partial) && fs::file_size(partial) >= (size_t{1} << 20); }));
    child.End(SIGTERM);
    ASSERT_TRUE(fs::exists(scratch.Path() / "doc.bin.tovlin-record"));
    if (replace) {
      WriteWholeFile(document, second);
      fs::last_write_time(document, fs::file_time_type::clock::now());
    }
    const ChildResult again = RunChild(TOVLIN_EXE, {url, "doc.bin"}, 20000, scratch.Path().string());
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_NE(again.out.find("Speichern: "), std::string::npos) << again.out;
    EXPECT_TRUE(ReadWholeFile(scratch.Path() / "doc.bin") == (replace ? second : first));
    EXPECT_EQ(DirectoryEntries(scratch.Path()), std::set<std::string>{"doc.bin"});
    // The second run's request: a part of the same document, or the new one whole.
    const std::string log = ReadWholeFile(served.Path() / "access.log");
    const size_t last = log.rfind("GET /r/doc.bin");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_NE(log.find(replace ? "\" 200 " : "\" 206 ", last), std::string::npos) << log;
  }
}

#endif  // TOVLIN_EXE
