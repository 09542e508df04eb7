#pragma once

// A variable set for one scope and put back however the scope ends: a handler's read
// timeout while an answer is drained, a list's folding while a request head is filled.

#include <utility>

namespace brondle {

template <class T>
class TScopedValue {
 public:
  TScopedValue(T& AVariable, T AValue) : FVariable(AVariable), FSaved(std::exchange(AVariable, std::move(AValue))) {}
  ~TScopedValue() { FVariable = std::move(FSaved); }
  TScopedValue(const TScopedValue&) = delete;
  TScopedValue& operator=(const TScopedValue&) = delete;

 private:
  T& FVariable;
  T FSaved;
};

}  // namespace brondle
