#pragma once

// The file calls every file stream shares (TFileStream here, the downloader's target file
// too). A handle is the system's file descriptor or HANDLE carried as an integer. The loops
// over long runs are common (FileIo.cpp); each system binds the single calls
// (FileIoPosix.cpp, FileIoWindows.cpp). Every failure is raised with the system's reason.

#include <cstdint>

#include "platform/Streams.h"

namespace brondle {

// Up to ACount bytes; fewer only at the end of the file. Raises EReadError.
int64_t FileHandleRead(intptr_t AHandle, void* ABuffer, int64_t ACount);
// All ACount bytes, or EWriteError; a call that takes nothing counts as a full disk.
void FileHandleWrite(intptr_t AHandle, const void* ABuffer, int64_t ACount);
// All bytes of the runs in their order, or EWriteError. Where the system has a gathered
// write (IdFileWritesGather), several runs go out in one call; elsewhere each run is written
// on its own.
void FileHandleWriteRuns(intptr_t AHandle, const TByteRun* ARuns, size_t ACount);
#ifdef _WIN32
inline constexpr bool IdFileWritesGather = false;
#else
inline constexpr bool IdFileWritesGather = true;
#endif
// All ACount bytes at AOffset, whatever the handle's position, or EWriteError. The position
// is neither used nor kept: several threads may write disjoint runs of one file at once.
void FileHandleWriteAt(intptr_t AHandle, int64_t AOffset, const void* ABuffer, int64_t ACount);
// The new position. Raises EStreamError.
int64_t FileHandleSeek(intptr_t AHandle, int64_t AOffset, TSeekOrigin AOrigin);

// The system's part: one call each, for at most 1 GiB, retried when a signal interrupts it.
int64_t FileHandleReadOnce(intptr_t AHandle, void* ABuffer, int64_t ACount);
int64_t FileHandleWriteOnce(intptr_t AHandle, const void* ABuffer, int64_t ACount);
int64_t FileHandleWriteAtOnce(intptr_t AHandle, int64_t AOffset, const void* ABuffer, int64_t ACount);
// One call for the runs from the first on (as many as the system takes at once); answers
// the bytes written, which may end inside a run.
int64_t FileHandleWriteRunsOnce(intptr_t AHandle, const TByteRun* ARuns, size_t ACount);
[[noreturn]] void RaiseDiskFull();

}  // namespace brondle
