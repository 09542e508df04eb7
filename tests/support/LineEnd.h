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

// AText with each line end written as LF alone, for a test that reads a progress line's
// carriage returns: the CR of a Windows line end is no redraw.
inline std::string LfEnds(std::string AText) {
  if (kEol == "\n") return AText;
  std::string out;
  for (size_t at = 0; at < AText.size();) {
    if (AText.compare(at, kEol.size(), kEol) == 0) {
      out += '\n';
      at += kEol.size();
    } else {
      out += AText[at++];
    }
  }
  return out;
}

// The console lines ALines, each with its line end.
inline std::string ConsoleLines(std::initializer_list<const char*> ALines) {
  std::string out;
  for (const char* line : ALines) out += line + kEol;
  return out;
}

}  // namespace brondle::test
