#include "app/TargetFile.h"

#include <cstring>

#include "platform/Errors.h"
#include "platform/FileIo.h"

namespace brondle {

int64_t TTargetFileStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const auto* src = static_cast<const uint8_t*>(ABuffer);
  // A device or a pipe gets every byte at once: a reader on the other end may be waiting.
  if (Kind() == tfDirect) {
    FileWrite(src, ACount);
    Advance(ACount);
    return ACount;
  }
  if (FPendingCount + ACount < IdTargetWriteBlock) {
    if (!FPending) FPending = std::make_unique<uint8_t[]>(static_cast<size_t>(IdTargetWriteBlock));
    std::memcpy(FPending.get() + FPendingCount, src, static_cast<size_t>(ACount));
    FPendingCount += ACount;
  } else {
    // Enough for a large write: the gathered bytes and these go out together, uncopied.
    const TByteRun runs[] = {{FPending.get(), FPendingCount}, {src, ACount}};
    FileWriteRuns(runs, 2);
    FPendingCount = 0;
  }
  Advance(ACount);
  return ACount;
}

void TTargetFileStream::WriteRuns(const TByteRun* ARuns, size_t ACount) {
  int64_t total = 0;
  for (size_t i = 0; i < ACount; ++i) {
    if (ARuns[i].Count < 0) throw EWriteError("Stream write error");
    total += ARuns[i].Count;
  }
  if (!IdFileWritesGather || (Kind() != tfDirect && total < IdTargetStraightRuns)) {
    TStream::WriteRuns(ARuns, ACount);
    return;
  }
  FRuns.clear();
  if (FPendingCount > 0) FRuns.push_back({FPending.get(), FPendingCount});
  FRuns.insert(FRuns.end(), ARuns, ARuns + ACount);
  FileWriteRuns(FRuns.data(), FRuns.size());
  FPendingCount = 0;
  Advance(total);
}

void TTargetFileStream::FlushPending() {
  if (FPendingCount == 0) return;
  FileWrite(FPending.get(), FPendingCount);
  FPendingCount = 0;
}

// Position and size are kept here rather than asked of the system: a body reader asks for
// them around every chunk, and the file has no other writer.
int64_t TTargetFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  const int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : FSize;
  const int64_t pos = base + AOffset;
  if (pos == FPosition) return FPosition;
  if (Kind() == tfDirect) throw EStreamError("Invalid stream position. The target is written directly.");
  if (pos < 0) throw EStreamError("Invalid stream position");
  FlushPending();
  FPosition = FileSeek(pos, soBeginning);
  return FPosition;
}

void TTargetFileStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError("Invalid stream size");
  // Room asked for ahead of the bytes is not made: the file grows as it is written, and a
  // hole that the writer never fills must not reach the target.
  if (Kind() == tfDirect || ANewSize >= FSize) return;
  FlushPending();
  FileTruncate(ANewSize);
  FSize = ANewSize;
  FPosition = FileSeek(FPosition < ANewSize ? FPosition : ANewSize, soBeginning);
}

bool TTargetFileStream::Reserve(int64_t ATotal) {
  if (Kind() == tfDirect || ATotal <= 0) return false;
  if (ATotal <= FReserved) return true;
  if (!FileReserve(ATotal)) return false;
  FReserved = ATotal;
  return true;
}

void TTargetFileStream::ExtendForParts(int64_t ATotal) {
  if (Kind() == tfDirect) throw EStreamError("Invalid stream position. The target is written directly.");
  if (ATotal < 0) throw EStreamError("Invalid stream size");
  Reserve(ATotal);
  FlushPending();
  FileTruncate(ATotal);
  FSize = ATotal;
}

void TTargetFileStream::WriteAt(int64_t AOffset, const void* ABuffer, int64_t ACount) {
  // FSize is read only: it was set before the writers started.
  if (AOffset < 0 || ACount < 0 || AOffset + ACount > FSize) throw EWriteError("Stream write error. Outside the file.");
  FileWriteAt(AOffset, ABuffer, ACount);
}

void TTargetFileStream::Commit() {
  FlushPending();
  // Room reserved for bytes that never came is given back; the target holds what was written.
  if (FReserved > FSize) FileTruncate(FSize);
  FReserved = 0;
  FileCommit();
}

void TTargetFileStream::Advance(int64_t ACount) {
  FPosition += ACount;
  if (FPosition > FSize) FSize = FPosition;
}

}  // namespace brondle
