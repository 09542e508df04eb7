#include "net/IdIOHandlerSocket.h"

#include <optional>
#include <string_view>
#include <typeinfo>

#include "net/IdSocks.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"

namespace brondle {

namespace {
// Destination's port part is read from at most this many characters.
constexpr std::size_t kMaxPortTextLength = 255;
// A port number longer than this (its sign included) is no port: the default is used.
constexpr std::size_t kMaxPortNumberLength = 10;

}  // namespace

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* AOwner) : TIdIOHandler(AOwner) { OwnInitializeDefaults(); }

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  // Closing happens here because the base destructor runs after FSocketHandle is gone.
  if (IsOpen() || SocketIsOpen()) TIdIOHandlerSocket::CloseHandler();
  FPrivateProxy.reset();
  FSocketHandle.reset();
}

void TIdIOHandlerSocket::InitializeDefaults() {
  TIdIOHandler::InitializeDefaults();
  OwnInitializeDefaults();
}

void TIdIOHandlerSocket::OwnInitializeDefaults() {
  FUseNagle = true;
  FIPVersion.reset();
}

bool TIdIOHandlerSocket::SocketIsOpen() const { return FSocketHandle && FSocketHandle->IsAllocated(); }

void TIdIOHandlerSocket::SetUseNagle(bool AValue) {
  if (AValue == FUseNagle) return;
  FUseNagle = AValue;
  // Without an open socket the value is only stored; EstablishConnection applies it after binding.
  if (SocketIsOpen()) ApplyNagle();
}

void TIdIOHandlerSocket::ApplyNagle() {
  SharedStack()->WriteSocketOption(FSocketHandle->SocketValue(), Id_IPPROTO_TCP, Id_TCP_NODELAY, FUseNagle ? 0 : 1);
}

std::string TIdIOHandlerSocket::Destination() const {
  std::string out = Host();
  if (Port() > 0 && Port() != DefaultPort) out += ":" + std::to_string(Port());
  return out;
}

void TIdIOHandlerSocket::SetDestination(const std::string& AValue) {
  const auto colon = AValue.rfind(':');
  if (colon == std::string::npos) return;
  SetHost(AValue.substr(0, colon));
  const std::string_view portText =
      TrimView(std::string_view(AValue).substr(colon + 1, kMaxPortTextLength), TIdTrimSet::Controls);
  // Ten characters always fit 64 bits; the port keeps the low 32 of them.
  const std::optional<int64_t> port =
      portText.size() <= kMaxPortNumberLength ? ParseDecimal(portText, TIdSignRule::Signed) : std::nullopt;
  SetPort(port ? static_cast<int32_t>(*port) : DefaultPort);
}

void TIdIOHandlerSocket::OpenHandler() {
  TIdIOHandler::OpenHandler();
  if (FSocketHandle) {
    FSocketHandle->ResetHandle(TIdLocalAddress::Reset);
  } else {
    FSocketHandle = std::make_unique<TIdSocketHandle>();
  }
  FSocketHandle->ClientPortMin = 0;
  FSocketHandle->ClientPortMax = 0;
  // Without a host or a positive port the handler opens with no socket allocated or bound here.
  if (!Host().empty() && Port() > 0) EstablishConnection();
}

void TIdIOHandlerSocket::CloseHandler() {
  if (FSocketHandle) FSocketHandle->CloseHandle();
  TIdIOHandler::CloseHandler();
}

void TIdIOHandlerSocket::DoBeforeBind() {
  if (OnBeforeBind) OnBeforeBind(this);
}

void TIdIOHandlerSocket::DoAfterBind() {
  if (OnAfterBind) OnAfterBind(this);
}

void TIdIOHandlerSocket::EstablishConnection() { PrepareSocket(ConnectFamily().value_or(IdDefaultIPVersion)); }

void TIdIOHandlerSocket::PrepareSocket(TIdIPVersion AFamily) {
  DoBeforeBind();
  FSocketHandle->SetIPVersion(AFamily);
  FSocketHandle->AllocateHandle(Id_SOCK_STREAM, 0);
  if (!BoundIP.empty()) FSocketHandle->IP = BoundIP;
  FSocketHandle->Port = BoundPort;
  FSocketHandle->ClientPortMin = 0;
  FSocketHandle->ClientPortMax = 0;
  FSocketHandle->BindHandle();
  ApplyNagle();
  DoAfterBind();
}

std::optional<TIdIPVersion> TIdIOHandlerSocket::ConnectFamily() const {
  // Through a transparent proxy the socket goes to the proxy: a proxy given as an address
  // decides the family, and the destination's family is the proxy's business.
  const TIdCustomTransparentProxy* proxy = ProxyIfSet();
  if (proxy && proxy->IsActive()) {
    if (TIdStack::IsIPv4Literal(proxy->Host)) return Id_IPv4;
    if (proxy->Host.find(':') != std::string::npos) return Id_IPv6;
  }
  return FIPVersion;
}

TIdCustomTransparentProxy* TIdIOHandlerSocket::ProxyIfSet() const {
  if (FPrivateProxy) return FPrivateProxy.get();
  return FProxyRef.Get();
}

TIdCustomTransparentProxy* TIdIOHandlerSocket::TransparentProxy() {
  // Once created, the private object is also what ProxyIfSet answers from then on.
  if (TIdCustomTransparentProxy* p = ProxyIfSet()) return p;
  FPrivateProxy = std::make_unique<TIdSocksInfo>();
  return FPrivateProxy.get();
}

void TIdIOHandlerSocket::SetTransparentProxy(TIdCustomTransparentProxy* AValue) {
  if (!AValue) {
    FPrivateProxy.reset();
    FProxyRef = nullptr;
    return;
  }
  if (AValue == FPrivateProxy.get() || AValue == FProxyRef.Get()) return;
  if (AValue->Owner()) {
    FPrivateProxy.reset();
    FProxyRef = AValue;
    return;
  }
  FProxyRef = nullptr;
  // A private instance of exactly the same class is reused and only its settings are overwritten.
  // The caller keeps AValue.
  if (!FPrivateProxy || typeid(*FPrivateProxy) != typeid(*AValue)) FPrivateProxy = AValue->CreateSameClass();
  FPrivateProxy->AssignFrom(*AValue);
}

}  // namespace brondle
