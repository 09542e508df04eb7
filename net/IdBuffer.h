#pragma once

// The byte queue between a socket and the readers of the connection layer. Bytes are
// consumed from the front far more often than the storage is moved: taking from the front
// only advances Head, and the valid bytes move to the start only when more than Slack
// consumed bytes have gathered while no more than Slack valid bytes remain, or when an
// append needs the room.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/IdGlobal.h"
#include "platform/Streams.h"

namespace brondle {

class TIdBuffer;

// Told of every removal from the front with the count asked for.
using TIdBufferRemovalHook = std::function<void(TIdBuffer& ABuffer, int64_t ACount)>;

// Whether taken bytes go behind the end of the caller's array or over its start (lengthening
// it when it is shorter).
enum class TIdTakeMode : uint8_t { Overwrite, Append };
// Whether compacting may also shrink the storage down to Slack free bytes.
enum class TIdStorageShrink : uint8_t { Keep, Allowed };

// Spare room added on growth, consumed space tolerated before compaction, and free space
// kept when the storage shrinks.
inline constexpr int64_t IdBufferSlack = 2048;
// The most bytes a buffer holds.
inline constexpr int64_t IdBufferMaxBytes = IdMaxInt;

class TIdBuffer {
 public:
  explicit TIdBuffer(TIdBufferRemovalHook ARemovalHook = nullptr);
  ~TIdBuffer();
  TIdBuffer(const TIdBuffer&) = delete;
  TIdBuffer& operator=(const TIdBuffer&) = delete;

  int64_t ByteCount() const { return FByteCount; }
  int64_t StorageLength() const { return FStorageLength; }
  // Index in the storage of the first valid byte.
  int64_t Head() const { return FHead; }
  int64_t Slack() const { return IdBufferSlack; }
  // The valid bytes, in place; valid until the buffer next changes.
  const uint8_t* Data() const { return FStorage.data() + FHead; }
  std::string_view View() const { return {reinterpret_cast<const char*>(Data()), static_cast<size_t>(FByteCount)}; }

  // Adds bytes at the end. An empty buffer takes over an array handed in by move.
  void Append(const TBytes& ABytes);
  void Append(TBytes&& ABytes);
  void AppendBytes(const void* AData, int64_t ACount);
  void AppendText(std::string_view AText) { AppendBytes(AText.data(), static_cast<int64_t>(AText.size())); }

  // Receiving straight into the buffer: PrepareAppend makes room for ACount bytes behind
  // the valid ones and returns where they go; CommitAppend then adds the ACount (at most
  // the prepared number) that arrived.
  uint8_t* PrepareAppend(int64_t ACount);
  void CommitAppend(int64_t ACount);

  // Moves ACount (-1: all) bytes from the front into VDest, as AMode says.
  void TakeBytes(TBytes& VDest, int64_t ACount = -1, TIdTakeMode AMode = TIdTakeMode::Append);
  std::string TakeText(int64_t ACount = -1);
  // Writes ACount (-1: all) bytes from the front to the stream and removes them.
  void TakeToStream(TIdStream& AStream, int64_t ACount = -1);
  void TakeToStream(TStream& AStream, int64_t ACount = -1);

  void DropFront(int64_t ACount);
  // Empties the buffer (StorageLength 0); an allocation of up to 512 KiB stays for the next
  // bytes, a larger one is released. The hook is not told.
  void DiscardAll();

  // Offset (from the front) of the first occurrence at or after AStart, or -1.
  int64_t SearchBytes(const TBytes& ANeedle, int64_t AStart = 0) const;
  int64_t SearchBytes(std::string_view ANeedle, int64_t AStart = 0) const;

  // Moves the valid bytes to index 0; with AShrink allowed the storage keeps Slack free bytes.
  void CompactFront(TIdStorageShrink AShrink);

  TIdBufferRemovalHook RemovalHook;

 private:
  int64_t CheckedCount(int64_t ACount) const;
  void CheckRoomFor(int64_t ACount) const;
  uint8_t* MakeRoom(int64_t ACount);
  int64_t Search(const uint8_t* ANeedle, int64_t ALength, int64_t AStart) const;

  // Lengthens the storage to ALength: within the array's size only the length moves, so room
  // a receive is about to overwrite is never zero-filled first.
  void SetStorageLength(int64_t ALength);

  // The array's size is the allocation in use and only grows, until a shrink or a discard
  // hands memory back; FStorageLength is how much of it the buffer counts as its storage.
  TBytes FStorage;
  int64_t FStorageLength = 0;
  int64_t FHead = 0;
  int64_t FByteCount = 0;
};

}  // namespace brondle
