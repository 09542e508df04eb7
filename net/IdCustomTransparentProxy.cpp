#include "net/IdCustomTransparentProxy.h"

#include "core/IdException.h"
#include "net/IdIOHandler.h"

namespace brondle {

namespace {
const char* const kMsgUDPNotSupported = "UDP Not supported by this proxy.";
const char* const kMsgCantBind = "Transparent proxy cannot bind.";
const char* const kMsgCircularLink = "%d: Circular links are not allowed";
}  // namespace

TIdCustomTransparentProxy::TIdCustomTransparentProxy(TComponent* AOwner) : TIdComponent(AOwner) {}

void TIdCustomTransparentProxy::SetChainedProxy(TIdCustomTransparentProxy* AValue) {
  // Count the hops so the message says how far down the chain the loop closes.
  int32_t hops = 1;
  for (TIdCustomTransparentProxy* p = AValue; p; p = p->ChainedProxy(), ++hops) {
    if (p == this) EIdTransparentProxyCircularLink::ThrowNew(Format(kMsgCircularLink, hops));
  }
  FChainedProxy = AValue;
}

void TIdCustomTransparentProxy::OpenUDP(TIdIOHandler&, const std::string&, int32_t) {
  EIdTransparentProxyUDPNotSupported::ThrowNew(kMsgUDPNotSupported);
}

void TIdCustomTransparentProxy::CloseUDP(TIdIOHandler&) {
  EIdTransparentProxyUDPNotSupported::ThrowNew(kMsgUDPNotSupported);
}

int32_t TIdCustomTransparentProxy::RecvFromUDP(TIdIOHandler&, TBytes&, std::string&, int32_t&, int32_t) {
  EIdTransparentProxyUDPNotSupported::ThrowNew(kMsgUDPNotSupported);
}

void TIdCustomTransparentProxy::SendToUDP(TIdIOHandler&, const std::string&, int32_t, const TBytes&) {
  EIdTransparentProxyUDPNotSupported::ThrowNew(kMsgUDPNotSupported);
}

void TIdCustomTransparentProxy::Bind(TIdIOHandler&, int32_t) {
  EIdTransparentProxyCantBind::ThrowNew(kMsgCantBind);
}

std::string TIdCustomTransparentProxy::Listen(TIdIOHandler&, int32_t) {
  EIdTransparentProxyCantBind::ThrowNew(kMsgCantBind);
}

void TIdCustomTransparentProxy::OpenThrough(TIdIOHandler& AIOHandler, const std::string& AHost,
                                            int32_t APort) {
  TIdCustomTransparentProxy* next = ChainedProxy();
  if (next && next->IsActive()) {
    Negotiate(AIOHandler, next->Host, next->Port);
    next->OpenThrough(AIOHandler, AHost, APort);
  } else {
    Negotiate(AIOHandler, AHost, APort);
  }
}

void TIdCustomTransparentProxy::AssignFrom(const TIdCustomTransparentProxy& ASource) {
  Host = ASource.Host;
  Password = ASource.Password;
  Port = ASource.Port;
  Username = ASource.Username;
}

}  // namespace brondle
