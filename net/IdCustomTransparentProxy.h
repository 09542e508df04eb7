#pragma once

// A proxy that tunnels a connection transparently (SOCKS is the one kind the library
// knows): the socket connects to the proxy, and the proxy is asked to open the way to the
// real destination before the traffic starts.

#include <cstdint>
#include <memory>
#include <string>

#include "core/IdComponent.h"
#include "core/IdGlobal.h"

namespace brondle {

class TIdIOHandler;

class TIdCustomTransparentProxy : public TIdComponent {
 public:
  explicit TIdCustomTransparentProxy(TComponent* AOwner = nullptr);

  std::string Host;
  std::string Password;
  int32_t Port = 0;
  std::string Username;

  TIdCustomTransparentProxy* ChainedProxy() const { return FChainedProxy.Get(); }
  // Raises EIdTransparentProxyCircularLink (and changes nothing) when the chain from
  // AValue leads back to this proxy.
  void SetChainedProxy(TIdCustomTransparentProxy* AValue);

  virtual bool IsActive() const = 0;
  virtual void MakeConnection() {}
  virtual void Negotiate(TIdIOHandler& AIOHandler, const std::string& AHost, int32_t APort) = 0;
  virtual void OpenUDP(TIdIOHandler& AHandle, const std::string& AHost, int32_t APort);
  virtual void CloseUDP(TIdIOHandler& AHandle);
  virtual int32_t RecvFromUDP(TIdIOHandler& AHandle, TBytes& ABuffer, std::string& VPeerIP, int32_t& VPeerPort,
                              int32_t ATimeout);
  virtual void SendToUDP(TIdIOHandler& AHandle, const std::string& AHost, int32_t APort, const TBytes& ABuffer);
  virtual void Bind(TIdIOHandler& AIOHandler, int32_t APort);
  virtual std::string Listen(TIdIOHandler& AIOHandler, int32_t ATimeout);

  // Asks the chain to open the way to AHost:APort: the first active chained proxy is
  // negotiated to first, and each proxy opens the way to the next hop.
  void OpenThrough(TIdIOHandler& AIOHandler, const std::string& AHost, int32_t APort);

  // Copies Host, Password, Port and Username from ASource.
  virtual void AssignFrom(const TIdCustomTransparentProxy& ASource);
  // A new proxy of this proxy's class, without owner, with default settings.
  virtual std::unique_ptr<TIdCustomTransparentProxy> CreateSameClass() const = 0;
  // What tells one way through this proxy (and its chain) from another, so a connection made
  // through one is never taken for one made through another: empty when the proxy is not
  // active. Compared, never shown (it holds the password).
  virtual std::string ConnectionKey() const;

 private:
  TComponentRef<TIdCustomTransparentProxy> FChainedProxy{this};
};

}  // namespace brondle
