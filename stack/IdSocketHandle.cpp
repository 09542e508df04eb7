#include "stack/IdSocketHandle.h"

#include <typeinfo>

#include "core/IdException.h"

namespace brondle {

namespace {

constexpr const char* kCouldNotBindSocket = "Could not bind socket. Address and port are already in use.";
constexpr const char* kInvalidPortRange = "Invalid Port Range (%d - %d)";
constexpr const char* kCanNotBindInPortRange = "Can not bind in port range (%d - %d)";
constexpr const char* kCannotChangeIPVersion = "Cannot change IPVersion when connected";
constexpr const char* kCannotAssign = "Cannot assign this object to a socket handle.";

TIdStack& Stack() {
  TIdStack* stack = SharedStack();
  // Only reachable when a handle is used while no component keeps the stack alive.
  if (stack == nullptr) EIdException::ThrowNew("Stack Class is undefined.");
  return *stack;
}

}  // namespace

// Adopting the invalid socket makes no stack call, so a handle can be created before the shared
// stack exists.
TIdSocketHandle::TIdSocketHandle() { ResetHandle(TIdLocalAddress::Reset); }

TIdSocketHandle::~TIdSocketHandle() {
  try {
    CloseHandle();
  } catch (...) {
    // A destructor must not throw; closing itself never fails.
  }
}

void TIdSocketHandle::CopyFrom(const TObject& ASource) {
  // The exact dynamic types are compared, so a derived handle is refused as well; the static_cast
  // below relies on this test.
  if (typeid(ASource) != typeid(*this)) EIdException::ThrowNew(kCannotAssign);
  const auto& source = static_cast<const TIdSocketHandle&>(ASource);
  if (&source == this) return;
  IP = source.IP;
  Port = source.Port;
  RemoteIP = source.RemoteIP;
  RemotePort = source.RemotePort;
  FIPVersion = source.FIPVersion;
}

void TIdSocketHandle::AdoptSocket(TIdStackSocketHandle ASocket) {
  FSocketValue.store(ASocket);
  FIsAllocated.store(ASocket != Id_INVALID_SOCKET);
  // The set watches just the current socket. For an invalid one it stays empty, and IsReadable
  // then reports a closed connection.
  FReadinessSet.reset();
  if (ASocket != Id_INVALID_SOCKET) {
    FReadinessSet = TIdSocketList::CreateSocketList();
    FReadinessSet->AddSocket(ASocket);
  }
}

void TIdSocketHandle::AllocateHandle(int ASocketType, int AProtocol) {
  // AdoptSocket overwrites the stored value, so a socket that is still open has to be closed
  // before the new one replaces it.
  CloseHandle();
  AdoptSocket(Stack().CreateSocket(ASocketType, AProtocol, FIPVersion,
                                   UseOverlapped ? TIdOverlappedIO::On : TIdOverlappedIO::Off));
}

void TIdSocketHandle::CloseHandle() {
  // Clearing the flag first tells a connect running on another thread that the failure it
  // is about to see was asked for.
  if (!FIsAllocated.exchange(false)) return;
  // The exchange above lets just one of several simultaneous callers reach this point, so the
  // socket is disconnected once. The value is still stored here because only the flag has been
  // cleared.
  Stack().DisconnectSocket(FSocketValue.load());
  AdoptSocket(Id_INVALID_SOCKET);
}

bool TIdSocketHandle::TryBind() {
  // Whatever fails here only means "this address and port cannot be had".
  try {
    Stack().BindSocket(SocketValue(), IP, Port, FIPVersion);
    // When Port was 0 the system chose the port, and this fetches the choice. It sits inside the
    // try, so a failed query counts as a failed bind too.
    UpdateLocalBinding();
    return true;
  } catch (...) {
    return false;
  }
}

void TIdSocketHandle::BindHandle() {
  // A fixed port, or a range with either limit at 0, gets a single attempt; with Port 0 that
  // attempt leaves the choice to the system.
  if (Port != 0 || ClientPortMin == 0 || ClientPortMax == 0) {
    if (!TryBind()) EIdCouldNotBindSocket::ThrowNew(kCouldNotBindSocket);
    return;
  }
  if (ClientPortMin > ClientPortMax) {
    EIdInvalidPortRange::ThrowNew(Format(kInvalidPortRange, ClientPortMin, ClientPortMax));
  }
  // Ports are tried from the top: for 5000 to 5002 the order is 5002, 5001, 5000, ending at the
  // first that binds. Equal limits give one attempt.
  for (int port = ClientPortMax; port >= ClientPortMin; --port) {
    Port = port;
    if (TryBind()) return;
  }
  EIdCanNotBindPortInRange::ThrowNew(Format(kCanNotBindInPortRange, ClientPortMin, ClientPortMax));
}

void TIdSocketHandle::ConnectToPeer() {
  Stack().ConnectSocket(SocketValue(), RemoteIP, RemotePort, FIPVersion);
  // Connecting an unbound socket makes the system pick its local address and port, so the local
  // end is known only after the connect.
  UpdateLocalBinding();
  UpdatePeerBinding();
}

int TIdSocketHandle::SendData(const TBytes& ABuffer, int AOffset, int ASize) {
  return Stack().SendBytes(SocketValue(), ABuffer, AOffset, ASize);
}

int TIdSocketHandle::ReceiveData(TBytes& VBuffer) { return Stack().ReceiveBytes(SocketValue(), VBuffer); }

int TIdSocketHandle::ReceiveInto(void* ABuffer, int ALength) {
  return Stack().ReceiveInto(SocketValue(), ABuffer, ALength);
}

int TIdSocketHandle::ReceiveWaiting(void* ABuffer, int ALength) {
  // An unallocated socket is left to the readability wait, which reports it.
  if (!IsAllocated()) return -1;
  return Stack().ReceiveWaiting(SocketValue(), ABuffer, ALength);
}

int TIdSocketHandle::ReceiveDatagramFrom(TBytes& VBuffer, std::string& VIP, int& VPort) {
  return Stack().ReceiveDatagram(SocketValue(), VBuffer, VIP, VPort, Id_IPv4);
}

bool TIdSocketHandle::IsReadable(int ATimeout) {
  if (!IsAllocated() || !FReadinessSet) {
    EIdConnClosedGracefully::ThrowNew(RSIdException::ConnectionClosedGracefully);
  }
  return FReadinessSet->WaitReadable(ATimeout);
}

void TIdSocketHandle::SetPeerAddress(const std::string& AIP, int APort) {
  RemoteIP = AIP;
  RemotePort = APort;
}

void TIdSocketHandle::SetLocalAddress(const std::string& AIP, int APort) {
  IP = AIP;
  Port = APort;
}

void TIdSocketHandle::ResetHandle(TIdLocalAddress ALocal) {
  // The socket value is lost here without a disconnect, so a caller that wants the socket closed
  // has to call CloseHandle first.
  AdoptSocket(Id_INVALID_SOCKET);
  if (ALocal == TIdLocalAddress::Reset) {
    IP.clear();
    Port = 0;
  }
  RemoteIP.clear();
  RemotePort = 0;
  // No socket is held at this point, so setting the family directly still keeps the rule that
  // SetIPVersion enforces.
  FIPVersion = Id_IPv4;
}

void TIdSocketHandle::UpdateLocalBinding() { Stack().QueryBoundAddress(SocketValue(), IP, Port); }

void TIdSocketHandle::UpdatePeerBinding() { Stack().QueryPeerAddress(SocketValue(), RemoteIP, RemotePort); }

void TIdSocketHandle::SetIPVersion(TIdIPVersion AValue) {
  if (AValue == FIPVersion) return;
  if (IsAllocated()) EIdCannotSetIPVersionWhenConnected::ThrowNew(kCannotChangeIPVersion);
  FIPVersion = AValue;
}

}  // namespace brondle
