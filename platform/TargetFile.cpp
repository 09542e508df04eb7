#include "platform/TargetFile.h"

#include "platform/Errors.h"

namespace brondle {

int64_t TTargetFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  if (Kind() != tfDirect) return FileSeek(AOffset, AOrigin);
  const int64_t base = AOrigin == soBeginning ? 0 : FWritten;
  if (base + AOffset != FWritten) throw EStreamError("Invalid stream position. The target is written directly.");
  return FWritten;
}

int64_t TTargetFileStream::Size() { return Kind() == tfDirect ? FWritten : FileSize(); }

void TTargetFileStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError("Invalid stream size");
  // Room asked for ahead of the bytes is not made: the file grows as it is written, and a
  // hole that the writer never fills must not reach the target.
  if (Kind() == tfDirect || ANewSize >= Size()) return;
  const int64_t pos = Position();
  FileTruncate(ANewSize);
  FileSeek(pos < ANewSize ? pos : ANewSize, soBeginning);
}

}  // namespace brondle
