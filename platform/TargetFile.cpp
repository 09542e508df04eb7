#include "platform/TargetFile.h"

#include "platform/Errors.h"

namespace brondle {

// Position and size are kept here rather than asked of the system: a body reader asks for
// them around every chunk, and the file has no other writer.
int64_t TTargetFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  const int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : FSize;
  const int64_t pos = base + AOffset;
  if (pos == FPosition) return FPosition;
  if (Kind() == tfDirect) throw EStreamError("Invalid stream position. The target is written directly.");
  if (pos < 0) throw EStreamError("Invalid stream position");
  FPosition = FileSeek(pos, soBeginning);
  return FPosition;
}

void TTargetFileStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError("Invalid stream size");
  // Room asked for ahead of the bytes is not made: the file grows as it is written, and a
  // hole that the writer never fills must not reach the target.
  if (Kind() == tfDirect || ANewSize >= FSize) return;
  FileTruncate(ANewSize);
  FSize = ANewSize;
  FPosition = FileSeek(FPosition < ANewSize ? FPosition : ANewSize, soBeginning);
}

void TTargetFileStream::Advance(int64_t ACount) {
  FPosition += ACount;
  if (FPosition > FSize) FSize = FPosition;
}

}  // namespace brondle
