// A body in chunked framing, cut into chunks whose sizes cycle through a given list, so a
// test can put chunk boundaries where a reader's blocks are not.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace brondle::test {

inline std::string ChunkedFrames(const std::string& ABody, std::initializer_list<std::size_t> ASizes) {
  const std::vector<std::size_t> sizes(ASizes);
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; at < ABody.size(); ++i) {
    const std::size_t n = std::min(sizes[i % sizes.size()], ABody.size() - at);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", n);
    out += line;
    out.append(ABody, at, n);
    out += "\r\n";
    at += n;
  }
  return out + "0\r\n\r\n";
}

}  // namespace brondle::test
