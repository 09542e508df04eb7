// The built tovlin program replaces its target only with a complete body: whatever ends a
// download early (the server, a full disk, a signal) leaves an existing target byte for byte
// as it was and no temporary file beside it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ChildProcess.h"
#include "support/ChunkedBody.h"
#include "support/LineEnd.h"
#include "support/ScriptedServer.h"
#include "support/SmallFileSystemPosix.h"
#include "support/TestFiles.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

const std::string kBanner = "brondleHTTP 1.00 - (c) 2026 die brondleHTTP-Entwickler" + kEol + kEol;
const std::string kFailed = "Fehler beim Download." + kEol;
const std::string kOld = "old content of the target\n";
// Enough that the body is being stored when the download breaks off.
const std::string kBody(1 << 20, 'b');

std::string LengthHead(size_t ALength) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ALength) + "\r\n\r\n";
}

// True when the process holds a file open in ADir: the temporary file of its download.
bool HoldsFileIn(pid_t APid, const fs::path& ADir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(APid) + "/fd", ec)) {
    const std::string link = fs::read_symlink(e.path(), ec).string();
    if (!ec && link.rfind(ADir.string() + "/", 0) == 0) return true;
  }
  return false;
}

// A FIFO read whole on a thread of its own. A download that fails before it opens the pipe
// would leave the reader waiting for a writer until the suite's limit; Finish, called once
// the download has ended, stands in as that writer (opens the pipe and closes it) until the
// reader has seen the end, so every wait here is bounded by the download's own.
class PipeReader {
 public:
  explicit PipeReader(fs::path AFifo)
      : fifo_(std::move(AFifo)), thread_([this] {
          text_ = ReadWholeFile(fifo_);
          done_ = true;
        }) {}
  ~PipeReader() {
    if (thread_.joinable()) Finish();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  std::string Finish() {
    // The reader may not have reached its open yet: the stand-in keeps trying.
    for (int i = 0; i < 1000 && !done_; ++i) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread_.join();
    return text_;
  }

 private:
  fs::path fifo_;
  std::string text_;
  std::atomic<bool> done_{false};
  std::thread thread_;  // last: it starts once the rest is there
};

// Whether files without a name can be made in ADir (then a killed download leaves nothing).
bool UnnamedFilesWorkIn(const fs::path& ADir) {
#ifdef O_TMPFILE
  const int fd = ::open(ADir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#else
  return false;
#endif
}

class TovlinReplace : public ::testing::Test {
 protected:
  ScratchDir scratch_{"tovlin-replace-"};
  ChildResult Run(const std::vector<std::string>& AArgs) { return RunChild(TOVLIN_EXE, AArgs, 20000, dir_.string()); }
  std::string Lines(const ScriptedServer& AServer, const std::string& ATarget, bool ASaved, bool AFailed) {
    return kBanner + "Download:  " + AServer.BaseUrl() + "/doc" + kEol +
           (ASaved ? "Speichern: " + ATarget + kEol : "") + (AFailed ? kFailed : "");
  }
  const fs::path& dir_ = scratch_.Path();
};

}  // namespace

TEST_F(TovlinReplace, ABrokenOffDownloadLeavesTheTargetAsItWas) {
  struct Case {
    const char* name;
    std::string response;
  };
  const Case cases[] = {
      {"length cut short", LengthHead(2 * kBody.size()) + kBody},
      // Room for all 64 MiB is reserved ahead; none of it may stay behind.
      {"a length that lies by 63 MiB", LengthHead(64u << 20) + kBody},
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n" + kBody},
      {"404 with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"},
  };
  const fs::path target = dir_ / "keep.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(target, kOld);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(c.response).Close());
    const ChildResult r = Run({server.BaseUrl() + "/doc", "keep.bin"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Lines(server, target.string(), false, true));
    EXPECT_EQ(ReadWholeFile(target), kOld);
    EXPECT_EQ(DirectoryEntries(dir_), std::set<std::string>{"keep.bin"});
  }
}

// A file size limit stands in for a full disk: the file opens, and storing fails midway,
// whether the body comes in single writes (a length) or in gathered ones (chunks).
TEST_F(TovlinReplace, AFullDiskGivesAllThreeLinesAndKeepsTheTarget) {
  const struct {
    const char* name;
    std::string response;
  } cases[] = {
      {"length", LengthHead(kBody.size()) + kBody},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + ChunkedFrames(kBody, {32 * 1024})},
  };
  const fs::path target = dir_ / "keep.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(target, kOld);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(c.response).Close());
    // 64 blocks are 32 or 64 KiB, depending on the shell: far below the body either way.
    const ChildResult r = RunChild(
        "/bin/sh", {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", TOVLIN_EXE, server.BaseUrl() + "/doc", "keep.bin"},
        20000, dir_.string());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Lines(server, target.string(), true, true));
    EXPECT_EQ(ReadWholeFile(target), kOld);
    EXPECT_EQ(DirectoryEntries(dir_), std::set<std::string>{"keep.bin"});
  }
}

