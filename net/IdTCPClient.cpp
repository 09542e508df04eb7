#include "net/IdTCPClient.h"

#include "core/IdException.h"
#include "net/IdIOHandlerSocket.h"

namespace brondle {

TIdTCPClientCustom::TIdTCPClientCustom(TComponent* AOwner) : TIdTCPConnection(AOwner) {}

int32_t TIdTCPClientCustom::ConnectTimeout() const {
  return IOHandler() ? IOHandler()->ConnectTimeout : FConnectTimeout;
}

void TIdTCPClientCustom::SetConnectTimeout(int32_t AValue) {
  FConnectTimeout = AValue;
  if (IOHandler()) IOHandler()->ConnectTimeout = AValue;
}

int32_t TIdTCPClientCustom::ReadTimeout() const { return IOHandler() ? IOHandler()->ReadTimeout : FReadTimeout; }

void TIdTCPClientCustom::SetReadTimeout(int32_t AValue) {
  FReadTimeout = AValue;
  if (IOHandler()) IOHandler()->ReadTimeout = AValue;
}

void TIdTCPClientCustom::SetHost(const std::string& AValue) {
  FHost = AValue;
  // An empty host is stored but not passed on, so the handler keeps its previous one until
  // EstablishConnection writes the stored value.
  if (IOHandler() && !AValue.empty()) IOHandler()->SetHost(AValue);
}

void TIdTCPClientCustom::SetPort(int32_t AValue) {
  FPort = AValue;
  if (IOHandler() && AValue > 0) IOHandler()->SetPort(AValue);
}

void TIdTCPClientCustom::SetIPVersion(TIdIPVersion AValue) {
  FIPVersion = AValue;
  if (SocketIOHandler()) SocketIOHandler()->SetIPVersion(AValue);
}

void TIdTCPClientCustom::ClearIPVersion() {
  FIPVersion.reset();
  if (SocketIOHandler()) SocketIOHandler()->ClearIPVersion();
}

void TIdTCPClientCustom::SetOnBeforeBind(TIdNotifyEvent AValue) {
  FOnBeforeBind = std::move(AValue);
  if (SocketIOHandler()) SocketIOHandler()->OnBeforeBind = FOnBeforeBind;
}

void TIdTCPClientCustom::SetOnAfterBind(TIdNotifyEvent AValue) {
  FOnAfterBind = std::move(AValue);
  if (SocketIOHandler()) SocketIOHandler()->OnAfterBind = FOnAfterBind;
}

void TIdTCPClientCustom::SetIOHandler(TIdIOHandler* AValue) {
  TIdTCPConnection::SetIOHandler(AValue);
  TIdIOHandler* handler = IOHandler();
  if (!handler) return;
  if (FConnectTimeout > 0) handler->ConnectTimeout = FConnectTimeout;
  if (FReadTimeout > 0) handler->ReadTimeout = FReadTimeout;
  if (TIdIOHandlerSocket* socket = SocketIOHandler()) {
    if (FPort > 0) socket->SetPort(FPort);
    if (!FHost.empty()) socket->SetHost(FHost);
    socket->SetIPVersionLimit(FIPVersion);
    socket->OnBeforeBind = FOnBeforeBind;
    socket->OnAfterBind = FOnAfterBind;
  }
}

void TIdTCPClientCustom::SetTransparentProxy(TIdCustomTransparentProxy* AValue) {
  FTransparentProxy = AValue;
  FHandsProxy = true;
}

TIdCustomTransparentProxy* TIdTCPClientCustom::ConnectionProxy() const {
  if (FHandsProxy) return FTransparentProxy.Get();
  return SocketIOHandler() ? SocketIOHandler()->ProxyIfSet() : nullptr;
}

void TIdTCPClientCustom::NotifyConnected() {
  if (OnConnected) OnConnected(this);
}

TIdIOHandler* TIdTCPClientCustom::CreateDefaultIOHandler() { return DefaultIOHandlerClass()(this); }

void TIdTCPClientCustom::EstablishConnection() {
  if (IsConnected()) EIdAlreadyConnected::ThrowNew(RSIdException::AlreadyConnected);
  if (!IOHandler()) {
    TIdIOHandler* created = CreateDefaultIOHandler();
    SetIOHandler(created);
    created->OnStatus = OnStatus;
    SetOwnsIOHandler(true);
  }
  TIdIOHandler* handler = IOHandler();
  try {
    handler->SetPort(FPort);
    handler->SetHost(FHost);
    if (TIdIOHandlerSocket* socket = SocketIOHandler()) {
      socket->SetIPVersionLimit(ConnectIPVersion());
      if (FHandsProxy) socket->SetTransparentProxy(FTransparentProxy.Get());
    }
    if (FConnectTimeout > 0) handler->ConnectTimeout = FConnectTimeout;
    if (FReadTimeout > 0) handler->ReadTimeout = FReadTimeout;
    handler->OpenHandler();
    if (handler->Intercept()) handler->Intercept()->NoteConnect(this);
    ReportStatus(stConnected, FHost);
    NotifyConnected();
  } catch (...) {
    handler->CloseHandler();
    throw;
  }
}

std::string TIdTCPClientCustom::ConnectAndReadAll() {
  EstablishConnection();
  std::string result;
  try {
    // EstablishConnection stays outside the try because it closes the handler itself on failure;
    // from here on closing is this method's task.
    result = IOHandler()->ReadUntilClosed();
  } catch (...) {
    CloseConnection(TIdCloseNotice::ToPeer);
    throw;
  }
  CloseConnection(TIdCloseNotice::ToPeer);
  return result;
}

}  // namespace brondle
