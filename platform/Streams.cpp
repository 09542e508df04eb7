/*
 * Implements the shared stream operations and the streams that hold their bytes in memory or drop
 * them. The base class builds sizing, exact transfers and copying on the virtual Read, Write and
 * Seek. The two memory streams behave alike but differ in storage: one lets a std::string track
 * its size, the other tracks FSize itself over a raw block. In the memory and null streams a seek
 * past the end only moves the position, and the size changes with the next write.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Errors.h"

namespace brondle {

namespace {
// Chunk for stream-to-stream copies; large enough to keep the per-call cost negligible.
constexpr int64_t kCopyChunk = 64 * 1024;
}  // namespace

// Measures by seeking to the end and back, so it needs a seekable stream and leaves the position
// as it was.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  // Read is called once, so a short count is a failure even though those bytes were moved and the
  // position has advanced.
  if (ACount < 0 || Read(ABuffer, ACount) != ACount) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  if (ACount < 0 || Write(ABuffer, ACount) != ACount) throw EWriteError("Stream write error");
}

void TStream::WriteRuns(const TByteRun* ARuns, size_t ACount) {
  // A failing run throws and ends the loop; the runs before it stay written.
  for (size_t i = 0; i < ACount; ++i) WriteBuffer(ARuns[i].Data, ARuns[i].Count);
}

int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
  if (ACount == 0) {
    ASource.SetPosition(0);
    // Size puts the position back to 0, so the copy starts at the first byte. An empty source
    // gives 0 and the loop is skipped.
    ACount = ASource.Size();
  }
  if (ACount < 0) throw EReadError("Stream read error");
  std::vector<char> chunk(static_cast<size_t>(std::min(ACount, kCopyChunk)));
  int64_t left = ACount;
  while (left > 0) {
    // A copy of 150000 bytes runs as 65536, 65536 and 18928. If the source ends early, the chunks
    // before that are already in this stream.
    const int64_t n = std::min(left, kCopyChunk);
    ASource.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return ACount;
}

// ---------------------------------------------------------------------------

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
  const int64_t size = Size();
  // The position may lie past the end after a seek; stopping here keeps the count below from going
  // negative.
  if (ACount <= 0 || FPosition >= size) return 0;
  const int64_t n = std::min(ACount, size - FPosition);
  std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const int64_t size = Size();
  const int64_t end = FPosition + ACount;
  if (end > static_cast<int64_t>(FData.capacity())) {
    // Geometric growth keeps a body that arrives in many small writes linear in its size.
    FData.reserve(static_cast<size_t>(std::max(end, static_cast<int64_t>(FData.capacity()) * 2)));
  }
  const char* src = static_cast<const char*>(ABuffer);
  // Fills the gap left by a seek past the end: with size 4 and position 10, bytes 4 to 9 become
  // zero and the new bytes are appended after them.
  if (FPosition > size) FData.resize(static_cast<size_t>(FPosition), '\0');
  if (FPosition == static_cast<int64_t>(FData.size())) {
    FData.append(src, static_cast<size_t>(ACount));
  } else {
    // A write may overlap the end: with size 10 and position 8, five bytes overwrite two and
    // append three, giving size 13.
    const int64_t inside = std::min(ACount, static_cast<int64_t>(FData.size()) - FPosition);
    std::memcpy(FData.data() + FPosition, src, static_cast<size_t>(inside));
    if (inside < ACount) FData.append(src + inside, static_cast<size_t>(ACount - inside));
  }
  FPosition = end;
  return ACount;
}

int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t base = 0;
  switch (AOrigin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = FPosition; break;
    case soEnd: base = Size(); break;
  }
  const int64_t pos = base + AOffset;
  // Thrown before FPosition is set, so a refused seek leaves the position unchanged.
  if (pos < 0) throw EStreamError("Invalid stream position");
  FPosition = pos;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError("Invalid stream size");
  if (ANewSize > static_cast<int64_t>(FData.capacity())) FData.reserve(static_cast<size_t>(ANewSize));
  FData.resize(static_cast<size_t>(ANewSize), '\0');
  if (FPosition > ANewSize) FPosition = ANewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  // clear alone keeps the capacity; this asks the string to give the memory back as well.
  FData.shrink_to_fit();
  FPosition = 0;
}

std::string TMemoryStream::ReleaseDataString() {
  std::string out = std::move(FData);
  // A moved-from string has no guaranteed content, so an empty one is put in its place.
  FData = std::string();
  FPosition = 0;
  return out;
}

// ---------------------------------------------------------------------------

int64_t TLargeMemoryStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min(ACount, FSize - FPosition);
  std::memcpy(ABuffer, FBlock.Data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TLargeMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  // Checked by subtraction, because the sum itself would overflow.
  if (FPosition > INT64_MAX - ACount) throw std::bad_alloc();
  const int64_t end = FPosition + ACount;
  // Only the first FSize bytes hold data and need keeping. Reserve comes before any change to the
  // size or position, so a refused allocation leaves the stream as it was.
  FBlock.Reserve(static_cast<size_t>(end), static_cast<size_t>(FSize));
  // The block's spare room is not cleared and may hold old bytes, so the gap has to be zeroed
  // here.
  if (FPosition > FSize) std::memset(FBlock.Data() + FSize, 0, static_cast<size_t>(FPosition - FSize));
  std::memcpy(FBlock.Data() + FPosition, ABuffer, static_cast<size_t>(ACount));
  if (end > FSize) FSize = end;
  FPosition = end;
  return ACount;
}

int64_t TLargeMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t base = 0;
  switch (AOrigin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = FPosition; break;
    case soEnd: base = FSize; break;
  }
  const int64_t pos = base + AOffset;
  if (pos < 0) throw EStreamError("Invalid stream position");
  FPosition = pos;
  return FPosition;
}

void TLargeMemoryStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError("Invalid stream size");
  if (ANewSize > FSize) {
    FBlock.Reserve(static_cast<size_t>(ANewSize), static_cast<size_t>(FSize));
    // After shrinking from 100 to 10 and growing to 50, bytes 10 to 49 would still show the old
    // content without this.
    std::memset(FBlock.Data() + FSize, 0, static_cast<size_t>(ANewSize - FSize));
  }
  // Shrinking only lowers the size; the block keeps its capacity until Clear.
  FSize = ANewSize;
  if (FPosition > ANewSize) FPosition = ANewSize;
}

void TLargeMemoryStream::Clear() {
  FBlock.Release();
  FSize = 0;
  FPosition = 0;
}

// ---------------------------------------------------------------------------

int64_t TNullStream::Read(void*, int64_t) { return 0; }

int64_t TNullStream::Write(const void*, int64_t ACount) {
  if (ACount <= 0) return 0;
  FPosition += ACount;
  // Writing below the end leaves the size alone: with size 10 and position 2, three bytes move the
  // position to 5 and the size stays 10.
  FSize = std::max(FSize, FPosition);
  return ACount;
}

int64_t TNullStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t base = 0;
  if (AOrigin == soCurrent) base = FPosition;
  if (AOrigin == soEnd) base = FSize;
  if (base + AOffset < 0) throw EStreamError("Invalid stream position");
  FPosition = base + AOffset;
  return FPosition;
}

void TNullStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError("Invalid stream size");
  FSize = ANewSize;
  // A position beyond the new end moves back to it, as in the memory streams.
  FPosition = std::min(FPosition, FSize);
}

}  // namespace brondle
