#pragma once

// The system's side of TPartialFile (PartialFilePosix.cpp, PartialFileWindows.cpp).

#include <cstdint>
#include <optional>
#include <string>

#include "app/PartialFile.h"

namespace brondle {

struct TPartialFile::TImpl {
  intptr_t Handle = -1;
  bool RecordPlaced = false;  // the record's name has been made durable once

  // Opens AName for reading and writing, locked against every other process; makes it when
  // AMake (ACreated says so). False when it is not there and AMake is false.
  bool OpenLocked(const std::string& AName, bool AMake, bool& ACreated);
  // The whole file, when it is there, readable and smaller than AMost bytes.
  std::optional<std::string> ReadSmall(const std::string& AName, size_t AMost);
  int64_t FileSize();
  void Truncate(int64_t ASize);
  int64_t SeekTo(int64_t APosition);
  void WriteAll(const void* ABuffer, int64_t ACount);
  std::string ReadAt(int64_t AFrom, int64_t ACount);
  void SyncData();
  void Reserve(int64_t ATotal);
  // Puts AText under AName in one step, synced first.
  void WriteRecord(const std::string& AName, const std::string& AText);
  // Renames the synced file AName over ATarget (keeping an existing target's permission
  // bits) and closes it.
  void CommitTo(const std::string& AName, const std::string& ATarget);
  void Remove(const std::string& AName);
  void Close();

  // The signal handler's view: it syncs the file and puts APrefix, the written end (at most
  // ACap) and ASuffix under ARecordName, when the end lies past AFrom. AHasStored: the record
  // on the disk counts bytes already.
  void Arm(const std::string& ARecordName, const std::string& APrefix, int64_t AFrom, const std::string& ASuffix,
           int64_t ACap, int64_t AWritten, bool AHasStored);
  void NoteWritten(int64_t AEnd);
  void Disarm();
};

namespace PartialSystem {
// The file a target's links lead to (the target itself where there are none).
std::string ResolveTarget(const std::string& ATarget);
// Whether ATarget is a regular file or not there yet.
bool IsFileOrNone(const std::string& ATarget);
void SetKeptNotice(const std::string& ABytes);
}  // namespace PartialSystem

}  // namespace brondle
