#pragma once

// The contract of a secure I/O handler. The library carries no secure transport of its own:
// an implementation derives from this class and is assigned to the HTTP client's IOHandler.
// The client only switches it between plain and secure mode and tells it the target URI.

#include <memory>
#include <optional>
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

  bool PlainMode() const { return FPlainMode; }
  // True lets bytes pass unencrypted (the CONNECT exchange); false runs the secure transport.
  virtual void SetPlainMode(bool AValue) { FPlainMode = AValue; }

  const std::string& TargetURI() const { return FTargetURI; }
  // The URI of the request about to be sent, for the transport's own checks.
  virtual void SetTargetURI(const std::string& AValue) { FTargetURI = AValue; }

  // Starts the secure session on the open connection.
  virtual void StartSSL() = 0;
  // A new handler of the same kind and settings, for a second connection.
  virtual std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() = 0;

  // True once the peer has ended the secure session without announcing it (no
  // close_notify): whatever a close was meant to delimit may have been cut short.
  virtual bool PeerClosedWithoutNotify() const { return false; }

  // The settings a secure connection is made under, as text that differs whenever a
  // connection made under one set must not carry a request made under another (whether the
  // peer is verified, which certificates are trusted, ...). The HTTP client keeps a secure
  // connection for a later request only while this stays the same; a handler that does not
  // say (nullopt) gets a new connection for every request.
  virtual std::optional<std::string> SecuritySettings() const { return std::nullopt; }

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
