/*
 * Keeps a memory block on the C heap at every size, so realloc carries the old bytes over and
 * FMapped stays false.
 */
#include <cstdlib>
#include <new>

#include "platform/MemoryBlock.h"

namespace brondle {

void TMemoryBlock::Grow(size_t ACapacity, size_t /*AKeep*/) {
  void* grown = std::realloc(FData, ACapacity);
  // A failed realloc leaves the old block valid, and FData still points to it.
  if (grown == nullptr) throw std::bad_alloc();
  FData = static_cast<char*>(grown);
  FCapacity = ACapacity;
}

void TMemoryBlock::Release() {
  std::free(FData);
  FData = nullptr;
  FCapacity = 0;
  FMapped = false;
}

}  // namespace brondle
