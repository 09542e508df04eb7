/*
 * Reads a whole text file into a list of lines, or writes a block of bytes as the whole content of
 * a file; the local stream closes the file even when an exception is thrown.
 */
#include "platform/Files.h"

#include "platform/Errors.h"
#include "platform/Streams.h"

namespace brondle {

TStringList ReadTextFileLines(const std::string& AFileName) {
  TFileStream f(AFileName, fmOpenRead | fmShareDenyWrite);
  const int64_t size = f.Size();
  std::string text(static_cast<size_t>(size), '\0');
  const int64_t got = f.Read(text.data(), size);
  text.resize(static_cast<size_t>(got));  // a file that shrank meanwhile gives what was there
  TStringList lines;
  lines.SetText(text);
  return lines;
}

void WriteFileBytes(const std::string& AFileName, std::string_view AData) {
  // An existing file is emptied here, before the first byte is written.
  TFileStream f(AFileName, fmCreate);
  f.WriteBuffer(AData.data(), static_cast<int64_t>(AData.size()));
}

}  // namespace brondle
