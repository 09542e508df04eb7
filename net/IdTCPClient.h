#pragma once

// The client side of a TCP connection: host, port, address family and time limits as
// settings that reach the I/O handler, and the connect sequence, which creates a default
// handler when none is set.

#include <cstdint>
#include <optional>
#include <string>

#include "net/IdCustomTransparentProxy.h"
#include "net/IdTCPConnection.h"

namespace brondle {

class TIdTCPClientCustom : public TIdTCPConnection {
 public:
  explicit TIdTCPClientCustom(TComponent* AOwner = nullptr);

  TIdNotifyEvent OnConnected;

  // Read from the handler when one is set; a write is stored and given to the handler too.
  int32_t ConnectTimeout() const;
  void SetConnectTimeout(int32_t AValue);
  int32_t ReadTimeout() const;
  void SetReadTimeout(int32_t AValue);

  const std::string& Host() const { return FHost; }
  virtual void SetHost(const std::string& AValue);
  int32_t Port() const { return FPort; }
  virtual void SetPort(int32_t AValue);
  // As the socket handler's setting: unset by default (both families; reads Id_IPv4), and
  // a family once set with SetIPVersion, until ClearIPVersion.
  TIdIPVersion IPVersion() const { return FIPVersion.value_or(IdDefaultIPVersion); }
  virtual void SetIPVersion(TIdIPVersion AValue);
  void ClearIPVersion();
  std::optional<TIdIPVersion> IPVersionLimit() const { return FIPVersion; }
  const TIdNotifyEvent& OnBeforeBind() const { return FOnBeforeBind; }
  void SetOnBeforeBind(TIdNotifyEvent AValue);
  const TIdNotifyEvent& OnAfterBind() const { return FOnAfterBind; }
  void SetOnAfterBind(TIdNotifyEvent AValue);

  void SetIOHandler(TIdIOHandler* AValue) override;

  // A transparent proxy (SOCKS) for every connection of this client; not owned, and cleared
  // when it is destroyed. It is handed to the socket handler at each connect, so it holds
  // for a handler the client makes anew too. Once one was set, setting none takes it from
  // the handler again; a client that never sets one leaves the handler's own alone.
  TIdCustomTransparentProxy* TransparentProxy() const { return FTransparentProxy.Get(); }
  void SetTransparentProxy(TIdCustomTransparentProxy* AValue);
  // The transparent proxy the next connection goes through: this client's when it hands
  // one out, otherwise the one set on its socket handler; null for none.
  TIdCustomTransparentProxy* ConnectionProxy() const;

  virtual void NotifyConnected();
  // A new handler of the registered default class, owned by this client.
  virtual TIdIOHandler* CreateDefaultIOHandler();
  // The connect sequence. Raises EIdAlreadyConnected when connected; any failure closes the
  // handler (an implicit one stays set and owned) and is raised again.
  virtual void EstablishConnection();
  // Connects, reads until the server closes, and closes in every case.
  virtual std::string ConnectAndReadAll();

 protected:
  // The family the next connect keeps to: the setting. A client that knows more about the
  // host (an address literal in a URL) narrows it.
  virtual std::optional<TIdIPVersion> ConnectIPVersion() const { return FIPVersion; }

 private:
  std::string FHost;
  int32_t FPort = 0;
  std::optional<TIdIPVersion> FIPVersion;
  int32_t FConnectTimeout = 0;
  int32_t FReadTimeout = 0;
  TIdNotifyEvent FOnBeforeBind;
  TIdNotifyEvent FOnAfterBind;
  TComponentRef<TIdCustomTransparentProxy> FTransparentProxy{this};
  bool FHandsProxy = false;
};

// The client with its settings published; no further behaviour.
class TIdTCPClient : public TIdTCPClientCustom {
 public:
  using TIdTCPClientCustom::TIdTCPClientCustom;
};

}  // namespace brondle
