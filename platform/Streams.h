#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/MemoryBlock.h"
#include "platform/Object.h"

namespace brondle {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// A run of bytes in the caller's memory, for a write of several runs at once.
struct TByteRun {
  const void* Data;
  int64_t Count;
};

// A seekable byte stream with a 64-bit position and size. Read and Write move a run of
// bytes at the current position and return how many they moved; the Buffer forms throw
// when the whole run cannot be moved.
class TStream : public TObject {
 public:
  // Reads up to ACount bytes (fewer at the end of the stream); returns the number read.
  virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
  // Writes ACount bytes at the position, growing the stream as needed; returns the number written.
  virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
  // Moves the position and returns the new one. A position past the end is allowed (a later
  // write fills the gap with zero bytes); a negative resulting position throws EStreamError.
  virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;
  virtual int64_t Size();
  // Sets the size exactly; the position is kept unless it lies beyond the new end, in which
  // case it moves to the end.
  virtual void SetSize(int64_t ANewSize) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t APos) { Seek(APos, soBeginning); }

  // Throws EReadError unless exactly ACount bytes were read.
  void ReadBuffer(void* ABuffer, int64_t ACount);
  // Throws EWriteError unless exactly ACount bytes were written.
  void WriteBuffer(const void* ABuffer, int64_t ACount);
  // Writes the runs one after the other, each as by WriteBuffer. A stream that can hand
  // several runs to its storage in one call (a file's gathered write) does so instead.
  virtual void WriteRuns(const TByteRun* ARuns, size_t ACount);
  // Copies ACount bytes from ASource's position; ACount 0 copies the whole of ASource from its
  // start. Throws EReadError when the source runs dry first. Returns the count copied.
  int64_t CopyFrom(TStream& ASource, int64_t ACount);
};

// In-memory stream. The bytes live in a std::string so that a finished body can be moved
// out as text without a copy (ReleaseDataString).
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t ANewSize) override;

  void Clear();
  // The bytes; valid until the next write or size change.
  const char* Memory() const { return FData.data(); }
  // Moves all bytes out; the stream is left empty at position 0.
  std::string ReleaseDataString();

 protected:
  std::string FData;
  int64_t FPosition = 0;
};

// In-memory stream for big bodies: it reads, writes, seeks and sizes as TMemoryStream does,
// but its storage (TMemoryBlock) grows without holding an old and a new copy of the bytes at
// once, so a body of N bytes costs about N bytes of memory while it arrives. Its bytes are
// read in place (Memory, View); handing them over as a std::string would cost a copy.
class TLargeMemoryStream : public TStream {
 public:
  TLargeMemoryStream() = default;
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return FSize; }
  void SetSize(int64_t ANewSize) override;

  void Clear();
  // The bytes; valid until the next write or size change.
  const char* Memory() const { return FBlock.Data(); }
  std::string_view View() const { return {FBlock.Data(), static_cast<size_t>(FSize)}; }

 private:
  TMemoryBlock FBlock;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A memory stream created from a string; its position starts at 0.
class TStringStream : public TMemoryStream {
 public:
  TStringStream() = default;
  explicit TStringStream(std::string AData) { FData = std::move(AData); }
  const std::string& DataString() const { return FData; }
};

// A stream that keeps nothing: writes are counted and dropped, reads find nothing. Where a
// body has to be read off the wire without anyone wanting it, this costs no memory.
class TNullStream : public TStream {
 public:
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return FSize; }
  void SetSize(int64_t ANewSize) override;

 private:
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// File open modes: one access mode, optionally combined with one share mode.
// Share modes are advisory; POSIX builds do not enforce them.
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  // Creates the file, or truncates an existing one, and opens it for reading and writing.
  fmCreate = 0xFF00,
};

// A stream over an open file. Opening or creating failures throw EFOpenError / EFCreateError;
// a write the system cannot complete throws EWriteError, a failing read EReadError.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& AFileName, uint16_t AMode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(int64_t ANewSize) override;

 private:
  intptr_t FHandle = -1;
};

}  // namespace brondle
