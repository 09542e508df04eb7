#include "app/Files.h"

#include "platform/Errors.h"
#include "platform/Streams.h"

namespace brondle {

std::string ReadFileHead(const std::string& AFileName, size_t AMaxBytes) {
  TFileStream f(AFileName, fmOpenRead | fmShareDenyWrite);
  std::string head(AMaxBytes, '\0');
  // A file stream's read goes on until the count or the end, also on a pipe.
  head.resize(static_cast<size_t>(f.Read(head.data(), static_cast<int64_t>(AMaxBytes))));
  return head;
}

}  // namespace brondle
