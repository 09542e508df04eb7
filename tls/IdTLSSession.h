#pragma once

// The TLS engine under TIdTLSIOHandler, one per system (IdTLSSessionOpenSSL.cpp,
// IdTLSSessionSChannel.cpp). A session runs over the handler's connected socket handle and
// does its own socket I/O through it, so the handler's buffering, timeouts and close
// handling stay the same on every system.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brondle {

class TIdSocketHandle;

struct TIdTLSSettings {
  // The name for SNI and the certificate check; an IP literal (IPv6 without brackets) gets no
  // SNI and is checked against the certificate's IP addresses.
  std::string Host;
  // Not the engine's concern: it only keeps sessions of one server apart from another's.
  int32_t Port = 0;
  std::string CAFile;
  std::string CADir;
  bool VerifyPeer = true;

  bool operator==(const TIdTLSSettings&) const = default;
};

class TIdTLSSession {
 public:
  virtual ~TIdTLSSession() = default;

  // Runs the handshake within ATimeout milliseconds in all (TimeoutNever: no limit). Answers
  // false when the time ran out; raises EIdTLSHandshakeError with the engine's reason.
  virtual bool Handshake(int32_t ATimeout) = 0;
  // Up to ACount decrypted bytes into ABuffer. Answers the count (> 0); 0 once the peer has
  // ended the session (ClosedWithoutNotify tells how); -1 when nothing arrived within
  // ATimeout milliseconds (0: only what is at hand; TimeoutNever: no limit). Raises
  // EIdTLSError, or the socket's own failure.
  virtual int32_t Read(uint8_t* ABuffer, int32_t ACount, int32_t ATimeout) = 0;
  // Sends every byte or raises.
  virtual void Write(const uint8_t* ABytes, std::size_t ACount) = 0;
  // Bytes the engine holds that the socket will not signal again: decrypted data not yet
  // read, or received records not yet decrypted.
  virtual bool HasPending() const = 0;
  // The peer's end came without close_notify.
  virtual bool ClosedWithoutNotify() const = 0;
  // Announces our end (close_notify) without waiting for the peer's; never raises.
  virtual void Shutdown() noexcept = 0;
  virtual std::string ALPN() const = 0;
  virtual std::string Version() const = 0;
  // The handshake took up an earlier session instead of a full exchange.
  virtual bool Resumed() const = 0;
};

// What the engine keeps from one connection for the next with the same settings: its
// configuration (OpenSSL's context with the trust store loaded once) and what lets the next
// handshake be an abbreviated one (OpenSSL's last session or ticket; SChannel's credentials
// handle, whose cache holds the session). A resumed handshake skips the certificate check,
// so a context serves exactly one set of settings (host, port, trust, VerifyPeer): a session
// verified for one name, or not verified at all, is never offered where another check applies.
class TIdTLSContext {
 public:
  explicit TIdTLSContext(const TIdTLSSettings& ASettings) : FSettings(ASettings) {}
  virtual ~TIdTLSContext() = default;
  TIdTLSContext(const TIdTLSContext&) = delete;
  TIdTLSContext& operator=(const TIdTLSContext&) = delete;

  const TIdTLSSettings& Settings() const { return FSettings; }
  // A session over the connected socket, before its handshake, offering what the last one
  // left. The session keeps its context alive.
  virtual std::unique_ptr<TIdTLSSession> NewSession(TIdSocketHandle& ASocket) = 0;

 private:
  const TIdTLSSettings FSettings;
};

std::shared_ptr<TIdTLSContext> NewTLSContext(const TIdTLSSettings& ASettings);

}  // namespace brondle
