/*
 * Keeps a SOCKS version and authentication choice, where any of the three real versions makes the
 * proxy active while Negotiate raises whatever is set.
 */
#include "net/IdSocks.h"

#include "core/IdException.h"

namespace brondle {

TIdSocksInfo::TIdSocksInfo(TComponent* AOwner) : TIdCustomTransparentProxy(AOwner) {
  OwnInitializeDefaults();
}

void TIdSocksInfo::InitializeDefaults() {
  TIdCustomTransparentProxy::InitializeDefaults();
  OwnInitializeDefaults();
}

void TIdSocksInfo::OwnInitializeDefaults() {
  Version = svNoSocks;
  Authentication = saNoAuthentication;
}

bool TIdSocksInfo::IsActive() const {
  return Version == svSocks4 || Version == svSocks4A || Version == svSocks5;
}

void TIdSocksInfo::Negotiate(TIdIOHandler&, const std::string&, int32_t) {
  EIdSocksError::ThrowNew("SOCKS negotiation is not supported.");
}

void TIdSocksInfo::AssignFrom(const TIdCustomTransparentProxy& ASource) {
  TIdCustomTransparentProxy::AssignFrom(ASource);
  // A source of another proxy class passes on only the base settings; version and authentication
  // stay as they were.
  if (auto* socks = dynamic_cast<const TIdSocksInfo*>(&ASource)) {
    Version = socks->Version;
    Authentication = socks->Authentication;
  }
}

std::unique_ptr<TIdCustomTransparentProxy> TIdSocksInfo::CreateSameClass() const {
  // The new object has no owner and starts with the defaults; nothing is copied from this one.
  return std::make_unique<TIdSocksInfo>();
}

}  // namespace brondle
