#pragma once

// A small set of sockets to wait on with a timeout. Sets are made through
// TIdSocketList::CreateSocketList, so each system supplies its own class without changing
// the callers.

#include <memory>

#include "platform/Sync.h"
#include "stack/IdStack.h"

namespace brondle {

// The most sockets one set holds.
inline constexpr int IdMaxSocketSetSize = 64;

class TIdSocketList {
 public:
  virtual ~TIdSocketList();
  TIdSocketList(const TIdSocketList&) = delete;
  TIdSocketList& operator=(const TIdSocketList&) = delete;

  virtual TIdStackSocketHandle SocketAt(int AIndex) = 0;
  virtual void AddSocket(TIdStackSocketHandle ASocket) = 0;
  // A new set of the same class with the same members.
  virtual std::unique_ptr<TIdSocketList> CloneList() = 0;
  virtual int SocketCount() = 0;
  virtual void RemoveSocket(TIdStackSocketHandle ASocket) = 0;
  virtual void ClearSockets() = 0;
  virtual bool ContainsSocket(TIdStackSocketHandle ASocket) = 0;
  // Waits on the given sets (each may be null), not on this one; every given set is left
  // holding its ready members. True when at least one socket is ready.
  virtual bool WaitForSockets(TIdSocketList* VReadList, TIdSocketList* VWriteList, TIdSocketList* VErrorList,
                              int ATimeout);
  // Timeouts in milliseconds: TimeoutNever waits without limit, 0 polls.
  virtual bool WaitReadable(int ATimeout) = 0;
  // Also copies the readable members into VResult, creating it when absent.
  virtual bool WaitReadableInto(std::unique_ptr<TIdSocketList>& VResult, int ATimeout) = 0;

  void AcquireListLock() { FLock.Acquire(); }
  void ReleaseListLock() { FLock.Release(); }

  // A new, empty set of the registered class.
  static std::unique_ptr<TIdSocketList> CreateSocketList();

 protected:
  TIdSocketList();

 private:
  TCriticalSection FLock;
};

// Holds the list lock for a scope.
class TIdSocketListLock {
 public:
  explicit TIdSocketListLock(TIdSocketList& AList) : FList(AList) { FList.AcquireListLock(); }
  ~TIdSocketListLock() { FList.ReleaseListLock(); }
  TIdSocketListLock(const TIdSocketListLock&) = delete;
  TIdSocketListLock& operator=(const TIdSocketListLock&) = delete;

 private:
  TIdSocketList& FList;
};

using TIdSocketListClass = std::unique_ptr<TIdSocketList> (*)();

// The socket-set class of the system the library was built for, defined by the binding.
std::unique_ptr<TIdSocketList> CreatePlatformSocketList();

TIdSocketListClass RegisteredSocketListClass();
void SetRegisteredSocketListClass(TIdSocketListClass AClass);

}  // namespace brondle
