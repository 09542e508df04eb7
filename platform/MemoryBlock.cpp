#include "platform/MemoryBlock.h"

#include <cstdint>
#include <new>

namespace brondle {

// How a block grows is the same everywhere; where the bytes come from (Grow, Release) is
// the system's part.
void TMemoryBlock::Reserve(size_t ACapacity, size_t AKeep) {
  if (ACapacity <= FCapacity) return;
  size_t want = ACapacity;
  if (FCapacity > 0 && FCapacity <= SIZE_MAX / 2 && want < 2 * FCapacity) want = 2 * FCapacity;
  try {
    Grow(want, AKeep);
  } catch (const std::bad_alloc&) {
    // Doubling asks for more than needed; the exact size may still be granted.
    if (want == ACapacity) throw;
    Grow(ACapacity, AKeep);
  }
}

}  // namespace brondle
