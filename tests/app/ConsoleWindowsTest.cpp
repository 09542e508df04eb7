#include "app/Console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace brondle;

namespace {

// Points standard output (the C runtime's and the system's handle alike) at a temporary
// file for the lifetime of the object.
class CapturedStdout {
 public:
  CapturedStdout() : FPath((std::filesystem::temp_directory_path() / "brondle_console_capture").string()) {
    std::fflush(stdout);
    FFile = std::fopen(FPath.c_str(), "w+b");
    FSaved = _dup(1);
    _dup2(_fileno(FFile), 1);
  }
  ~CapturedStdout() {
    Restore();
    std::fclose(FFile);
    std::remove(FPath.c_str());
  }
  std::string Text() {
    Restore();
    std::string out;
    std::rewind(FFile);
    for (int c; (c = std::fgetc(FFile)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
  }

 private:
  void Restore() {
    if (FSaved < 0) return;
    std::fflush(stdout);
    _dup2(FSaved, 1);
    _close(FSaved);
    FSaved = -1;
  }
  std::string FPath;
  std::FILE* FFile;
  int FSaved;
};

}  // namespace

TEST(ConsoleWindows, WritesTheBytesUnchangedAfterEarlierStdioOutput) {
  CapturedStdout cap;
  std::printf("before ");  // buffered by stdio, must come out first
  EXPECT_TRUE(ConsoleWrite(std::string("Gr\xE1\x81 \0x\r\n", 9)));
  EXPECT_TRUE(ConsoleWrite("a\nb"));  // no line-end translation on the way out
  EXPECT_TRUE(ConsoleWrite(""));
  EXPECT_FALSE(ConsoleIsUtf8Terminal()) << "a file is no console";
  EXPECT_EQ(cap.Text(), std::string("before Gr\xE1\x81 \0x\r\na\nb", 19));
}
