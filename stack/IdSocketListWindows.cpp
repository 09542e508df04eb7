#include "stack/IdSocketListWindows.h"

#include <string>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "stack/IdStackBSDBase.h"
#include "stack/IdWinSock2.h"

namespace brondle {

namespace {

constexpr const char* kSetSizeExceeded = "Set Size Exceeded.";

static_assert(sizeof(fd_set::fd_array) / sizeof(SOCKET) == IdMaxSocketSetSize, "the library's set holds 64 sockets");

SOCKET S(TIdStackSocketHandle ASocket) { return static_cast<SOCKET>(ASocket); }

[[noreturn]] void RaiseSocketError(int ACode) {
  if (auto* stack = dynamic_cast<TIdStackBSDBase*>(SharedStack())) stack->RaiseForErrorCode(ACode);
  // Without a stack there is no text table; the code still tells the failure.
  throw EIdSocketError(ACode, "Socket Error # " + std::to_string(ACode) + "\r\n");
}

// Waits with select: TimeoutNever waits without limit, other values are milliseconds. Like
// select itself, sets without any member and negative limits are invalid arguments.
int WaitOnSets(fd_set* ARead, fd_set* AWrite, fd_set* AError, int ATimeout) {
  const auto members = [](const fd_set* ASet) { return ASet != nullptr ? ASet->fd_count : 0u; };
  if (members(ARead) + members(AWrite) + members(AError) == 0 || (ATimeout < 0 && ATimeout != TimeoutNever)) {
    RaiseSocketError(Id_WSAEINVAL);
  }
  timeval limit{ATimeout / 1000, (ATimeout % 1000) * 1000};
  const int rc = IdWinSock2::select(0, ARead, AWrite, AError, ATimeout == TimeoutNever ? nullptr : &limit);
  if (rc == SOCKET_ERROR) {
    if (auto* stack = dynamic_cast<TIdStackBSDBase*>(SharedStack())) stack->RaiseFromLastError();
    RaiseSocketError(IdWinSock2::WSAGetLastError());
  }
  return rc;
}

bool IsMember(SOCKET ASocket, fd_set& ASet) { return IdWinSock2::__WSAFDIsSet(ASocket, &ASet) != 0; }

// A copy of any set's members, taken under that set's lock.
fd_set CopyOf(TIdSocketList& AList) {
  TIdSocketListLock guard(AList);
  fd_set set{};
  const int n = AList.SocketCount();
  for (int i = 0; i < n && i < IdMaxSocketSetSize; ++i) set.fd_array[set.fd_count++] = S(AList.SocketAt(i));
  return set;
}

void ReplaceWithReady(TIdSocketList& AList, const fd_set& ACopy, fd_set& AReady) {
  TIdSocketListLock guard(AList);
  AList.ClearSockets();
  for (u_int i = 0; i < ACopy.fd_count; ++i) {
    if (IsMember(ACopy.fd_array[i], AReady)) AList.AddSocket(static_cast<TIdStackSocketHandle>(ACopy.fd_array[i]));
  }
}

}  // namespace

std::unique_ptr<TIdSocketList> CreatePlatformSocketList() { return std::make_unique<TIdSocketListWindows>(); }

TIdSocketListWindows::TIdSocketListWindows() : FSet{} {}
TIdSocketListWindows::~TIdSocketListWindows() = default;

fd_set TIdSocketListWindows::Snapshot() {
  TIdSocketListLock guard(*this);
  return FSet;
}

TIdStackSocketHandle TIdSocketListWindows::SocketAt(int AIndex) {
  TIdSocketListLock guard(*this);
  if (AIndex < 0 || AIndex >= static_cast<int>(FSet.fd_count)) EIdStackSetSizeExceeded::ThrowNew(kSetSizeExceeded);
  return static_cast<TIdStackSocketHandle>(FSet.fd_array[AIndex]);
}

void TIdSocketListWindows::AddSocket(TIdStackSocketHandle ASocket) {
  TIdSocketListLock guard(*this);
  if (FSet.fd_count >= IdMaxSocketSetSize) EIdStackSetSizeExceeded::ThrowNew(kSetSizeExceeded);
  FSet.fd_array[FSet.fd_count++] = S(ASocket);
}

std::unique_ptr<TIdSocketList> TIdSocketListWindows::CloneList() {
  auto clone = std::make_unique<TIdSocketListWindows>();
  clone->FSet = Snapshot();
  return clone;
}

int TIdSocketListWindows::SocketCount() {
  TIdSocketListLock guard(*this);
  return static_cast<int>(FSet.fd_count);
}

void TIdSocketListWindows::RemoveSocket(TIdStackSocketHandle ASocket) {
  TIdSocketListLock guard(*this);
  for (u_int i = 0; i < FSet.fd_count; ++i) {
    if (FSet.fd_array[i] == S(ASocket)) {
      // The order of members is not kept: the last one fills the gap.
      FSet.fd_array[i] = FSet.fd_array[--FSet.fd_count];
      return;
    }
  }
}

void TIdSocketListWindows::ClearSockets() {
  TIdSocketListLock guard(*this);
  FSet.fd_count = 0;
}

bool TIdSocketListWindows::ContainsSocket(TIdStackSocketHandle ASocket) {
  TIdSocketListLock guard(*this);
  // The same scan as the library's membership test, done here so that a set can be asked
  // before any stack has loaded the library.
  for (u_int i = 0; i < FSet.fd_count; ++i) {
    if (FSet.fd_array[i] == S(ASocket)) return true;
  }
  return false;
}

bool TIdSocketListWindows::WaitForSockets(TIdSocketList* VReadList, TIdSocketList* VWriteList,
                                          TIdSocketList* VErrorList, int ATimeout) {
  TIdSocketList* lists[3] = {VReadList, VWriteList, VErrorList};
  // The copies are taken under each list's lock; the wait itself holds no lock.
  fd_set copies[3]{};
  fd_set ready[3]{};
  for (int l = 0; l < 3; ++l) {
    if (lists[l] != nullptr) ready[l] = copies[l] = CopyOf(*lists[l]);
  }
  const int rc = WaitOnSets(lists[0] ? &ready[0] : nullptr, lists[1] ? &ready[1] : nullptr,
                            lists[2] ? &ready[2] : nullptr, ATimeout);
  for (int l = 0; l < 3; ++l) {
    if (lists[l] != nullptr) ReplaceWithReady(*lists[l], copies[l], ready[l]);
  }
  return rc > 0;
}

bool TIdSocketListWindows::WaitReadable(int ATimeout) {
  fd_set ready = Snapshot();
  return WaitOnSets(&ready, nullptr, nullptr, ATimeout) > 0;
}

bool TIdSocketListWindows::WaitReadableInto(std::unique_ptr<TIdSocketList>& VResult, int ATimeout) {
  const fd_set copy = Snapshot();
  fd_set ready = copy;
  const int rc = WaitOnSets(&ready, nullptr, nullptr, ATimeout);
  if (!VResult) VResult = CreateSocketList();
  ReplaceWithReady(*VResult, copy, ready);
  return rc > 0;
}

}  // namespace brondle
