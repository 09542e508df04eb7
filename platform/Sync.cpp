/*
 * Implements the readers-writer lock with one mutex around the counters and one condition variable
 * on which blocked threads sleep. The mutex is held only while the counters are checked or
 * changed, not while the caller reads or writes. Holders are tracked by thread id, so an End call
 * has to come from the thread that made the Begin.
 */
#include "platform/Sync.h"

#include "platform/Errors.h"

namespace brondle {

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(FMutex);
  if (FWriteDepth > 0 && FWriter == me) {
    ++FWriterReads;
    return;
  }
  auto it = FReaders.find(me);
  if (it == FReaders.end()) {
    // A thread that already reads must not queue behind a waiting writer: that writer waits
    // for this very thread.
    FChanged.wait(lk, [this] { return FWriteDepth == 0 && FWaitingWriters == 0; });
    it = FReaders.emplace(me, 0).first;
  }
  ++it->second;
  ++FReaderTotal;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lk(FMutex);
  if (FWriteDepth > 0 && FWriter == me && FWriterReads > 0) {
    --FWriterReads;
    return;
  }
  auto it = FReaders.find(me);
  if (it == FReaders.end()) return;
  --FReaderTotal;
  if (--it->second == 0) FReaders.erase(it);
  // New readers wait for writers only, so a departing reader can release nobody but a waiting
  // writer, and that one needs the total at zero.
  if (FReaderTotal == 0) FChanged.notify_all();
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(FMutex);
  if (FWriteDepth > 0 && FWriter == me) {
    ++FWriteDepth;
    return;
  }
  if (FReaders.count(me) != 0) {
    throw EPlatformError("Cannot take the write lock while holding the read lock");
  }
  ++FWaitingWriters;
  FChanged.wait(lk, [this] { return FWriteDepth == 0 && FReaderTotal == 0; });
  --FWaitingWriters;
  FWriter = me;
  FWriteDepth = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lk(FMutex);
  if (FWriteDepth == 0 || FWriter != me) return;
  if (--FWriteDepth > 0) return;
  FWriter = std::thread::id();
  if (FWriterReads > 0) {
    // This thread has no entry in FReaders yet: BeginWrite refuses a thread that reads, and its
    // reads since then were counted apart. The assignment therefore overwrites nothing.
    FReaders[me] = FWriterReads;
    FReaderTotal += FWriterReads;
    FWriterReads = 0;
  }
  FChanged.notify_all();
}

}  // namespace brondle
