#pragma once

// The contract of a secure I/O handler. The library carries no secure transport of its own:
// an implementation derives from this class and is assigned to the HTTP client's IOHandler.
// The client asks it only through the virtuals of TIdIOHandler's secure-transport block: it
// switches it between plain and secure mode, tells it the target URI, and reads whether a
// close was announced and which settings a connection was made under.

#include <memory>
#include <string>

#include "core/IdException.h"
#include "net/IdIOHandlerStack.h"

namespace brondle {

// A failure of the secure transport on an established session; the message carries the TLS
// engine's reason.
BRONDLE_EXCEPTION_CLASS(EIdTLSError, EIdException);
// The secure session could not be set up (certificate not trusted or not for this host,
// protocol version refused, ...): the connection never carried data. The HTTP client
// disconnects before it passes the failure on.
BRONDLE_EXCEPTION_CLASS(EIdTLSHandshakeError, EIdSSLProtocolReplyError);
// The server's certificate was refused (not trusted, expired, not for this host), or the
// trusted certificates to judge it by could not be loaded. Asking again gets the same
// verdict, unlike a handshake that broke off.
BRONDLE_EXCEPTION_CLASS(EIdTLSVerifyError, EIdTLSHandshakeError);

class TIdSSLIOHandlerSocketBase : public TIdIOHandlerStack {
 public:
  explicit TIdSSLIOHandlerSocketBase(TComponent* AOwner = nullptr) : TIdIOHandlerStack(AOwner) {}

  // A handler of this kind always can, also while it lets bytes pass in plain mode.
  bool SupportsTLS() const final { return true; }

  bool PlainMode() const { return FPlainMode; }
  void SetPlainMode(bool AValue) override { FPlainMode = AValue; }

  const std::string& TargetURI() const { return FTargetURI; }
  void SetTargetURI(const std::string& AValue) override { FTargetURI = AValue; }

  // Starts the secure session on the open connection.
  virtual void StartSSL() = 0;
  // A new handler of the same kind and settings, for a second connection.
  virtual std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() = 0;

  // PeerClosedWithoutNotify and SecuritySettings (TIdIOHandler) are the implementation's to
  // answer; here they keep the plain answers.

 protected:
  bool FPlainMode = false;
  std::string FTargetURI;
};

// The secure handler the HTTP client creates for an https request when it was given no
// handler: a factory like TIdIOHandlerClass. The system's own (CreatePlatformSSLIOHandler)
// is registered from the start; null restores it.
using TIdSSLIOHandlerClass = TIdSSLIOHandlerSocketBase* (*)(TComponent* AOwner);
TIdSSLIOHandlerClass DefaultSSLIOHandlerClass();
void SetDefaultSSLIOHandlerClass(TIdSSLIOHandlerClass AClass);
// Supplied by the system's secure transport in tls/.
TIdSSLIOHandlerSocketBase* CreatePlatformSSLIOHandler(TComponent* AOwner);

}  // namespace brondle
