#pragma once

// SOCKS proxy settings. Only the inactive default is supported: with svNoSocks the proxy
// takes no part in a connection. The SOCKS negotiation itself is not part of the library.

#include "net/IdCustomTransparentProxy.h"

namespace brondle {

enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };

class TIdSocksInfo : public TIdCustomTransparentProxy {
 public:
  explicit TIdSocksInfo(TComponent* AOwner = nullptr);

  TSocksVersion Version = svNoSocks;
  TSocksAuthentication Authentication = saNoAuthentication;

  bool IsActive() const override;
  // Raises EIdSocksError: the library has no SOCKS negotiation.
  void Negotiate(TIdIOHandler& AIOHandler, const std::string& AHost, int32_t APort) override;
  void AssignFrom(const TIdCustomTransparentProxy& ASource) override;
  std::unique_ptr<TIdCustomTransparentProxy> CreateSameClass() const override;

 protected:
  void InitializeDefaults() override;

 private:
  void OwnInitializeDefaults();
};

}  // namespace brondle
