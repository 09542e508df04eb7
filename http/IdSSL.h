#pragma once

// The contract of a secure I/O handler. The library carries no secure transport of its own:
// an implementation derives from this class and is assigned to the HTTP client's IOHandler.
// The client only switches it between plain and secure mode and tells it the target URI.

#include <memory>
#include <string>

#include "net/IdIOHandlerStack.h"

namespace brondle {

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

 protected:
  bool FPlainMode = false;
  std::string FTargetURI;
};

}  // namespace brondle
