#include "app/Arguments.h"

namespace brondle {

// The bytes as the shell passed them: a UTF-8 terminal types UTF-8.
std::vector<std::string> ProgramArguments(int AArgc, char** AArgv) {
  if (AArgc <= 1) return {};
  return std::vector<std::string>(AArgv + 1, AArgv + AArgc);
}

}  // namespace brondle
