#include "platform/Environment.h"

#include <cstring>
#include <string_view>

#include <windows.h>

namespace brondle {

std::optional<std::string> EnvironmentVariable(const std::string& AName) {
  if (AName.empty() || AName.find('=') != std::string::npos) return std::nullopt;
  // The block is walked by hand because every lookup the system offers ignores letter case.
  char* block = GetEnvironmentStringsA();
  if (block == nullptr) return std::nullopt;
  std::optional<std::string> found;
  // Entries are "name=value", each ending in a zero byte, the block in an empty entry. A
  // name may itself begin with "=" (the per-drive current directories), so the separator is
  // looked for from the second byte on.
  for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
    const std::string_view text(entry);
    const size_t equals = text.find('=', 1);
    if (equals != std::string_view::npos && text.substr(0, equals) == AName) {
      found = std::string(text.substr(equals + 1));
      break;
    }
  }
  FreeEnvironmentStringsA(block);
  return found;
}

}  // namespace brondle
