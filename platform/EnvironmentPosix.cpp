/*
 * Looks the variable up with getenv and returns a copy; a variable set to nothing yields an empty
 * string.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace brondle {

std::optional<std::string> EnvironmentVariable(const std::string& AName) {
  if (AName.empty() || AName.find('=') != std::string::npos) return std::nullopt;
  const char* value = std::getenv(AName.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace brondle
