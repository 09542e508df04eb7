#include "net/IdCustomTransparentProxy.h"

#include "core/IdException.h"
#include "net/IdIOHandler.h"

namespace brondle {

TIdCustomTransparentProxy::TIdCustomTransparentProxy(TComponent* AOwner) : TIdComponent(AOwner) {}

void TIdCustomTransparentProxy::SetChainedProxy(TIdCustomTransparentProxy* AValue) {
  // Count the hops so the message says how far down the chain the loop closes.
  int32_t hops = 1;
  // Ends at null or at this proxy, because each existing link passed this same check. Linking a
  // proxy to itself reports 1 hop; setting A on B while A already leads to B reports 2.
  for (TIdCustomTransparentProxy* p = AValue; p; p = p->ChainedProxy(), ++hops) {
    if (p == this) EIdTransparentProxyCircularLink::ThrowNew(Format(RSIdException::TransparentProxyCircularLink, hops));
  }
  FChainedProxy = AValue;
}

void TIdCustomTransparentProxy::OpenUDP(TIdIOHandler&, const std::string&, int32_t) {
  EIdTransparentProxyUDPNotSupported::ThrowNew(RSIdException::TransparentProxyUDPNotSupported);
}

void TIdCustomTransparentProxy::CloseUDP(TIdIOHandler&) {
  EIdTransparentProxyUDPNotSupported::ThrowNew(RSIdException::TransparentProxyUDPNotSupported);
}

int32_t TIdCustomTransparentProxy::RecvFromUDP(TIdIOHandler&, TBytes&, std::string&, int32_t&, int32_t) {
  EIdTransparentProxyUDPNotSupported::ThrowNew(RSIdException::TransparentProxyUDPNotSupported);
}

void TIdCustomTransparentProxy::SendToUDP(TIdIOHandler&, const std::string&, int32_t, const TBytes&) {
  EIdTransparentProxyUDPNotSupported::ThrowNew(RSIdException::TransparentProxyUDPNotSupported);
}

void TIdCustomTransparentProxy::Bind(TIdIOHandler&, int32_t) {
  EIdTransparentProxyCantBind::ThrowNew(RSIdException::TransparentProxyCantBind);
}

std::string TIdCustomTransparentProxy::Listen(TIdIOHandler&, int32_t) {
  EIdTransparentProxyCantBind::ThrowNew(RSIdException::TransparentProxyCantBind);
}

void TIdCustomTransparentProxy::OpenThrough(TIdIOHandler& AIOHandler, const std::string& AHost, int32_t APort) {
  TIdCustomTransparentProxy* next = ChainedProxy();
  if (next && next->IsActive()) {
    Negotiate(AIOHandler, next->Host, next->Port);
    next->OpenThrough(AIOHandler, AHost, APort);
  } else {
    Negotiate(AIOHandler, AHost, APort);
  }
}

std::string TIdCustomTransparentProxy::ConnectionKey() const {
  if (!IsActive()) return {};
  // Each part counted, so no text in one can pass for a boundary between two.
  std::string key;
  for (const std::string& part : {Host, std::to_string(Port), Username, Password}) {
    key += std::to_string(part.size()) + ":" + part;
  }
  if (const TIdCustomTransparentProxy* next = ChainedProxy()) {
    const std::string chained = next->ConnectionKey();
    key += std::to_string(chained.size()) + ":" + chained;
  }
  return key;
}

// The chain link is not copied; this proxy keeps its own.
void TIdCustomTransparentProxy::AssignFrom(const TIdCustomTransparentProxy& ASource) {
  Host = ASource.Host;
  Password = ASource.Password;
  Port = ASource.Port;
  Username = ASource.Username;
}

}  // namespace brondle
