// The Windows TLS engine (SChannel) takes this file's place. Until it does, a secure
// connection on Windows fails plainly instead of ever going out unencrypted.

#include "http/IdSSL.h"
#include "tls/IdTLSSession.h"

namespace brondle {

std::unique_ptr<TIdTLSSession> NewTLSSession(TIdSocketHandle&, const TIdTLSSettings&) {
  EIdTLSHandshakeError::ThrowNew("No secure transport is built into this program for Windows yet.");
  return nullptr;
}

}  // namespace brondle
