#include "app/TargetFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "support/SmallFileSystemPosix.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace brondle;
using namespace brondle::test;

namespace {

mode_t ModeOf(const fs::path& APath) {
  struct stat st {};
  ::stat(APath.c_str(), &st);
  return st.st_mode & 07777;
}

mode_t CurrentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

void Store(TTargetFileStream& AFile, const std::string& ABytes) {
  AFile.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

// Bytes that differ from their neighbours, so a piece stored at the wrong place shows.
std::string Pattern(int64_t ASize) {
  std::string bytes(static_cast<size_t>(ASize), '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

class TargetFile : public ::testing::Test {
 protected:
  ScratchDir scratch_{"target-file-"};
  const fs::path& dir_ = scratch_.Path();
};

}  // namespace

// Both ways of waiting for the rename: the file without a name and the hidden named one.
// A replaced target keeps its permission bits and (where allowed) its owner.
TEST_F(TargetFile, ReplacesOnlyOnCommitAndLeavesNothingBehindOtherwise) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    const fs::path target = dir_ / "doc.bin";
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(existing ? "existing target" : "new target");
      fs::remove(target);
      if (existing) {
        WriteWholeFile(target, "old content");
        ::chmod(target.c_str(), 0604);
        // As root, another user's file must stay theirs.
        if (::geteuid() == 0) {
          ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        }
      }
      // Abandoned: the target is as it was and no file is left.
      {
        TTargetFileStream file(target.string(), unnamed);
        Store(file, "partial");
        EXPECT_EQ(file.Kind(), unnamed ? tfUnnamedTemp : tfNamedTemp);
      }
      EXPECT_EQ(DirectoryEntries(dir_), existing ? std::set<std::string>{"doc.bin"} : std::set<std::string>{});
      EXPECT_EQ(fs::exists(target) ? ReadWholeFile(target) : "", existing ? "old content" : "");

      // Committed: the new bytes replace the old ones, and the old permission bits stay.
      {
        TTargetFileStream file(target.string(), unnamed);
        Store(file, "new bytes");
        // Until the commit the target shows nothing of the new bytes.
        EXPECT_EQ(fs::exists(target) ? ReadWholeFile(target) : "", existing ? "old content" : "");
        file.Commit();
      }
      EXPECT_EQ(DirectoryEntries(dir_), std::set<std::string>{"doc.bin"});
      EXPECT_EQ(ReadWholeFile(target), "new bytes");
      EXPECT_EQ(ModeOf(target), existing ? 0604 : (0666 & ~CurrentUmask()));
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, existing && ::geteuid() == 0 ? 65534u : ::geteuid());
    }
  }
}

TEST_F(TargetFile, ALinkedTargetReplacesTheFileItPointsTo) {
  fs::create_directories(dir_ / "real");
  WriteWholeFile(dir_ / "real" / "doc.txt", "old");
  fs::create_symlink("real/doc.txt", dir_ / "hop");
  fs::create_symlink(dir_ / "hop", dir_ / "link.txt");
  {
    TTargetFileStream file((dir_ / "link.txt").string());
    EXPECT_EQ(file.ResolvedTarget(), (dir_ / "real" / "doc.txt").string());
    Store(file, "new");
    file.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "hop"));
  EXPECT_EQ(ReadWholeFile(dir_ / "real" / "doc.txt"), "new");
  EXPECT_EQ(DirectoryEntries(dir_ / "real"), std::set<std::string>{"doc.txt"});
}

TEST_F(TargetFile, DevicesAndPipesAreWrittenDirectly) {
  {
    TTargetFileStream null("/dev/null");
    EXPECT_EQ(null.Kind(), tfDirect);
    Store(null, "gone");
    EXPECT_EQ(null.Position(), 4);
    // Growing ahead and asking for the position are what a body reader does; moving fails.
    null.SetSize(1000);
    EXPECT_THROW(null.SetPosition(0), EStreamError);
    null.Commit();
  }
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadWholeFile(fifo); });
  {
    TTargetFileStream file(fifo.string());
    EXPECT_EQ(file.Kind(), tfDirect);
    Store(file, "through the pipe");
    file.Commit();
  }
  reader.join();
  EXPECT_EQ(received, "through the pipe");
}

TEST_F(TargetFile, TargetsThatCannotBeMadeFail) {
  EXPECT_THROW(TTargetFileStream((dir_ / "missing" / "x").string()), EFCreateError);
  EXPECT_THROW(TTargetFileStream(dir_.string()), EFCreateError);
  fs::create_symlink("loop2", dir_ / "loop1");
  fs::create_symlink("loop1", dir_ / "loop2");
  EXPECT_THROW(TTargetFileStream((dir_ / "loop1").string()), EFCreateError);
}

