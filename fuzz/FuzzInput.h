#pragma once

// Shared helpers of the fuzz targets: cutting one input into the several arguments
// an operation takes, and the checks every target makes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/IdException.h"

namespace brondle::fuzz {

// Reads an input front to back. Pieces are separated by a NUL byte so that the seeds
// stay readable text and the fuzzer can still put any other byte into a piece.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* AData, size_t ASize) : FRest(reinterpret_cast<const char*>(AData), ASize) {}

  bool Empty() const { return FRest.empty(); }
  std::string_view Rest() const { return FRest; }

  // One byte, 0 once the input is used up.
  uint8_t Byte() {
    if (FRest.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(FRest.front());
    FRest.remove_prefix(1);
    return b;
  }

  // The text up to the next NUL (dropped), or everything that is left.
  std::string Piece() {
    size_t at = FRest.find('\0');
    std::string piece(FRest.substr(0, at));
    FRest.remove_prefix(at == std::string_view::npos ? FRest.size() : at + 1);
    return piece;
  }

  std::string All() {
    std::string all(FRest);
    FRest = {};
    return all;
  }

 private:
  std::string_view FRest;
};

// Stops the run with a message when a property of a target does not hold; libFuzzer
// keeps the input that caused it.
[[noreturn]] inline void Fail(const char* AWhat, const std::string& ADetail = {}) {
  std::fprintf(stderr, "property failed: %s\n%s\n", AWhat, ADetail.c_str());
  std::abort();
}

inline void Check(bool ACondition, const char* AWhat, const std::string& ADetail = {}) {
  if (!ACondition) Fail(AWhat, ADetail);
}

// Runs AStep and lets only the library's own failures through as a clean answer; any
// other exception escapes and libFuzzer reports it as a crash. Returns whether AStep
// finished without raising.
template <class F>
bool Library(F&& AStep) {
  try {
    AStep();
    return true;
  } catch (const EIdException&) {
    return false;
  }
}

}  // namespace brondle::fuzz
