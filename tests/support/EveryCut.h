#pragma once

// The ways a wire can arrive that matter to a reader fed in pieces: whole, in two at every
// offset, and a byte at a time.

#include <string>
#include <vector>

namespace brondle::test {

inline std::vector<std::vector<std::string>> EveryCut(const std::string& AWire) {
  std::vector<std::vector<std::string>> ways{{AWire}};
  for (size_t cut = 1; cut < AWire.size(); ++cut) ways.push_back({AWire.substr(0, cut), AWire.substr(cut)});
  std::vector<std::string> bytewise;
  for (const char c : AWire) bytewise.emplace_back(1, c);
  ways.push_back(bytewise);
  return ways;
}

}  // namespace brondle::test
