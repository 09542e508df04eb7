/*
 * Checks that ConsoleWrite passes bytes through unaltered and in order with stdio, by swapping
 * standard output for a temporary file and reading that file back.
 */
#include "app/Console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace brondle;

namespace {

// Points standard output at a temporary file for the lifetime of the object.
class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    FFile = std::tmpfile();
    FSaved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(FFile), STDOUT_FILENO);
  }
  ~CapturedStdout() { Restore(); }
  std::string Text() {
    Restore();
    std::string out;
    std::rewind(FFile);
    for (int c; (c = std::fgetc(FFile)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
  }

 private:
  // Runs from Text() and again from the destructor; FSaved at -1 makes the second call a no-op.
  void Restore() {
    if (FSaved < 0) return;
    ::dup2(FSaved, STDOUT_FILENO);
    ::close(FSaved);
    FSaved = -1;
  }
  std::FILE* FFile;
  int FSaved;
};

}  // namespace

TEST(ConsolePosix, WritesTheBytesUnchangedAfterEarlierStdioOutput) {
  CapturedStdout cap;
  std::printf("before ");  // buffered by stdio, must come out first
  // The explicit length keeps the NUL byte, which would end a plain literal; 7 + 8 + 5 bytes make
  // the 20 expected below.
  EXPECT_TRUE(ConsoleWrite(std::string("Gr\xE1\x81 \0x\n", 8)));
  EXPECT_TRUE(ConsoleWrite(""));
  EXPECT_TRUE(ConsoleWrite("raw\r\n"));
  EXPECT_FALSE(ConsoleIsUtf8Terminal()) << "a file is no terminal";
  EXPECT_EQ(cap.Text(), std::string("before Gr\xE1\x81 \0x\nraw\r\n", 20));
}
