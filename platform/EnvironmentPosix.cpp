#include "platform/Environment.h"

#include <cstdlib>

namespace brondle {

std::optional<std::string> EnvironmentVariable(const std::string& AName) {
  const char* value = std::getenv(AName.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace brondle
