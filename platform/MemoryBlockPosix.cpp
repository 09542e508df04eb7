#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/MemoryBlock.h"

namespace brondle {

namespace {

// Mappings are sized in whole huge pages, so a block never ends in a half-used one.
constexpr size_t kMapGranule = 2 << 20;

size_t RoundUp(size_t AValue, size_t AGranule) {
  if (AValue > SIZE_MAX - AGranule) throw std::bad_alloc();
  return (AValue + AGranule - 1) / AGranule * AGranule;
}

void AskForHugePages(void* AAddress, size_t ALength) {
#ifdef MADV_HUGEPAGE
  // Only advice: a kernel without transparent huge pages keeps small ones.
  ::madvise(AAddress, ALength, MADV_HUGEPAGE);
#else
  (void)AAddress;
  (void)ALength;
#endif
}

// A new mapping of ALength bytes holding the first AKeep bytes of AOld.
char* MapWithCopy(size_t ALength, const char* AOld, size_t AKeep) {
  void* mapped = ::mmap(nullptr, ALength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  if (AKeep > 0) std::memcpy(mapped, AOld, AKeep);
  return static_cast<char*>(mapped);
}

}  // namespace

void TMemoryBlock::Grow(size_t ACapacity, size_t AKeep) {
  if (ACapacity < IdLargeBlockThreshold) {
    void* grown = std::realloc(FData, ACapacity);
    if (grown == nullptr) throw std::bad_alloc();
    FData = static_cast<char*>(grown);
    FCapacity = ACapacity;
    return;
  }
  const size_t want = RoundUp(ACapacity, kMapGranule);
  if (FMapped) {
#ifdef MREMAP_MAYMOVE
    // Linux: the kernel moves the page tables, not the bytes.
    void* grown = ::mremap(FData, FCapacity, want, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    FData = static_cast<char*>(grown);
#else
    // Elsewhere a mapping cannot grow: the kept bytes move to a new one.
    char* moved = MapWithCopy(want, FData, AKeep);
    ::munmap(FData, FCapacity);
    FData = moved;
#endif
  } else {
    char* mapped = MapWithCopy(want, FData, AKeep);
    std::free(FData);
    FData = mapped;
    FMapped = true;
  }
  AskForHugePages(FData, want);
  FCapacity = want;
}

void TMemoryBlock::Release() {
  if (FMapped) {
    ::munmap(FData, FCapacity);
  } else {
    std::free(FData);
  }
  FData = nullptr;
  FCapacity = 0;
  FMapped = false;
}

}  // namespace brondle