// With a length, room for the whole body is reserved before it is received: a body larger
// than the free space fails at once. The server, which sends only the first MiB and then
// waits, sees the connection closed without being asked for the rest.
TEST_F(TovlinReplace, ABodyLargerThanTheFreeSpaceFailsBeforeItArrives) {
  SmallFileSystem disk(dir_ / "small", 16 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const fs::path target = disk.Path() / "keep.bin";
  WriteWholeFile(target, kOld);
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send(LengthHead(64u << 20) + kBody).KeepOpen());
  const ChildResult r = RunChild(TOVLIN_EXE, {server.BaseUrl() + "/doc", "keep.bin"}, 20000, disk.Path().string());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Lines(server, target.string(), true, true));
  EXPECT_TRUE(server.WaitForPeerClose(0));
  EXPECT_EQ(ReadWholeFile(target), kOld);
  EXPECT_EQ(DirectoryEntries(disk.Path()), std::set<std::string>{"keep.bin"});
}

TEST_F(TovlinReplace, AReplacedTargetKeepsItsPermissionsAndItsLinks) {
  fs::create_directories(dir_ / "real");
  WriteWholeFile(dir_ / "real" / "doc.bin", kOld);
  ASSERT_EQ(::chmod((dir_ / "real" / "doc.bin").c_str(), 0640), 0);
  fs::create_symlink("real/doc.bin", dir_ / "link.bin");
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send(LengthHead(kBody.size()) + kBody).Close());
  const ChildResult r = Run({server.BaseUrl() + "/doc", "link.bin"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Lines(server, (dir_ / "link.bin").string(), true, false));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.bin"));
  EXPECT_EQ(ReadWholeFile(dir_ / "real" / "doc.bin"), kBody);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "real" / "doc.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(DirectoryEntries(dir_ / "real"), std::set<std::string>{"doc.bin"});
}

TEST_F(TovlinReplace, DevicesAndPipesTakeTheBodyAsItArrives) {
  {
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(LengthHead(kBody.size()) + kBody).Close());
    const ChildResult r = Run({server.BaseUrl() + "/doc", "/dev/null"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Lines(server, "/dev/null", true, false));
  }
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PipeReader reader(fifo);
  ScriptedServer server;
  server.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "100000\r\n" +
                                 kBody + "\r\n0\r\n\r\n")
                           .Close());
  const ChildResult r = Run({server.BaseUrl() + "/doc", "pipe"});
  const std::string received = reader.Finish();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Lines(server, fifo.string(), true, false));
  EXPECT_EQ(received, kBody);
}

