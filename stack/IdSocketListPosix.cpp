#include "stack/IdSocketListPosix.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "core/IdException.h"
#include "stack/IdStackBSDBase.h"

namespace brondle {

namespace {

constexpr const char* kSetSizeExceeded = "Set Size Exceeded.";

// poll reports POLLHUP and POLLERR even when they were not asked for. They count as readable so
// that a waiting reader wakes and meets the hang-up or error in its next receive.
constexpr short kReadableEvents = POLLIN | POLLHUP | POLLERR;
constexpr short kWritableEvents = POLLOUT | POLLHUP | POLLERR;
constexpr short kErrorEvents = POLLPRI | POLLERR;

[[noreturn]] void RaiseSocketError(int ACode) {
  if (auto* stack = dynamic_cast<TIdStackBSDBase*>(SharedStack())) stack->RaiseForErrorCode(ACode);
  // Without a stack there is no text table; the code still tells the failure.
  throw EIdSocketError(ACode, "Socket Error # " + std::to_string(ACode) + "\r\n");
}

// Waits like a select on the descriptors: -2 waits without limit, other values are
// milliseconds. Interruptions by signals are resumed with the time that is left. Returns
// the number of entries with events; a descriptor that is not open fails the wait as it
// would fail a select.
int PollEntries(pollfd* AEntries, int ACount, int ATimeout) {
  // Like select, an empty set or a negative limit is an invalid argument rather than a
  // wait that never ends.
  if (ACount == 0 || (ATimeout < 0 && ATimeout != TimeoutNever)) RaiseSocketError(Id_WSAEINVAL);
  using Clock = std::chrono::steady_clock;
  const bool unlimited = ATimeout == TimeoutNever;
  // Fixed once before the loop, so repeated signals cannot stretch the total wait. An unlimited
  // wait never reads it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : ATimeout);
  int wait = unlimited ? -1 : ATimeout;
  for (;;) {
    const int rc = poll(AEntries, static_cast<nfds_t>(ACount), wait);
    if (rc >= 0) {
      // poll counts a descriptor that is not open as an entry with events and still succeeds, so
      // without this scan it would pass for activity. One such entry fails the whole wait, even if
      // others are ready.
      for (int i = 0; i < ACount; ++i) {
        if (AEntries[i].revents & POLLNVAL) RaiseSocketError(Id_WSAEBADF);
      }
      return rc;
    }
    if (errno != EINTR) {
      if (auto* stack = dynamic_cast<TIdStackBSDBase*>(SharedStack())) stack->RaiseFromLastError();
      RaiseSocketError(errno);
    }
    if (!unlimited) {
      // Rounded up so that a part of a millisecond does not become an early timeout: a 100 ms wait
      // interrupted after 30.4 ms goes on for 70. Past the deadline the result is 0, which polls
      // one last time without blocking.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
  }
}

}  // namespace

std::unique_ptr<TIdSocketList> CreatePlatformSocketList() { return std::make_unique<TIdSocketListPosix>(); }

TIdSocketListPosix::TIdSocketListPosix() = default;
TIdSocketListPosix::~TIdSocketListPosix() = default;

TIdSocketListPosix::TMembers TIdSocketListPosix::Snapshot() {
  TIdSocketListLock guard(*this);
  return FMembers;
}

TIdStackSocketHandle TIdSocketListPosix::SocketAt(int AIndex) {
  TIdSocketListLock guard(*this);
  if (AIndex < 0 || AIndex >= FMembers.Count) EIdStackSetSizeExceeded::ThrowNew(kSetSizeExceeded);
  return FMembers.Sockets[AIndex];
}

void TIdSocketListPosix::AddSocket(TIdStackSocketHandle ASocket) {
  TIdSocketListLock guard(*this);
  if (FMembers.Count >= IdMaxSocketSetSize) EIdStackSetSizeExceeded::ThrowNew(kSetSizeExceeded);
  // Duplicates are not filtered: a socket added twice takes two places, and RemoveSocket drops one
  // of them per call.
  FMembers.Sockets[FMembers.Count++] = ASocket;
}

std::unique_ptr<TIdSocketList> TIdSocketListPosix::CloneList() {
  auto clone = std::make_unique<TIdSocketListPosix>();
  // Only the source needs its lock here, since no other thread can know the clone yet.
  clone->FMembers = Snapshot();
  return clone;
}

int TIdSocketListPosix::SocketCount() {
  TIdSocketListLock guard(*this);
  return FMembers.Count;
}

void TIdSocketListPosix::RemoveSocket(TIdStackSocketHandle ASocket) {
  TIdSocketListLock guard(*this);
  for (int i = 0; i < FMembers.Count; ++i) {
    if (FMembers.Sockets[i] == ASocket) {
      // The order of members is not kept: the last one fills the gap.
      FMembers.Sockets[i] = FMembers.Sockets[--FMembers.Count];
      return;
    }
  }
}

void TIdSocketListPosix::ClearSockets() {
  TIdSocketListLock guard(*this);
  // Old handles stay in the array, but nothing reads at or beyond Count.
  FMembers.Count = 0;
}

bool TIdSocketListPosix::ContainsSocket(TIdStackSocketHandle ASocket) {
  TIdSocketListLock guard(*this);
  for (int i = 0; i < FMembers.Count; ++i) {
    if (FMembers.Sockets[i] == ASocket) return true;
  }
  return false;
}

bool TIdSocketListPosix::WaitForSockets(TIdSocketList* VReadList, TIdSocketList* VWriteList, TIdSocketList* VErrorList,
                                        int ATimeout) {
  TIdSocketList* lists[3] = {VReadList, VWriteList, VErrorList};
  const short interest[3] = {POLLIN, POLLOUT, POLLPRI};
  const short ready[3] = {kReadableEvents, kWritableEvents, kErrorEvents};

  // The copies are taken under each list's lock; the wait itself holds no lock.
  TMembers copies[3];
  std::array<pollfd, 3 * IdMaxSocketSetSize> entries{};
  int count = 0;
  for (int l = 0; l < 3; ++l) {
    if (lists[l] == nullptr) continue;
    TIdSocketListLock guard(*lists[l]);
    const int n = std::min(lists[l]->SocketCount(), IdMaxSocketSetSize);
    for (int i = 0; i < n; ++i) {
      copies[l].Sockets[i] = lists[l]->SocketAt(i);
      entries[count++] = pollfd{static_cast<int>(copies[l].Sockets[i]), interest[l], 0};
    }
    copies[l].Count = n;
  }
  const int rc = PollEntries(entries.data(), count, ATimeout);

  int at = 0;
  for (int l = 0; l < 3; ++l) {
    if (lists[l] == nullptr) continue;
    TIdSocketListLock guard(*lists[l]);
    lists[l]->ClearSockets();
    for (int i = 0; i < copies[l].Count; ++i, ++at) {
      if (entries[at].revents & ready[l]) lists[l]->AddSocket(copies[l].Sockets[i]);
    }
  }
  return rc > 0;
}

bool TIdSocketListPosix::WaitReadable(int ATimeout) {
  const TMembers copy = Snapshot();
  std::array<pollfd, IdMaxSocketSetSize> entries{};
  for (int i = 0; i < copy.Count; ++i) {
    entries[i] = pollfd{static_cast<int>(copy.Sockets[i]), POLLIN, 0};
  }
  int readable = 0;
  PollEntries(entries.data(), copy.Count, ATimeout);
  for (int i = 0; i < copy.Count; ++i) {
    if (entries[i].revents & kReadableEvents) ++readable;
  }
  return readable > 0;
}

bool TIdSocketListPosix::WaitReadableInto(std::unique_ptr<TIdSocketList>& VResult, int ATimeout) {
  const TMembers copy = Snapshot();
  std::array<pollfd, IdMaxSocketSetSize> entries{};
  for (int i = 0; i < copy.Count; ++i) {
    entries[i] = pollfd{static_cast<int>(copy.Sockets[i]), POLLIN, 0};
  }
  PollEntries(entries.data(), copy.Count, ATimeout);
  // Done after the wait, so a wait that raises leaves VResult untouched. After a timeout VResult
  // exists but is empty.
  if (!VResult) VResult = CreateSocketList();
  TIdSocketListLock guard(*VResult);
  VResult->ClearSockets();
  bool any = false;
  for (int i = 0; i < copy.Count; ++i) {
    if (entries[i].revents & kReadableEvents) {
      VResult->AddSocket(copy.Sockets[i]);
      any = true;
    }
  }
  return any;
}

}  // namespace brondle
