// How tovlin's console lines end on the system under test, spelled here on its own so that
// the tests do not take the program's word for it.
#pragma once

#include <initializer_list>
#include <string>

namespace brondle::test {

#ifdef _WIN32
inline const std::string kEol = "\r\n";
#else
inline const std::string kEol = "\n";
#endif

// The console lines ALines, each with its line end.
inline std::string ConsoleLines(std::initializer_list<const char*> ALines) {
  std::string out;
  for (const char* line : ALines) out += line + kEol;
  return out;
}

}  // namespace brondle::test
