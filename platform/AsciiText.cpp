/*
 * Folds byte strings into new copies and compares two of them byte by byte, without building
 * folded copies.
 */
#include "platform/AsciiText.h"

namespace brondle {

std::string LowerCaseAscii(std::string_view AText) {
  std::string Result(AText);
  for (char& C : Result) C = LowerAscii(C);
  return Result;
}

std::string UpperCaseAscii(std::string_view AText) {
  std::string Result(AText);
  for (char& C : Result) C = UpperAscii(C);
  return Result;
}

bool SameTextAscii(std::string_view A, std::string_view B) {
  // Folding never changes the length, so texts of different sizes cannot match.
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
  }
  return true;
}

}  // namespace brondle
