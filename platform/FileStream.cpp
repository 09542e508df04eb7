#include "platform/FileIo.h"
#include "platform/Streams.h"

namespace brondle {

// Opening, closing and sizing differ by system (FileStreamPosix.cpp, FileStreamWindows.cpp);
// moving bytes and the position only needs the handle.
int64_t TFileStream::Read(void* ABuffer, int64_t ACount) { return FileHandleRead(FHandle, ABuffer, ACount); }

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
  FileHandleWrite(FHandle, ABuffer, ACount);
  return ACount;
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) { return FileHandleSeek(FHandle, AOffset, AOrigin); }

}  // namespace brondle