// Directory permissions do not bind root: as root, the checks run in a child that has
// given up its privileges.
TEST_F(TargetFile, AnUnwritableDirectoryWithAWritableTargetCopiesAtTheEnd) {
  const fs::path target = dir_ / "doc.bin";
  WriteWholeFile(target, "old content, longer than the new");
  ::chmod(target.c_str(), 0666);
  ::chmod(dir_.c_str(), 0555);
  const bool root = ::geteuid() == 0;
  const pid_t pid = root ? ::fork() : 0;
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    {
      TTargetFileStream file(target.string());
      EXPECT_EQ(file.Kind(), tfSystemTemp);
      Store(file, "new");
      EXPECT_EQ(ReadWholeFile(target), "old content, longer than the new");
      file.Commit();
    }
    EXPECT_EQ(ReadWholeFile(target), "new");
    EXPECT_EQ(DirectoryEntries(dir_), std::set<std::string>{"doc.bin"});
    // Without a writable target there is nowhere to go.
    EXPECT_THROW(TTargetFileStream((dir_ / "new.bin").string()), EFCreateError);
    if (root) ::_exit(HasFailure() ? 1 : 0);
    return;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged child failed";
  EXPECT_EQ(ReadWholeFile(target), "new");
}

// A named temporary file is removed when an interrupt ends the process, and the process
// still ends by that signal.
TEST_F(TargetFile, AnInterruptRemovesTheNamedTemporaryFile) {
  const fs::path target = dir_ / "doc.bin";
  WriteWholeFile(target, "old content");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      TTargetFileStream file(target.string(), false);
      Store(file, "partial");
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(DirectoryEntries(dir_).size(), 2u);  // the target and the temporary file
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_EQ(DirectoryEntries(dir_), std::set<std::string>{"doc.bin"});
    EXPECT_EQ(ReadWholeFile(target), "old content");
  }
}

// Writes are gathered into blocks: pieces of every size around a block, and moves of the
// position and cuts between them, still leave exactly the bytes written, in order.
TEST_F(TargetFile, WritesOfAnySizeLandInOrder) {
  constexpr int64_t B = IdTargetWriteBlock;
  struct Case {
    const char* name;
    std::vector<int64_t> pieces;
  };
  const Case cases[] = {
      {"single bytes across a block", std::vector<int64_t>(static_cast<size_t>(B + 3), 1)},
      {"one short of a block, then two", {B - 1, 2, 5}},
      {"a block exactly, then one", {B, 1}},
      {"a little, then several blocks at once, then a little", {5, 3 * B + 7, 1}},
      {"chunks of 32 KiB", std::vector<int64_t>(20, 32 * 1024)},
  };
  const fs::path target = dir_ / "doc.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = Pattern(std::accumulate(c.pieces.begin(), c.pieces.end(), int64_t{0}));
    {
      TTargetFileStream file(target.string());
      int64_t at = 0;
      for (const int64_t n : c.pieces) {
        file.WriteBuffer(want.data() + at, n);
        at += n;
      }
      EXPECT_EQ(file.Position(), at);
      EXPECT_EQ(file.Size(), at);
      file.Commit();
    }
    const std::string got = ReadWholeFile(target);
    EXPECT_TRUE(got == want) << got.size() << " bytes instead of " << want.size();
  }
  // Gathered bytes reach the file before the position moves or the file is cut.
  {
    TTargetFileStream file(target.string(), false);
    Store(file, "0123456789abcdefghij");
    file.SetPosition(4);
    Store(file, "XY");
    file.SetSize(15);
    file.SetPosition(file.Size());
    Store(file, "!");
    file.Commit();
  }
  EXPECT_EQ(ReadWholeFile(target), "0123XY6789abcde!");
}

