/*
 * Checks the memory, string and file streams through the operations they share: reading, writing,
 * seeking, resizing and copying. Data and position go together, since each read or write moves the
 * position that the next call starts from. Read may return fewer bytes than asked for, while
 * ReadBuffer throws when it cannot fill the request. The file tests also cover open modes and
 * failures that come from the system.
 */
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "platform/Errors.h"

using namespace brondle;

namespace {

// Takes what lies between the current position and the end, so a caller that has just written must
// set the position back first or it gets an empty string.
std::string ReadAll(TStream& s) {
  std::string out(static_cast<size_t>(s.Size() - s.Position()), '\0');
  s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

// The random number keeps test runs that share the temp directory from using each other's files.
std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("brondle_") + std::to_string(std::random_device{}()) + "_" + name))
      .string();
}

}  // namespace

TEST(MemoryStream, SeekOriginsAndReadsAtTheEnd) {
  TMemoryStream s;
  s.WriteBuffer("hello world", 11);
  EXPECT_EQ(s.Position(), 11);
  // The position is 11 here: 11 - 5 gives 6, then one step back from there gives 5.
  EXPECT_EQ(s.Seek(-5, soEnd), 6);
  EXPECT_EQ(s.Seek(-1, soCurrent), 5);
  EXPECT_EQ(s.Seek(2, soBeginning), 2);
  char buf[32] = {};
  EXPECT_EQ(s.Read(buf, 100), 9);  // a long read stops at the end
  EXPECT_EQ(std::string(buf, 9), "llo world");
  EXPECT_EQ(s.Read(buf, 10), 0);
  EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
  EXPECT_THROW(s.Seek(-1, soBeginning), EStreamError);
  EXPECT_EQ(s.Position(), 11);  // a refused seek leaves the position alone
}

TEST(MemoryStream, OverwritesInsideAndExtendsPastTheEnd) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  s.SetPosition(4);
  s.WriteBuffer("XYZ", 3);  // two bytes overwrite, one extends
  s.SetPosition(9);         // past the end: the gap becomes zero bytes
  s.WriteBuffer("!", 1);
  // "abcd" and "XYZ" fill indexes 0 to 6, the gap is 7 and 8, and "!" lands at 9, ten bytes in
  // all. The length is spelled out because the literal contains zero bytes. Releasing the string
  // also empties the stream.
  EXPECT_EQ(s.ReleaseDataString(), std::string("abcdXYZ\0\0!", 10));
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, SetSizeIsExactAndPullsThePositionBack) {
  TMemoryStream s;
  s.WriteBuffer("0123456789", 10);
  s.SetSize(4);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(s.Position(), 4);
  s.SetPosition(1);
  s.SetSize(6);  // growing keeps the position and zero-fills
  EXPECT_EQ(s.Position(), 1);
  EXPECT_EQ(std::string(s.Memory(), 6), std::string("0123\0\0", 6));
  EXPECT_THROW(s.SetSize(-1), EStreamError);
}

TEST(MemoryStream, ZeroBytesAndLargeRunsSurviveARoundTrip) {
  std::string big(3 * 1000 * 1000 + 7, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 65536-byte blocks written
  // below, so a block stored in the wrong place would not match. The last block is shorter than
  // the others.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  TMemoryStream s;
  for (size_t off = 0; off < big.size(); off += 65536) {
    s.WriteBuffer(big.data() + off, static_cast<int64_t>(std::min<size_t>(65536, big.size() - off)));
  }
  s.SetPosition(0);
  EXPECT_EQ(ReadAll(s), big);
}

TEST(StringStream, StartsAtZeroAndKeepsItsTextInDataString) {
  TStringStream s(std::string("ab\0cd", 5));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Size(), 5);
  s.Seek(0, soEnd);
  s.WriteBuffer("ef", 2);
  EXPECT_EQ(s.DataString(), std::string("ab\0cdef", 7));
}

TEST(StreamCopy, CountZeroCopiesTheWholeSourceFromItsStart) {
  TStringStream src("payload");
  src.SetPosition(3);
  TMemoryStream dst;
  // A count of 0 rewinds the source first, so the position of 3 is ignored and 7 bytes arrive. Any
  // other count starts from the current position, as the next call shows.
  EXPECT_EQ(dst.CopyFrom(src, 0), 7);
  EXPECT_EQ(std::string(dst.Memory(), 7), "payload");
  src.SetPosition(5);
  EXPECT_THROW(dst.CopyFrom(src, 3), EReadError);  // only two bytes left
}

TEST(FileStream, CreateWriteReopenSeekAndTruncate) {
  const std::string path = TempPath("fs.bin");
  {
    // Each block closes its file before the next one opens the same path, so the later opens see
    // what was really stored.
    TFileStream f(path, fmCreate);
    f.WriteBuffer("hello\0world", 11);
    EXPECT_EQ(f.Size(), 11);
    f.SetSize(5);
    EXPECT_EQ(f.Position(), 5);
  }
  {
    TFileStream f(path, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(f.Size(), 5);
    EXPECT_EQ(f.Seek(-2, soEnd), 3);
    EXPECT_EQ(ReadAll(f), "lo");
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);  // opened for reading only
  }
  {
    TFileStream f(path, fmCreate);  // an existing file is truncated
    EXPECT_EQ(f.Size(), 0);
  }
  std::remove(path.c_str());
  // The file was removed just above. Opening for reading must not create it, and reports another
  // exception class than a failed create.
  EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(TempPath("no/such/dir/f"), fmCreate), EFCreateError);
}

TEST(FileStream, WriteToAFullDeviceThrows) {
  // On Linux this device refuses each write with "no space left", which gives a real write error
  // without filling a disk.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TFileStream f("/dev/full", fmOpenWrite);
  EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
}
