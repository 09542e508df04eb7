#pragma once

// One TLS client session on the system's SChannel: the handshake, the record layer both
// ways, the check of the server's certificate and the closing alert. It owns no socket: its
// caller moves the bytes and keeps the time limits.

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/IdGlobal.h"

namespace brondle {

// SChannel's credentials for a client: TLS 1.2 and up, the certificate checked by us. The
// system keeps its session cache per credentials handle and server name, so a connection
// made on the handle of an earlier one may resume that one's session.
class TIdSChannelCredentials {
 public:
  // Raises EIdTLSHandshakeError when the system gives none.
  TIdSChannelCredentials();
  ~TIdSChannelCredentials();
  TIdSChannelCredentials(const TIdSChannelCredentials&) = delete;
  TIdSChannelCredentials& operator=(const TIdSChannelCredentials&) = delete;

  struct TImpl;
  TImpl& Impl() const { return *FImpl; }

 private:
  std::unique_ptr<TImpl> FImpl;
};

class TIdSChannelSession {
 public:
  // The connection under the session. Send puts every byte on the wire or raises; Receive
  // appends what arrives to ABuffer and answers the count, 0 when the peer has closed, -1
  // when the time ran out.
  struct TTransport {
    std::function<void(const TBytes& ABytes)> Send;
    std::function<int(TBytes& ABuffer)> Receive;
  };

  struct TVerification {
    bool VerifyPeer = true;
    // The roots this session trusts instead of the system's store, in DER form; none: the
    // system's store.
    std::vector<TBytes> Roots;
  };

  TIdSChannelSession();
  ~TIdSChannelSession();
  TIdSChannelSession(const TIdSChannelSession&) = delete;
  TIdSChannelSession& operator=(const TIdSChannelSession&) = delete;

  // Runs the client handshake with AHost (a DNS name or an IP literal; an IP literal is not
  // sent as server name), offering ALPN "http/1.1", and checks the server's certificate.
  // Answers false when the transport's time ran out; raises EIdTLSHandshakeError with the
  // system's reason when the handshake or the check fails.
  // ACredentials must outlive the session.
  bool Connect(TTransport& ATransport, TIdSChannelCredentials& ACredentials, const std::string& AHost,
               const TVerification& AVerify);

  // Encrypts ALength bytes into records and sends them.
  void Write(TTransport& ATransport, const uint8_t* AData, std::size_t ALength);

  // Ciphertext that arrived but is not yet a whole record, plus room for the next receive.
  TBytes& Pending() { return FPending; }
  // Decrypts every whole record in Pending() and appends the plaintext to AOut. Answers the
  // plaintext byte count; after the peer's closing alert CloseNotifySeen() is true.
  // ATransport carries what the session must answer to post-handshake messages.
  std::size_t DecryptPending(TTransport& ATransport, TBytes& AOut);
  // Pending() holds a whole record that DecryptPending would take.
  bool HasWholeRecord() const;
  bool CloseNotifySeen() const { return FCloseNotify; }
  bool Established() const { return FEstablished; }
  // The handshake resumed a session the credentials' cache held.
  bool Resumed() const { return FResumed; }

  // The closing alert for the peer; empty when there is no session to close.
  TBytes CloseNotify();

  // The negotiated protocol as OpenSSL names it ("TLSv1.2"), and the protocol ALPN agreed on
  // ("" when none).
  std::string Version() const;
  std::string ALPN() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  TBytes FPending;
  bool FEstablished = false;
  bool FResumed = false;
  bool FCloseNotify = false;
};

// Turns certificate DER blocks out of a PEM text (every "CERTIFICATE" block, in order).
std::vector<TBytes> DecodePemCertificates(const std::string& APem);

}  // namespace brondle
