#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace brondle {

// Mutual exclusion that the holding thread may take again; each Release matches one Acquire.
// Also BasicLockable (lock/unlock), so std::lock_guard and std::unique_lock work with it.
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Acquire() { FMutex.lock(); }
  void Release() { FMutex.unlock(); }

  void lock() { Acquire(); }
  void unlock() { Release(); }

 private:
  std::recursive_mutex FMutex;
};

// Readers-writer lock. Any number of threads read, or one thread writes. The writing thread
// may take the write lock again and may also take the read lock; each End matches one Begin.
// A writer that ends its last write while still holding reads keeps them as an ordinary reader.
// Waiting writers hold back new readers (a thread that already reads may read again).
// A reader asking to write while it still reads would wait for itself forever; that request
// throws EPlatformError instead. An End without its Begin is ignored.
class TMultiReadExclusiveWriteSynchronizer {
 public:
  TMultiReadExclusiveWriteSynchronizer() = default;
  TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
  TMultiReadExclusiveWriteSynchronizer& operator=(const TMultiReadExclusiveWriteSynchronizer&) = delete;

  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::thread::id FWriter;
  int FWriteDepth = 0;
  int FWriterReads = 0;  // reads taken by the writer while it writes
  int FReaderTotal = 0;  // reads held by readers, nested ones included
  int FWaitingWriters = 0;
  std::map<std::thread::id, int> FReaders;
};

// Scope guards: the lock is released on every way out of the scope.
class TReadGuard {
 public:
  explicit TReadGuard(TMultiReadExclusiveWriteSynchronizer& ALock) : FLock(ALock) { FLock.BeginRead(); }
  ~TReadGuard() { FLock.EndRead(); }
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer& FLock;
};

class TWriteGuard {
 public:
  explicit TWriteGuard(TMultiReadExclusiveWriteSynchronizer& ALock) : FLock(ALock) { FLock.BeginWrite(); }
  ~TWriteGuard() { FLock.EndWrite(); }
  TWriteGuard(const TWriteGuard&) = delete;
  TWriteGuard& operator=(const TWriteGuard&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer& FLock;
};

}  // namespace brondle
