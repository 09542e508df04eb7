#pragma once

// The file calls the file streams share (TFileStream, TTargetFileStream). A handle is the
// system's file descriptor or HANDLE carried as an integer. The loops over long runs are
// common (FileIo.cpp); each system binds the single calls (FileIoPosix.cpp,
// FileIoWindows.cpp). Every failure is raised with the system's reason.

#include <cstdint>

#include "platform/Streams.h"

namespace brondle {

// Up to ACount bytes; fewer only at the end of the file. Raises EReadError.
int64_t FileHandleRead(intptr_t AHandle, void* ABuffer, int64_t ACount);
// All ACount bytes, or EWriteError; a call that takes nothing counts as a full disk.
void FileHandleWrite(intptr_t AHandle, const void* ABuffer, int64_t ACount);
// The new position. Raises EStreamError.
int64_t FileHandleSeek(intptr_t AHandle, int64_t AOffset, TSeekOrigin AOrigin);

// The system's part: one call each, for at most 1 GiB, retried when a signal interrupts it.
int64_t FileHandleReadOnce(intptr_t AHandle, void* ABuffer, int64_t ACount);
int64_t FileHandleWriteOnce(intptr_t AHandle, const void* ABuffer, int64_t ACount);
[[noreturn]] void RaiseDiskFull();

}  // namespace brondle
