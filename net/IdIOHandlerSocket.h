#pragma once

// An I/O handler that owns one socket handle and prepares it: allocation, local binding,
// the Nagle setting, and an optional transparent proxy.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/IdCustomTransparentProxy.h"
#include "net/IdIOHandler.h"

namespace brondle {

class TIdSocketHandle;

class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  explicit TIdIOHandlerSocket(TComponent* AOwner = nullptr);
  ~TIdIOHandlerSocket() override;

  std::string BoundIP;
  int32_t BoundPort = 0;
  // The port that Destination leaves out and falls back to.
  int32_t DefaultPort = 0;
  TIdIPVersion IPVersion = Id_IPv4;

  bool UseNagle() const { return FUseNagle; }
  // Applies the no-delay option at once when a socket is open.
  void SetUseNagle(bool AValue);

  // Fired around binding; the TCP client fills them from its OnBeforeBind and OnAfterBind.
  TIdNotifyEvent OnBeforeBind;
  TIdNotifyEvent OnAfterBind;

  // The owned socket handle; null until the handler opens the first time.
  TIdSocketHandle* SocketHandle() const { return FSocketHandle.get(); }

  std::string Destination() const override;
  void SetDestination(const std::string& AValue) override;
  void OpenHandler() override;
  void CloseHandler() override;

  virtual void EstablishConnection();
  virtual void DoBeforeBind();
  virtual void DoAfterBind();
  // Reading when none is set creates a private, inactive SOCKS settings object.
  virtual TIdCustomTransparentProxy* TransparentProxy();
  // A proxy with an owner is referenced; one without owner is copied into a private
  // instance of its class; null drops (and destroys a private) proxy.
  virtual void SetTransparentProxy(TIdCustomTransparentProxy* AValue);
  // The proxy in use, without creating one on the way.
  TIdCustomTransparentProxy* ProxyIfSet() const;

 protected:
  void InitializeDefaults() override;
  bool SocketIsOpen() const;
  // The family of the socket a connect allocates: IPVersion, or a transparent proxy's.
  TIdIPVersion SocketFamily() const;
  bool TransportIsOpen() const override { return SocketIsOpen(); }

  std::unique_ptr<TIdSocketHandle> FSocketHandle;

 private:
  void OwnInitializeDefaults();
  void ApplyNagle();

  bool FUseNagle = true;
  std::unique_ptr<TIdCustomTransparentProxy> FPrivateProxy;
  TComponentRef<TIdCustomTransparentProxy> FProxyRef{this};
};

}  // namespace brondle
