#include "net/IdBuffer.h"

#include <cstring>
#include <utility>

#include "core/IdException.h"

namespace brondle {

namespace {
// Storage this much larger than needed after a shrink is handed back to the allocator.
constexpr size_t kReleaseThreshold = 64 * 1024;
// The most allocation an emptied buffer keeps for its next bytes.
constexpr size_t kKeptCapacity = 512 * 1024;
}  // namespace

TIdBuffer::TIdBuffer(TIdBufferRemovalHook ARemovalHook) : RemovalHook(std::move(ARemovalHook)) {}

TIdBuffer::~TIdBuffer() { DiscardAll(); }

void TIdBuffer::CheckRoomFor(int64_t ACount) const {
  if (FByteCount > IdBufferMaxBytes - ACount) {
    EIdTooMuchDataInBuffer::ThrowNew(RSIdException::TooMuchDataInBuffer);
  }
}

uint8_t* TIdBuffer::MakeRoom(int64_t ACount) {
  if (FByteCount == 0) {
    FHead = 0;
  } else {
    CompactFront(TIdStorageShrink::Keep);
  }
  if (ACount > FStorageLength - FByteCount - FHead) SetStorageLength(FByteCount + ACount + IdBufferSlack);
  return FStorage.data() + FHead + FByteCount;
}

void TIdBuffer::SetStorageLength(int64_t ALength) {
  if (ALength > static_cast<int64_t>(FStorage.size())) FStorage.resize(static_cast<size_t>(ALength));
  FStorageLength = ALength;
}

void TIdBuffer::Append(const TBytes& ABytes) { AppendBytes(ABytes.data(), static_cast<int64_t>(ABytes.size())); }

void TIdBuffer::Append(TBytes&& ABytes) {
  const int64_t n = static_cast<int64_t>(ABytes.size());
  CheckRoomFor(n);
  if (FByteCount == 0) {
    FStorage = std::move(ABytes);
    FStorageLength = n;
    FHead = 0;
    FByteCount = n;
    return;
  }
  AppendBytes(ABytes.data(), n);
}

void TIdBuffer::AppendBytes(const void* AData, int64_t ACount) {
  if (ACount <= 0) return;
  CheckRoomFor(ACount);
  if (FByteCount == 0) {
    // The same as taking over a fresh array holding the bytes, in the kept allocation when
    // it is large enough.
    if (static_cast<int64_t>(FStorage.size()) >= ACount) {
      std::memcpy(FStorage.data(), AData, static_cast<size_t>(ACount));
    } else {
      FStorage.assign(static_cast<const uint8_t*>(AData), static_cast<const uint8_t*>(AData) + ACount);
    }
    FStorageLength = ACount;
    FHead = 0;
    FByteCount = ACount;
    return;
  }
  std::memcpy(MakeRoom(ACount), AData, static_cast<size_t>(ACount));
  FByteCount += ACount;
}

uint8_t* TIdBuffer::PrepareAppend(int64_t ACount) {
  if (ACount < 0) ACount = 0;
  CheckRoomFor(ACount);
  return MakeRoom(ACount);
}

void TIdBuffer::CommitAppend(int64_t ACount) {
  const int64_t room = StorageLength() - FHead - FByteCount;
  if (ACount > room) ACount = room;
  if (ACount > 0) FByteCount += ACount;
  // Nothing arrived into an empty buffer: an idle buffer holds no memory.
  if (FByteCount == 0) DiscardAll();
}

int64_t TIdBuffer::CheckedCount(int64_t ACount) const {
  if (ACount == -1) ACount = FByteCount;
  if (ACount > FByteCount) {
    EIdNotEnoughDataInBuffer::ThrowNew(std::string(RSIdException::NotEnoughDataInBuffer) + " (" +
                                       std::to_string(ACount) + "/" + std::to_string(FByteCount) + ")");
  }
  return ACount;
}

void TIdBuffer::TakeBytes(TBytes& VDest, int64_t ACount, TIdTakeMode AMode) {
  const bool append = AMode == TIdTakeMode::Append;
  if (ACount == -1) ACount = FByteCount;
  if (ACount < 1) return;
  ACount = CheckedCount(ACount);
  if (append && VDest.empty() && ACount == FByteCount && FHead == 0) {
    // Everything into an empty array: hand over the storage itself.
    FStorage.resize(static_cast<size_t>(ACount));
    VDest.swap(FStorage);
  } else if (append) {
    const size_t old = VDest.size();
    VDest.resize(old + static_cast<size_t>(ACount));
    std::memcpy(VDest.data() + old, Data(), static_cast<size_t>(ACount));
  } else {
    if (static_cast<int64_t>(VDest.size()) < ACount) VDest.resize(static_cast<size_t>(ACount));
    std::memcpy(VDest.data(), Data(), static_cast<size_t>(ACount));
  }
  DropFront(ACount);
}

std::string TIdBuffer::TakeText(int64_t ACount) {
  if (ACount == -1) ACount = FByteCount;
  if (ACount <= 0) return {};
  ACount = CheckedCount(ACount);
  std::string text(reinterpret_cast<const char*>(Data()), static_cast<size_t>(ACount));
  DropFront(ACount);
  return text;
}

void TIdBuffer::TakeToStream(TIdStream& AStream, int64_t ACount) {
  // The adapter interface takes whole arrays, so the valid bytes move to the front first;
  // a platform stream takes them where they lie (the overload below).
  if (ACount == -1) ACount = FByteCount;
  if (ACount < 0) ACount = 0;
  CompactFront(TIdStorageShrink::Allowed);
  ACount = CheckedCount(ACount);
  if (ACount > 0) AStream.WriteByteArray(FStorage, ACount);
  DropFront(ACount);
}

void TIdBuffer::TakeToStream(TStream& AStream, int64_t ACount) {
  if (ACount == -1) ACount = FByteCount;
  if (ACount < 0) ACount = 0;
  ACount = CheckedCount(ACount);
  if (ACount > 0) AStream.WriteBuffer(Data(), ACount);
  DropFront(ACount);
}

void TIdBuffer::DropFront(int64_t ACount) {
  // A negative count would move Head backwards into consumed space.
  if (ACount < 0) ACount = 0;
  if (ACount >= FByteCount) {
    DiscardAll();
  } else {
    FHead += ACount;
    FByteCount -= ACount;
    // Moving the valid bytes waits until few of them are left: a reader that takes a big
    // receipt in pieces (a chunked body) would otherwise move the rest of it at every piece.
    if (FHead > IdBufferSlack && FByteCount <= IdBufferSlack) CompactFront(TIdStorageShrink::Allowed);
  }
  if (RemovalHook) RemovalHook(*this, ACount);
}

void TIdBuffer::DiscardAll() {
  // An input buffer empties after every receipt that a reader takes whole: keeping one
  // receive block's worth of allocation spares an allocation per receipt, and anything
  // larger goes back to the allocator.
  if (FStorage.capacity() > kKeptCapacity) TBytes().swap(FStorage);
  FStorageLength = 0;
  FHead = 0;
  FByteCount = 0;
}

void TIdBuffer::CompactFront(TIdStorageShrink AShrink) {
  if (FHead == 0) return;
  if (FByteCount > 0) {
    std::memmove(FStorage.data(), FStorage.data() + FHead, static_cast<size_t>(FByteCount));
  }
  FHead = 0;
  if (AShrink == TIdStorageShrink::Allowed && FStorageLength - FByteCount > IdBufferSlack) {
    FStorageLength = FByteCount + IdBufferSlack;
    const auto length = static_cast<size_t>(FStorageLength);
    if (FStorage.capacity() > kKeptCapacity && FStorage.capacity() > 2 * length + kReleaseThreshold) {
      FStorage.resize(length);
      FStorage.shrink_to_fit();
    }
  }
}

int64_t TIdBuffer::Search(const uint8_t* ANeedle, int64_t ALength, int64_t AStart) const {
  if (FByteCount == 0) return -1;
  if (ALength == 0) EIdException::ThrowNew(RSIdException::BufferMissingTerminator);
  if (AStart < 0 || AStart > FByteCount - 1) {
    EIdException::ThrowNew(RSIdException::BufferInvalidStartPos);
  }
  if (ALength > FByteCount - AStart) return -1;
  const uint8_t* const base = Data();
  const uint8_t* at = base + AStart;
  // The last offset at which the whole needle still fits.
  const uint8_t* const last = base + FByteCount - ALength;
  while (at <= last) {
    const void* hit = std::memchr(at, ANeedle[0], static_cast<size_t>(last - at + 1));
    if (hit == nullptr) return -1;
    const auto* found = static_cast<const uint8_t*>(hit);
    if (ALength == 1 || std::memcmp(found + 1, ANeedle + 1, static_cast<size_t>(ALength - 1)) == 0) {
      return found - base;
    }
    at = found + 1;
  }
  return -1;
}

int64_t TIdBuffer::SearchBytes(const TBytes& ANeedle, int64_t AStart) const {
  return Search(ANeedle.data(), static_cast<int64_t>(ANeedle.size()), AStart);
}

int64_t TIdBuffer::SearchBytes(std::string_view ANeedle, int64_t AStart) const {
  return Search(reinterpret_cast<const uint8_t*>(ANeedle.data()), static_cast<int64_t>(ANeedle.size()), AStart);
}

}  // namespace brondle
