#pragma once

// An I/O handler that owns one socket handle and prepares it: allocation, local binding,
// the Nagle setting, and an optional transparent proxy.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

  // The address family a connect keeps to. Left unset (the default) a name's addresses of
  // both families are tried, and IPVersion() reads Id_IPv4 as it always has; a family set
  // with SetIPVersion, Id_IPv4 too, is the only one used until ClearIPVersion.
  TIdIPVersion IPVersion() const { return FIPVersion.value_or(IdDefaultIPVersion); }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }
  void ClearIPVersion() { FIPVersion.reset(); }
  // The family set, or none.
  std::optional<TIdIPVersion> IPVersionLimit() const { return FIPVersion; }
  void SetIPVersionLimit(std::optional<TIdIPVersion> AValue) { FIPVersion = AValue; }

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

  // Prepares the socket for the family of ConnectFamily (IPv4 when none): see PrepareSocket.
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
  // Opens the handle's socket for the family, binds it to BoundIP/BoundPort and applies the
  // Nagle setting, between the before- and after-bind callbacks.
  void PrepareSocket(TIdIPVersion AFamily);
  // The family a connect keeps to: the IPVersion setting (none: both), or a transparent
  // proxy's when the proxy is given as an address.
  std::optional<TIdIPVersion> ConnectFamily() const;
  bool TransportIsOpen() const override { return SocketIsOpen(); }

  std::unique_ptr<TIdSocketHandle> FSocketHandle;

 private:
  void OwnInitializeDefaults();
  void ApplyNagle();

  bool FUseNagle = true;
  std::optional<TIdIPVersion> FIPVersion;
  std::unique_ptr<TIdCustomTransparentProxy> FPrivateProxy;
  TComponentRef<TIdCustomTransparentProxy> FProxyRef{this};
};

}  // namespace brondle