// Runs handed over together land in order whether they are gathered into the block or go
// out in one gathered write behind the bytes gathered before them.
TEST_F(TargetFile, RunsLandInOrderWhetherGatheredOrWrittenStraight) {
  constexpr int64_t S = IdTargetStraightRuns;
  using Call = std::vector<int64_t>;  // the run sizes of one WriteRuns
  struct Case {
    const char* name;
    std::vector<Call> calls;
  };
  const Call hundredRuns = [] {
    Call runs(100, 1024);
    runs[0] = runs[50] = runs[99] = 0;  // empty runs among them
    return runs;
  }();
  const Case cases[] = {
      {"small runs are gathered", {{1, 2, 3}, {10, 20}}},
      {"one short of straight, then straight", {{S - 1}, {S}}},
      {"a receipt's worth behind gathered bytes", {{100, 5}, Call(8, 32 * 1024), {7}}},
      {"straight runs past a block", {{60000}, {IdTargetWriteBlock / 2, IdTargetWriteBlock / 2, 3}}},
      {"more runs than one call takes", {hundredRuns, {1}}},
  };
  const fs::path target = dir_ / "doc.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t total = 0;
    for (const Call& call : c.calls) total = std::accumulate(call.begin(), call.end(), total);
    const std::string want = Pattern(total);
    {
      TTargetFileStream file(target.string());
      int64_t at = 0;
      for (const Call& call : c.calls) {
        std::vector<TByteRun> runs;
        for (const int64_t n : call) {
          runs.push_back({want.data() + at, n});
          at += n;
        }
        file.WriteRuns(runs.data(), runs.size());
        EXPECT_EQ(file.Position(), at);
      }
      EXPECT_EQ(file.Size(), total);
      file.Commit();
    }
    const std::string got = ReadWholeFile(target);
    EXPECT_TRUE(got == want) << got.size() << " bytes instead of " << want.size();
  }
}

namespace {
void NoteSignal(int) {}
}  // namespace

// A pipe's reader that falls behind and a signal cut a gathered write short in the middle of
// a run: the rest of that run and the runs behind it still follow, in order.
TEST_F(TargetFile, AGatheredWriteCutShortGoesOnWhereItStopped) {
  struct sigaction note {
  }, before{};
  note.sa_handler = NoteSignal;  // no SA_RESTART: the write returns what it has written
  ASSERT_EQ(::sigaction(SIGUSR1, &note, &before), 0);
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Three runs of 50 KiB: a pipe of 64 KiB fills inside the second.
  const std::string want = Pattern(3 * 50 * 1024);
  const pthread_t writer = ::pthread_self();
  std::string received;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    // Once the pipe is full the writer waits in its write: interrupt it there.
    int queued = 0;
    for (int i = 0; i < 500 && (::ioctl(fd, FIONREAD, &queued) != 0 || queued < ::fcntl(fd, F_GETPIPE_SZ)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::pthread_kill(writer, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char block[4096];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) received.append(block, static_cast<size_t>(n));
    ::close(fd);
  });
  {
    TTargetFileStream file(fifo.string());
    const TByteRun runs[] = {{want.data(), 51200}, {want.data() + 51200, 51200}, {want.data() + 102400, 51200}};
    file.WriteRuns(runs, 3);
    file.Commit();
  }
  reader.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_TRUE(received == want) << received.size() << " bytes instead of " << want.size();
}

// Room for a whole document is set aside before its bytes arrive: one that cannot fit fails
// at once, and what is reserved but never written is given back by Commit.
TEST_F(TargetFile, ReservingRoomFailsAtOnceWhenTheDiskIsTooSmall) {
  constexpr int64_t MiB = 1 << 20;
  SmallFileSystem disk(dir_ / "small", 8 * MiB);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const fs::path target = disk.Path() / "doc.bin";
  WriteWholeFile(target, "old content");
  {
    TTargetFileStream file(target.string());
    EXPECT_THROW(file.Reserve(16 * MiB), EWriteError);
  }
  EXPECT_EQ(ReadWholeFile(target), "old content");
  EXPECT_EQ(DirectoryEntries(disk.Path()), std::set<std::string>{"doc.bin"});

  const int64_t freeBefore = disk.FreeBytes();
  // A page or two of slack for the file's own bookkeeping.
  constexpr int64_t kSlack = 64 * 1024;
  {
    TTargetFileStream file(target.string());
    EXPECT_TRUE(file.Reserve(6 * MiB));
    EXPECT_LE(disk.FreeBytes(), freeBefore - 6 * MiB + kSlack);
    // The reserved room is the file's own: the rest of the disk is too small for another one.
    EXPECT_THROW(TTargetFileStream((disk.Path() / "other.bin").string()).Reserve(4 * MiB), EWriteError);
    Store(file, Pattern(MiB));
    file.Commit();
  }
  EXPECT_EQ(ReadWholeFile(target), Pattern(MiB));
  EXPECT_GE(disk.FreeBytes(), freeBefore - MiB - kSlack);
  EXPECT_EQ(DirectoryEntries(disk.Path()), std::set<std::string>{"doc.bin"});

  // Nothing to set aside on a device.
  TTargetFileStream null("/dev/null");
  EXPECT_FALSE(null.Reserve(1000 * MiB));
}
