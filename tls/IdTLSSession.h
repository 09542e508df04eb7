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
  std::string CAFile;
  std::string CADir;
  bool VerifyPeer = true;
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
};

// A session over the connected socket, before its handshake.
std::unique_ptr<TIdTLSSession> NewTLSSession(TIdSocketHandle& ASocket, const TIdTLSSettings& ASettings);

}  // namespace brondle
