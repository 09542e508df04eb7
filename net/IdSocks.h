#pragma once

// A SOCKS proxy as the transparent proxy of a socket I/O handler. The socket connects to the
// proxy (Host, Port), and before any other byte the proxy is asked to open the way to the
// handler's real destination:
//
//   svSocks4   an IPv4 address (a host name is resolved here, for IPv4) and Username as
//              the user id; no password
//   svSocks4A  as svSocks4, but a host name goes to the proxy, which resolves it
//   svSocks5   RFC 1928: an IPv4 or IPv6 address, or a host name that the proxy resolves
//              (ResolveLocally makes it an address resolved here); without authentication,
//              or with Username and Password by RFC 1929 when Authentication asks for it
//
// Every answer of the proxy is read by its grammar within the handler's time limit (the
// ConnectTimeout, or else the ReadTimeout); a refusal or a malformed answer raises an
// EIdSocksError (or a subclass) that says what the proxy answered and never holds the password.
//
//   TIdSocksInfo socks;
//   socks.Version = svSocks5;
//   socks.Host = "127.0.0.1";
//   socks.Port = 1080;
//   http.SetTransparentProxy(&socks);   // every connection of the client goes through it

#include <cstdint>
#include <memory>
#include <string>

#include "net/IdCustomTransparentProxy.h"

namespace brondle {

enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };

// The port a SOCKS proxy listens on unless told otherwise.
inline constexpr int32_t IdSocksDefaultPort = 1080;
// The longest user name, password or host name a SOCKS request carries: one length byte in
// SOCKS 5; the same bound for the NUL-terminated fields of SOCKS 4 and 4A.
inline constexpr size_t IdSocksMaxFieldLength = 255;

class TIdSocksInfo : public TIdCustomTransparentProxy {
 public:
  explicit TIdSocksInfo(TComponent* AOwner = nullptr);

  TSocksVersion Version = svNoSocks;
  TSocksAuthentication Authentication = saNoAuthentication;
  // SOCKS 5 only: a host name is resolved here and its address sent, instead of the name.
  bool ResolveLocally = false;

  bool IsActive() const override;
  // Opens the way to AHost:APort on the connection of AIOHandler, which has just connected
  // to this proxy.
  void Negotiate(TIdIOHandler& AIOHandler, const std::string& AHost, int32_t APort) override;
  void AssignFrom(const TIdCustomTransparentProxy& ASource) override;
  std::unique_ptr<TIdCustomTransparentProxy> CreateSameClass() const override;
  std::string ConnectionKey() const override;

 protected:
  void InitializeDefaults() override;

 private:
  void OwnInitializeDefaults();
};

}  // namespace brondle
