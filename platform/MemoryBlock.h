#pragma once

#include <cstddef>
#include <cstdint>

namespace brondle {

// Growable raw storage for big in-memory bodies. Small blocks come from the C heap; a
// block that grows past IdLargeBlockThreshold moves to its own mapping, which later
// growth extends in place or remaps without copying, so the old and the new storage are
// never resident at once. Large mappings ask for huge pages: on machines where every
// page fault is dear this cuts the faults of a big download by a factor of 512.
// Growth throws std::bad_alloc when the system refuses; the bytes held stay intact.
inline constexpr size_t IdLargeBlockThreshold = 1 << 20;

class TMemoryBlock {
 public:
  TMemoryBlock() = default;
  ~TMemoryBlock() { Release(); }
  TMemoryBlock(const TMemoryBlock&) = delete;
  TMemoryBlock& operator=(const TMemoryBlock&) = delete;

  char* Data() const { return FData; }
  // Grows the capacity to at least ACapacity (geometrically, so appends stay linear),
  // keeping the first AKeep bytes. Never shrinks.
  void Reserve(size_t ACapacity, size_t AKeep);
  // Hands the storage back to the system.
  void Release();

 private:
  void Grow(size_t ACapacity, size_t AKeep);

  char* FData = nullptr;
  size_t FCapacity = 0;
  bool FMapped = false;
};

}  // namespace brondle
