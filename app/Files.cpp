#include "app/Files.h"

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

std::string ReadFileHead(const std::string& AFileName, size_t AMaxBytes) {
  TFileStream f(AFileName, fmOpenRead | fmShareDenyWrite);
  std::string head(AMaxBytes, '\0');
  size_t got = 0;
  while (got < AMaxBytes) {
    const int64_t n = f.Read(head.data() + got, static_cast<int64_t>(AMaxBytes - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  return head;
}

void WriteFileBytes(const std::string& AFileName, std::string_view AData) {
  TFileStream f(AFileName, fmCreate);
  f.WriteBuffer(AData.data(), static_cast<int64_t>(AData.size()));
}

}  // namespace brondle
