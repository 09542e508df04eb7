#include "net/IdIOHandlerStack.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/IdException.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdSocketList.h"
#include "stack/IdStack.h"
#include "stack/IdStackBSDBase.h"

namespace brondle {

namespace {


bool IsPendingConnect(int ACode) {
  return ACode == Id_WSAEINPROGRESS || ACode == Id_WSAEWOULDBLOCK || ACode == Id_WSAEALREADY;
}

}  // namespace

TIdIOHandler* CreateIOHandlerStack(TComponent* AOwner) { return new TIdIOHandlerStack(AOwner); }

// The stack handler is the default class from the start; a program may register another.
// A client connecting on one thread reads the slot while another thread may set it.
namespace {
std::atomic<TIdIOHandlerClass> GDefaultClass{&CreateIOHandlerStack};
}  // namespace

TIdIOHandlerClass DefaultIOHandlerClass() { return GDefaultClass.load(); }
void SetDefaultIOHandlerClass(TIdIOHandlerClass AClass) { GDefaultClass.store(AClass ? AClass : &CreateIOHandlerStack); }

TIdIOHandlerStack::TIdIOHandlerStack(TComponent* AOwner) : TIdIOHandlerSocket(AOwner) {}

TIdIOHandlerStack::~TIdIOHandlerStack() = default;

void TIdIOHandlerStack::EstablishConnection() {
  TIdIOHandlerSocket::EstablishConnection();

  TIdCustomTransparentProxy* proxy = ProxyIfSet();
  const bool tunnel = proxy && proxy->IsActive();
  const std::string host = tunnel ? proxy->Host : Host();
  const int32_t port = tunnel ? proxy->Port : Port();

  std::string address;
  if (TIdStack::IsIPv4Literal(host)) {
    address = host;
  } else {
    if (OnStatus) ReportStatus(stResolving, host);
    address = SharedStack()->ResolveHostName(host, FSocketHandle->IPVersion());
  }
  FSocketHandle->SetPeerAddress(address, port);
  if (OnStatus) ReportStatus(stConnecting, FSocketHandle->RemoteIP);
  if (ConnectTimeout != 0) {
    ConnectWithDeadline(ConnectTimeout);
  } else {
    FSocketHandle->ConnectToPeer();
  }
  if (tunnel) proxy->OpenThrough(*this, Host(), Port());
}

// The system cannot be relied on to end a blocked connect when another thread closes the
// socket, so the deadline is kept with a non-blocking connect and a bounded writability wait
// on the calling thread.
void TIdIOHandlerStack::ConnectWithDeadline(int32_t ATimeout) {
  auto* stack = dynamic_cast<TIdStackBSDBase*>(SharedStack());
  if (!stack) {
    FSocketHandle->ConnectToPeer();
    return;
  }
  const TIdStackSocketHandle socket = FSocketHandle->SocketValue();
  const std::string ip = FSocketHandle->RemoteIP;
  const int port = FSocketHandle->RemotePort;
  const TIdIPVersion family = FSocketHandle->IPVersion();
  try {
    stack->SetSocketBlocking(socket, TIdSocketMode::NonBlocking);
    bool pending = false;
    try {
      stack->ConnectSocket(socket, ip, port, family);
    } catch (const EIdSocketError& e) {
      if (!IsPendingConnect(e.ErrorCode())) throw;
      pending = true;
    }
    if (pending) {
      const auto start = std::chrono::steady_clock::now();
      bool ready = false;
      for (;;) {
        int32_t wait = TimeoutNever;
        if (ATimeout >= 0) {
          const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
          if (spent >= ATimeout) break;
          wait = static_cast<int32_t>(ATimeout - spent);
        }
        auto writable = TIdSocketList::CreateSocketList();
        auto failed = TIdSocketList::CreateSocketList();
        writable->AddSocket(socket);
        failed->AddSocket(socket);
        if (writable->WaitForSockets(nullptr, writable.get(), failed.get(), wait)) {
          ready = true;
          break;
        }
        if (ATimeout < 0) continue;
      }
      if (!ready) {
        CloseHandler();
        EIdConnectTimeout::ThrowNew(RSIdException::ConnectTimeout);
      }
      // A second connect reports how the first one ended: success (or "already
      // connected"), or the error that ended it.
      try {
        stack->ConnectSocket(socket, ip, port, family);
      } catch (const EIdSocketError& e) {
        if (e.ErrorCode() != Id_WSAEISCONN) throw;
      }
    }
    stack->SetSocketBlocking(socket, TIdSocketMode::Blocking);
    FSocketHandle->UpdateLocalBinding();
    FSocketHandle->UpdatePeerBinding();
  } catch (const EIdConnectTimeout&) {
    throw;
  } catch (const EIdSocketError& e) {
    if (e.ErrorCode() == 0) EIdConnectException::ThrowNew(std::string(e.what()));
    throw;
  } catch (const EIdConnectException&) {
    throw;
  } catch (const std::exception& e) {
    EIdConnectException::ThrowNew(std::string(e.what()));
  }
}

int32_t TIdIOHandlerStack::FillInputBuffer(TIdOnDisconnect AOnDisconnect, int32_t ATimeout, TIdOnTimeout AOnTimeout) {
  if (!BeginReceive(AOnDisconnect, ATimeout)) return 0;
  const int32_t block = std::max(RecvBufferSize, IdMinReceiveBlock);
  // What has arrived already is taken without a wait; the read timeout only bounds the wait
  // for bytes that are not there yet.
  const TIdTransportReceive receive = [this, ATimeout](uint8_t* AInto, int32_t ALength) {
    const int32_t waiting = FSocketHandle->ReceiveWaiting(AInto, ALength);
    if (waiting >= 0) return waiting;
    if (!FSocketHandle->IsReadable(ATimeout)) return -1;
    if (!SocketIsOpen()) EIdClosedSocket::ThrowNew(RSIdException::StatusDisconnected);
    return static_cast<int32_t>(FSocketHandle->ReceiveInto(AInto, ALength));
  };
  int32_t n;
  do {
    n = EndReceive(ReceiveBlock(block, receive), AOnDisconnect, AOnTimeout);
  } while (n == 0 && SocketIsOpen());
  return n;
}

bool TIdIOHandlerStack::AwaitReadable(int32_t ATimeout) {
  return FSocketHandle && FSocketHandle->IsReadable(ATimeout);
}

bool TIdIOHandlerStack::IsConnected() {
  try {
    FillInputBuffer(TIdOnDisconnect::Quiet, 0, TIdOnTimeout::Quiet);
  } catch (const EIdSocketError&) {
    // A connection the peer reset is simply no longer connected; asking must not fail.
    NoteTransportCount(0, TIdOnDisconnect::Quiet);
  }
  return TIdIOHandlerSocket::IsConnected();
}

void TIdIOHandlerStack::SendTransportBytes(const TBytes& ABytes) {
  if (!SocketIsOpen()) EIdNotConnected::ThrowNew(RSIdException::NotConnected);
  const int total = static_cast<int>(ABytes.size());
  int sent = 0;
  while (sent < total) {
    const int n = FSocketHandle->SendData(ABytes, sent, total - sent);
    NoteTransportCount(n, TIdOnDisconnect::Raise);
    // A send that moves nothing must not spin, even while unread input keeps the
    // connection counted as open.
    if (n <= 0) EIdConnClosedGracefully::ThrowNew(RSIdException::ConnectionClosedGracefully);
    AddWork(wkWrite, n);
    sent += n;
  }
}

}  // namespace brondle
