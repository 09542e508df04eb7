#include <cstdlib>
#include <new>

#include "platform/MemoryBlock.h"

namespace brondle {

void TMemoryBlock::Reserve(size_t ACapacity, size_t AKeep) {
  if (ACapacity <= FCapacity) return;
  size_t want = ACapacity;
  if (FCapacity > 0 && FCapacity <= SIZE_MAX / 2 && want < 2 * FCapacity) want = 2 * FCapacity;
  try {
    Grow(want, AKeep);
  } catch (const std::bad_alloc&) {
    if (want == ACapacity) throw;
    Grow(ACapacity, AKeep);
  }
}

void TMemoryBlock::Grow(size_t ACapacity, size_t /*AKeep*/) {
  void* grown = std::realloc(FData, ACapacity);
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
