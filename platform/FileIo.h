#pragma once

// The file calls the file streams share (TFileStream, TTargetFileStream), one binding per
// system (FileIoPosix.cpp, FileIoWindows.cpp). A handle is the system's file descriptor or
// HANDLE carried as an integer. Runs longer than one system call takes (32-bit counts on
// Windows) go out in several calls; every failure is raised with the system's reason.

#include <cstdint>

#include "platform/Streams.h"

namespace brondle {

// Up to ACount bytes; fewer only at the end of the file. Raises EReadError.
int64_t FileHandleRead(intptr_t AHandle, void* ABuffer, int64_t ACount);
// All ACount bytes, or EWriteError; a call that takes nothing counts as a full disk.
void FileHandleWrite(intptr_t AHandle, const void* ABuffer, int64_t ACount);
// The new position. Raises EStreamError.
int64_t FileHandleSeek(intptr_t AHandle, int64_t AOffset, TSeekOrigin AOrigin);

}  // namespace brondle
