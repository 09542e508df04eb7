#pragma once

// The secure I/O handler: TLS over the socket handler. Every system shares this face and its
// behaviour; the TLS engine under it is the system's own (OpenSSL on Linux, SChannel on
// Windows), behind TIdTLSSession.
//
// - TLS 1.2 at least; SNI with the host name (none for an IP literal); ALPN "http/1.1".
// - The certificate is verified by default: the chain against the trust store, the name
//   against the host of TargetURI (an IP literal against the certificate's IP addresses).
// - PlainMode true passes bytes through unencrypted (the CONNECT exchange through a proxy);
//   switching it to false on an open connection runs the handshake there.
// - Reads, the read timeout and the connect timeout behave as on the plain handler; the
//   handshake is bounded by the connect timeout (or, without one, by the read timeout).
// - UseNagle is off by default: the handshake's last flight and the request are two writes
//   before the answer, and with Nagle's algorithm the second would wait for the server's
//   delayed acknowledgement of the first (40 ms on Linux) on every TLS 1.3 handshake and
//   every resumed TLS 1.2 one. Every write here is a whole record or batch already.
// - A peer that ends the session without close_notify leaves PeerClosedWithoutNotify set:
//   the HTTP client then refuses a body delimited by the close as cut short.
// - The next connection to the same host and port with the same trust and verification
//   settings resumes the last session (an abbreviated handshake); any other connection
//   starts afresh, as does a clone. Handlers given one TIdTLSSessionShare (a clone keeps its
//   handler's) resume each other's sessions the same way, from any thread.
// - Failures raise EIdTLSHandshakeError or EIdTLSError with the engine's reason.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/IdSSL.h"

namespace brondle {

class TIdTLSContext;
class TIdTLSSession;
struct TIdTLSSettings;

// What lets connections of several handlers (one download's connections, each on its own
// thread) resume one another's sessions. It holds the context of one set of settings (host,
// port, trust, verification), the last one asked for: a handler under other settings gets a
// context of its own, which then takes the place of the one held. A session is only ever
// offered under the settings it was verified under.
class TIdTLSSessionShare {
 public:
  // The held context when its settings are ASettings; otherwise AOwn when its settings are,
  // else a new one; either becomes the held one.
  std::shared_ptr<TIdTLSContext> ContextFor(const TIdTLSSettings& ASettings, std::shared_ptr<TIdTLSContext> AOwn);

 private:
  std::mutex FLock;
  std::shared_ptr<TIdTLSContext> FContext;
  std::shared_ptr<TIdTLSSessionShare> FShare;
};

class TIdTLSIOHandler : public TIdSSLIOHandlerSocketBase {
 public:
  explicit TIdTLSIOHandler(TComponent* AOwner = nullptr);
  ~TIdTLSIOHandler() override;

  // ---- settings ----
  // Trust anchors in PEM: a file of certificates and/or a directory of hashed certificate
  // files. Either one given replaces the system's store; with neither, the system's store is
  // used (OpenSSL honours SSL_CERT_FILE and SSL_CERT_DIR there).
  std::string CAFile;
  std::string CADir;
  // Verifies the chain and the host name. Turning it off is the caller's explicit choice.
  bool VerifyPeer = true;

  // The share this handler's connections take their sessions from and leave them in (none:
  // the handler keeps its own). The share takes up at once what the handler's last
  // connection left for the others.
  void SetSessionShare(std::shared_ptr<TIdTLSSessionShare> AShare);
  const std::shared_ptr<TIdTLSSessionShare>& SessionShare() const { return FShare; }

  // false on an open connection starts the secure session at once.
  void SetPlainMode(bool AValue) override;
  void StartSSL() override;
  // A handler with the same settings (trust, verification, timeouts, buffer sizes), not
  // connected.
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override;

  // The name the certificate must carry: the host of TargetURI, or the connection's host
  // when no TargetURI is set.
  std::string VerifyHost() const;
  // Of the current session: the protocol ALPN agreed on ("" when none) and the TLS version
  // ("TLSv1.3"); empty without a session.
  std::string NegotiatedALPN() const;
  std::string TLSVersion() const;
  // The current session took up the one before it instead of a full handshake.
  bool SessionResumed() const;
  bool PeerClosedWithoutNotify() const override;
  // Trust and verification: a connection made under other ones carries no later request.
  std::optional<std::string> SecuritySettings() const override;

  void EstablishConnection() override;
  void CloseHandler() override;
  int32_t FillInputBuffer(TIdOnDisconnect AOnDisconnect, int32_t ATimeout, TIdOnTimeout AOnTimeout) override;
  bool AwaitReadable(int32_t ATimeout) override;

 protected:
  void InitializeDefaults() override;
  void SendTransportBytes(const TBytes& ABytes) override;

 private:
  void OwnInitializeDefaults();
  // The port of the server the session is for: TargetURI's, or the connection's.
  int32_t ServerPort() const;
  TIdTLSSettings CurrentSettings() const;

  // Kept from one connection to the next; its settings decide whether it may serve again.
  std::shared_ptr<TIdTLSContext> FContext;
  std::shared_ptr<TIdTLSSessionShare> FShare;
  std::unique_ptr<TIdTLSSession> FSession;
  bool FClosedWithoutNotify = false;
};

// Creates a TIdTLSIOHandler owned by AOwner (or by the caller when AOwner is null).
TIdSSLIOHandlerSocketBase* CreateTLSIOHandler(TComponent* AOwner);

}  // namespace brondle
