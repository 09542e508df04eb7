#include "net/IdIOHandlerStack.h"

#include <algorithm>
#include <atomic>

#include "core/IdException.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"
#include "stack/IdStackBSDBase.h"

namespace brondle {

TIdIOHandler* CreateIOHandlerStack(TComponent* AOwner) { return new TIdIOHandlerStack(AOwner); }

// The stack handler is the default class from the start; a program may register another.
// A client connecting on one thread reads the slot while another thread may set it.
namespace {
std::atomic<TIdIOHandlerClass> GDefaultClass{&CreateIOHandlerStack};
}  // namespace

TIdIOHandlerClass DefaultIOHandlerClass() { return GDefaultClass.load(); }
void SetDefaultIOHandlerClass(TIdIOHandlerClass AClass) {
  GDefaultClass.store(AClass ? AClass : &CreateIOHandlerStack);
}

TIdIOHandlerStack::TIdIOHandlerStack(TComponent* AOwner) : TIdIOHandlerSocket(AOwner) {}

TIdIOHandlerStack::~TIdIOHandlerStack() = default;

void TIdIOHandlerStack::EstablishConnection() {
  TIdCustomTransparentProxy* proxy = ProxyIfSet();
  const bool tunnel = proxy && proxy->IsActive();
  const std::string host = tunnel ? proxy->Host : Host();
  const int32_t port = tunnel ? proxy->Port : Port();

  if (OnStatus && !TIdStack::IsIPv4Literal(host)) ReportStatus(stResolving, host);
  ConnectToAddresses(SharedStack()->ResolveHostAddresses(host, ConnectFamily()), port, ConnectTimeout);
  if (tunnel) proxy->OpenThrough(*this, Host(), Port());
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

bool TIdIOHandlerStack::AwaitReadable(int32_t ATimeout) { return FSocketHandle && FSocketHandle->IsReadable(ATimeout); }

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