// A target that names a pipe through links (/dev/stdout to /proc/self/fd/1 to "pipe:[N]",
// which is no path) is what it leads to: the pipe, written as the body arrives. Standard
// output is the collecting pipe here, so it holds exactly the body under /q, and the body
// between the console lines without it.
TEST_F(TovlinReplace, StandardOutputAndDescriptorPathsThatArePipesTakeTheBody) {
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + kBody + "\r\n0\r\n\r\n";
  const std::string bash = FindOnPath("bash");
  const struct {
    const char* target;
    bool quiet;
    bool throughShell;  // the target is a process substitution: bash runs tovlin URL >(cat)
  } cases[] = {
      {"/dev/stdout", true, false},  {"/dev/fd/1", true, false}, {"/proc/self/fd/1", true, false},
      {"/dev/stdout", false, false}, {">(cat)", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    if (c.throughShell && bash.empty()) continue;
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(chunked).Close());
    const std::string url = server.BaseUrl() + "/doc";
    const ChildResult r =
        c.throughShell
            ? RunChild(bash, {"-c", "'" + std::string(TOVLIN_EXE) + "' " + url + " >(cat) /q"}, 20000, dir_.string())
            : Run({url, c.target, c.quiet ? "/q" : "/x"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    if (c.quiet) {
      EXPECT_EQ(r.out.size(), kBody.size());
      EXPECT_TRUE(r.out == kBody) << "the body is not what standard output holds";
    } else {
      EXPECT_TRUE(r.out == kBanner + "Download:  " + url + kEol + kBody + "Speichern: " + c.target + kEol)
          << r.out.substr(0, 200);
    }
    // Nothing was tried beside the pipe's links, and nothing is left behind.
    EXPECT_EQ(DirectoryEntries(dir_), std::set<std::string>{});
  }

  // A FIFO behind a symbolic link is written through the link, not replaced.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir_ / "to-fifo");
  PipeReader reader(fifo);
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send(chunked).Close());
  const ChildResult r = Run({server.BaseUrl() + "/doc", "to-fifo", "/q"});
  const std::string received = reader.Finish();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(received == kBody);
  EXPECT_TRUE(fs::is_symlink(dir_ / "to-fifo"));
  EXPECT_EQ(DirectoryEntries(dir_), (std::set<std::string>{"fifo", "to-fifo"}));
}

// A pipe keeps what it was given: /w may append the rest of the document to it, but bytes
// it has passed on cannot be taken back for a fresh start.
TEST_F(TovlinReplace, APipeIsResumedButNeverStartedOver) {
  const std::string half = kBody.substr(0, kBody.size() / 2);
  const std::string rest = kBody.substr(half.size());
  struct Case {
    const char* name;
    std::string validator;
    bool resumed;
  };
  const Case cases[] = {{"with a validator", "ETag: \"e\"\r\n", true}, {"without one", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path fifo = dir_ / "pipe";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PipeReader reader(fifo);
    ScriptedServer server;
    server.AddConnection(ConnScript()
                             .AwaitHead()
                             .Send("HTTP/1.1 200 OK\r\n" + c.validator +
                                   "Content-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + half)
                             .Close());
    server.AddConnection(ConnScript()
                             .AwaitHead()
                             .Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                   std::to_string(half.size()) + "-" + std::to_string(kBody.size() - 1) + "/" +
                                   std::to_string(kBody.size()) + "\r\nContent-Length: " + std::to_string(rest.size()) +
                                   "\r\n\r\n" + rest)
                             .Close());
    const ChildResult r = Run({server.BaseUrl() + "/doc", "pipe", "/w"});
    const std::string received = reader.Finish();
    EXPECT_EQ(r.exitCode, 0);
    const std::string retry =
        "Neuer Versuch 1 von 5 in 1 s: Connection closed before the whole body was received." + kEol;
    EXPECT_EQ(r.out, c.resumed ? kBanner + "Download:  " + server.BaseUrl() + "/doc" + kEol + retry +
                                     "Speichern: " + fifo.string() + kEol
                               : Lines(server, fifo.string(), false, true));
    EXPECT_TRUE(received == (c.resumed ? kBody : half)) << received.size() << " bytes";
    EXPECT_EQ(server.ConnectionCount(), c.resumed ? 2u : 1u);
  }
}

// A download ended by a signal while its body arrives: SIGINT removes every trace, SIGKILL
// cannot be caught but leaves nothing either where the file never had a name.
TEST_F(TovlinReplace, ASignalMidDownloadLeavesTheTargetAsItWas) {
  const fs::path target = dir_ / "keep.bin";
  for (const int sig : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(sig);
    WriteWholeFile(target, kOld);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(LengthHead(2 * kBody.size()) + kBody).KeepOpen());
    const std::string url = server.BaseUrl() + "/doc";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::execl(TOVLIN_EXE, TOVLIN_EXE, url.c_str(), "keep.bin", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!HoldsFileIn(pid, dir_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(HoldsFileIn(pid, dir_));
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_EQ(ReadWholeFile(target), kOld);
    if (sig != SIGKILL || UnnamedFilesWorkIn(dir_)) {
      EXPECT_EQ(DirectoryEntries(dir_), std::set<std::string>{"keep.bin"});
    }
  }
}

// Ctrl+C while /w waits for its next attempt: the run ends as at any other moment; the target
// stays as it was and the bytes the first attempt stored stay in the partial file, recorded,
// for the next run.
TEST_F(TovlinReplace, CtrlCDuringARetryWaitKeepsThePartialFileAndLeavesTheTarget) {
  const fs::path target = dir_ / "keep.bin";
  WriteWholeFile(target, kOld);
  ScriptedServer server;
  server.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: " +
                                 std::to_string(2 * kBody.size()) + "\r\n\r\n" + kBody)
                           .Close());
  server.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 60\r\nContent-Length: 0\r\n\r\n")
                           .Close());
  const std::string url = server.BaseUrl() + "/doc";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    ::execl(TOVLIN_EXE, TOVLIN_EXE, url.c_str(), "keep.bin", "/w", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // Read what it says until the second retry line, which begins the long wait (the first
  // attempt stored a MiB: it did not count).
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (said.find("Neuer Versuch 1 von 5 in 60 s") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char block[512];
    const ssize_t n = ::read(out[0], block, sizeof block);
    if (n <= 0) break;
    said.append(block, static_cast<size_t>(n));
  }
  EXPECT_NE(said.find("Neuer Versuch 1 von 5 in 1 s: Connection closed before the whole body was received." + kEol +
                      "Neuer Versuch 1 von 5 in 60 s: HTTP/1.1 503 Service Unavailable" + kEol),
            std::string::npos)
      << said;
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  char block[512];
  for (ssize_t n; (n = ::read(out[0], block, sizeof block)) > 0;) said.append(block, static_cast<size_t>(n));
  ::close(out[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  const std::string partial = (dir_ / "keep.bin.tovlin-partial").string();
  const std::string kept =
      "Abgebrochener Download bleibt erhalten: " + partial + " (derselbe Befehl setzt ihn fort)" + kEol;
  EXPECT_TRUE(said.size() >= kept.size() && said.compare(said.size() - kept.size(), kept.size(), kept) == 0) << said;
  EXPECT_EQ(ReadWholeFile(target), kOld);
  EXPECT_EQ(DirectoryEntries(dir_),
            (std::set<std::string>{"keep.bin", "keep.bin.tovlin-partial", "keep.bin.tovlin-record"}));
  EXPECT_TRUE(ReadWholeFile(partial) == kBody);
  EXPECT_NE(ReadWholeFile(dir_ / "keep.bin.tovlin-record").find("\nstored 0 " + std::to_string(kBody.size()) + "\n"),
            std::string::npos);
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

#endif  // TOVLIN_EXE
