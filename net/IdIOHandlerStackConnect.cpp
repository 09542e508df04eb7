// Connecting the stack handler to the addresses of its host.
//
// A name may stand for several addresses of both families, and any of them may be down, refuse,
// or drop what we send without an answer. Waiting for each in turn would let one silent
// address hold the connect until the system gives up on it (minutes), so the attempts overlap
// (RFC 8305): each gets a head start of IdConnectAttemptDelayMs, a failure hands over at once,
// and the first to connect wins. All connects are non-blocking and waited for on the calling
// thread with the socket-set wait, so the connect time-out is one limit over all of them.

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "core/IdException.h"
#include "net/IdIOHandlerStack.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdSocketList.h"
#include "stack/IdStack.h"
#include "stack/IdStackBSDBase.h"

namespace brondle {

namespace {

using Clock = std::chrono::steady_clock;

// Every attempt under way is waited on in one socket set.
static_assert(static_cast<int>(IdMaxHostAddresses) <= IdMaxSocketSetSize);

bool IsPendingConnect(int ACode) {
  return ACode == Id_WSAEINPROGRESS || ACode == Id_WSAEWOULDBLOCK || ACode == Id_WSAEALREADY;
}

// Milliseconds until ATime, rounded up so that a wait never ends before it; 0 once past.
int32_t MsUntil(Clock::time_point ATime) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(ATime - Clock::now()).count();
  return left > 0 ? static_cast<int32_t>(left) : 0;
}

// Asks a socket whose connect has shown readiness how it ended: a second connect succeeds (or
// says "already connected"), raises the error the first one ended with, or says it is still
// under way. True when connected.
bool ConnectFinished(TIdStackBSDBase& AStack, TIdSocketHandle& AHandle) {
  try {
    AStack.ConnectSocket(AHandle.SocketValue(), AHandle.RemoteIP, AHandle.RemotePort, AHandle.IPVersion());
  } catch (const EIdSocketError& e) {
    if (e.ErrorCode() == Id_WSAEISCONN) return true;
    if (IsPendingConnect(e.ErrorCode())) return false;
    throw;
  }
  return true;
}

// Raises an attempt's failure as the caller of a connect expects it: a socket error with a
// code, or EIdConnectException.
[[noreturn]] void RaiseConnectFailure(const std::exception_ptr& AFailure) {
  try {
    std::rethrow_exception(AFailure);
  } catch (const EIdSocketError& e) {
    if (e.ErrorCode() == 0) EIdConnectException::ThrowNew(std::string(e.what()));
    throw;
  }
}

}  // namespace

bool TIdIOHandlerStack::StartConnect(TIdStackBSDBase* AStack, const TIdHostAddress& AAddress, int32_t APort) {
  if (OnStatus) ReportStatus(stConnecting, AAddress.IP);
  PrepareSocket(AAddress.IPVersion);
  FSocketHandle->SetPeerAddress(AAddress.IP, APort);
  if (!AStack) {
    FSocketHandle->ConnectToPeer();
    return true;
  }
  AStack->SetSocketBlocking(FSocketHandle->SocketValue(), TIdSocketMode::NonBlocking);
  try {
    AStack->ConnectSocket(FSocketHandle->SocketValue(), AAddress.IP, APort, AAddress.IPVersion);
  } catch (const EIdSocketError& e) {
    if (!IsPendingConnect(e.ErrorCode())) throw;
    return false;
  }
  return true;
}

void TIdIOHandlerStack::ConnectToAddresses(const TIdHostAddresses& AAddresses, int32_t APort, int32_t ATimeout) {
  auto* stack = dynamic_cast<TIdStackBSDBase*>(SharedStack());
  if (AAddresses.empty()) {
    if (stack) stack->RaiseForErrorCode(Id_WSANO_DATA);
    EIdConnectException::ThrowNew(RSIdException::NotConnected);
  }
  const bool limited = ATimeout > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? ATimeout : 0);
  // Attempts under way. Each is opened in FSocketHandle, so that the bind callbacks see the
  // socket being bound, then moved here; the winner goes back. What is left is closed by the
  // handles' destructors on every way out.
  std::vector<std::unique_ptr<TIdSocketHandle>> pending;
  std::exception_ptr lastFailure;
  Clock::time_point nextStart = Clock::now();
  size_t next = 0;
  bool connected = false;
  bool timedOut = false;

  while (!connected) {
    if (limited && Clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    if (next < AAddresses.size() && (pending.empty() || Clock::now() >= nextStart)) {
      try {
        connected = StartConnect(stack, AAddresses[next++], APort);
        if (!connected) {
          pending.push_back(std::exchange(FSocketHandle, std::make_unique<TIdSocketHandle>()));
          nextStart = Clock::now() + std::chrono::milliseconds(IdConnectAttemptDelayMs);
        }
      } catch (const EIdException&) {
        // This address is out; the next one starts at once.
        lastFailure = std::current_exception();
        FSocketHandle->CloseHandle();
      }
      continue;
    }
    if (pending.empty()) break;  // every address has failed

    int32_t wait = next < AAddresses.size() ? MsUntil(nextStart) : TimeoutNever;
    if (limited) wait = wait == TimeoutNever ? MsUntil(deadline) : std::min(wait, MsUntil(deadline));
    auto writable = TIdSocketList::CreateSocketList();
    auto failed = TIdSocketList::CreateSocketList();
    for (const auto& attempt : pending) {
      writable->AddSocket(attempt->SocketValue());
      failed->AddSocket(attempt->SocketValue());
    }
    if (!writable->WaitForSockets(nullptr, writable.get(), failed.get(), wait)) continue;
    for (size_t i = 0; i < pending.size() && !connected;) {
      const TIdStackSocketHandle socket = pending[i]->SocketValue();
      if (!writable->ContainsSocket(socket) && !failed->ContainsSocket(socket)) {
        ++i;
        continue;
      }
      try {
        if (ConnectFinished(*stack, *pending[i])) {
          FSocketHandle = std::move(pending[i]);
          connected = true;
        } else {
          ++i;
        }
      } catch (const EIdException&) {
        lastFailure = std::current_exception();
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        nextStart = Clock::now();
      }
    }
  }
  pending.clear();

  if (connected) {
    if (stack) {
      stack->SetSocketBlocking(FSocketHandle->SocketValue(), TIdSocketMode::Blocking);
      FSocketHandle->UpdateLocalBinding();
      FSocketHandle->UpdatePeerBinding();
    }
    return;
  }
  if (timedOut) {
    CloseHandler();
    EIdConnectTimeout::ThrowNew(RSIdException::ConnectTimeout);
  }
  RaiseConnectFailure(lastFailure);
}

}  // namespace brondle
