// The TLS engine on OpenSSL 3. OpenSSL talks to the socket through a BIO of our own that
// uses the library's socket handle, so a wait for the peer is bounded the same way as on the
// plain handler, and socket failures are the stack's usual exceptions.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <exception>
#include <optional>

#include "core/IdGlobal.h"
#include "http/IdSSL.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"
#include "tls/IdTLSSession.h"

namespace brondle {

namespace {

using Clock = std::chrono::steady_clock;

// What one socket read may take in: four full records.
constexpr size_t kReadAheadBytes = 4 * (16 * 1024 + 512);

// "http/1.1" in ALPN's wire form: a length byte, then the name.
constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

struct SslCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};

// The reason OpenSSL left in this thread's error queue (the oldest entry names the cause),
// or AFallback when the queue is empty. The queue is emptied either way.
std::string TakeErrorReason(const std::string& AFallback) {
  std::string reason;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    const char* text = ERR_reason_error_string(code);
    reason = text ? text : ("error " + std::to_string(ERR_GET_REASON(code)));
  }
  ERR_clear_error();
  return reason.empty() ? AFallback : reason;
}

bool IsIPLiteral(const std::string& AHost) {
  return TIdStack::IsIPv4Literal(AHost) || AHost.find(':') != std::string::npos;
}

class TIdOpenSSLSession final : public TIdTLSSession {
 public:
  TIdOpenSSLSession(TIdSocketHandle& ASocket, const TIdTLSSettings& ASettings);
  ~TIdOpenSSLSession() override;

  bool Handshake(int32_t ATimeout) override;
  int32_t Read(uint8_t* ABuffer, int32_t ACount, int32_t ATimeout) override;
  void Write(const uint8_t* ABytes, std::size_t ACount) override;
  bool HasPending() const override { return SSL_has_pending(FSsl.get()) || SSL_pending(FSsl.get()) > 0; }
  bool ClosedWithoutNotify() const override { return FClosedWithoutNotify; }
  void Shutdown() noexcept override;
  std::string ALPN() const override;
  std::string Version() const override { return SSL_get_version(FSsl.get()); }

 private:
  static BIO_METHOD* SocketBioMethod();
  static int BioRead(BIO* ABio, char* ABuffer, size_t ALength, size_t* AReadBytes);
  static int BioWrite(BIO* ABio, const char* ABuffer, size_t ALength, size_t* AWritten);
  static long BioCtrl(BIO* ABio, int ACmd, long ANum, void* APtr);

  int SocketRead(BIO* ABio, char* ABuffer, size_t ALength, size_t* AReadBytes);
  int SocketWrite(const char* ABuffer, size_t ALength, size_t* AWritten);
  // Sets the wait limit of the BIO's next reads.
  void SetDeadline(int32_t ATimeout);
  // A socket failure that interrupted OpenSSL is raised as itself, as is a read failure
  // kept back while the bytes before it were delivered.
  void RethrowPendingFailure();
  [[noreturn]] void RaiseHandshakeFailure();

  TIdSocketHandle& FSocket;
  std::unique_ptr<SSL_CTX, SslCtxFree> FCtx;
  std::unique_ptr<SSL, SslFree> FSsl;
  std::optional<Clock::time_point> FDeadline;  // none: wait without limit
  bool FTimedOut = false;
  bool FEof = false;
  bool FClosedWithoutNotify = false;
  std::exception_ptr FPendingFailure;
  TBytes FSendBuffer;
};

BIO_METHOD* TIdOpenSSLSession::SocketBioMethod() {
  // Made once and kept for the life of the process, as OpenSSL's own methods are.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brondle socket");
    BIO_meth_set_read_ex(m, &TIdOpenSSLSession::BioRead);
    BIO_meth_set_write_ex(m, &TIdOpenSSLSession::BioWrite);
    BIO_meth_set_ctrl(m, &TIdOpenSSLSession::BioCtrl);
    return m;
  }();
  return method;
}

int TIdOpenSSLSession::BioRead(BIO* ABio, char* ABuffer, size_t ALength, size_t* AReadBytes) {
  BIO_clear_retry_flags(ABio);
  return static_cast<TIdOpenSSLSession*>(BIO_get_data(ABio))->SocketRead(ABio, ABuffer, ALength, AReadBytes);
}

int TIdOpenSSLSession::BioWrite(BIO* ABio, const char* ABuffer, size_t ALength, size_t* AWritten) {
  BIO_clear_retry_flags(ABio);
  return static_cast<TIdOpenSSLSession*>(BIO_get_data(ABio))->SocketWrite(ABuffer, ALength, AWritten);
}

long TIdOpenSSLSession::BioCtrl(BIO* ABio, int ACmd, long, void*) {
  switch (ACmd) {
    case BIO_CTRL_FLUSH:
      return 1;  // every write goes out whole at once
    case BIO_CTRL_EOF:
      return static_cast<TIdOpenSSLSession*>(BIO_get_data(ABio))->FEof ? 1 : 0;
    default:
      return 0;
  }
}

// No exception may pass through OpenSSL: a socket failure is kept and raised again once
// OpenSSL has returned.
int TIdOpenSSLSession::SocketRead(BIO* ABio, char* ABuffer, size_t ALength, size_t* AReadBytes) {
  try {
    if (FDeadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*FDeadline - Clock::now()).count();
      if (!FSocket.IsReadable(static_cast<int>(std::max<int64_t>(left, 0)))) {
        FTimedOut = true;
        BIO_set_retry_read(ABio);
        return 0;
      }
    }
    const int n = FSocket.ReceiveInto(ABuffer, static_cast<int>(std::min<size_t>(ALength, INT32_MAX)));
    if (n <= 0) {
      FEof = true;
      return 0;
    }
    *AReadBytes = static_cast<size_t>(n);
    return 1;
  } catch (...) {
    FPendingFailure = std::current_exception();
    return 0;
  }
}

int TIdOpenSSLSession::SocketWrite(const char* ABuffer, size_t ALength, size_t* AWritten) {
  try {
    FSendBuffer.assign(ABuffer, ABuffer + ALength);
    size_t sent = 0;
    while (sent < ALength) {
      const int n = FSocket.SendData(FSendBuffer, static_cast<int>(sent), static_cast<int>(ALength - sent));
      if (n <= 0) return 0;
      sent += static_cast<size_t>(n);
    }
    *AWritten = ALength;
    return 1;
  } catch (...) {
    FPendingFailure = std::current_exception();
    return 0;
  }
}

void TIdOpenSSLSession::SetDeadline(int32_t ATimeout) {
  FTimedOut = false;
  if (ATimeout < 0) {
    FDeadline.reset();
  } else {
    FDeadline = Clock::now() + std::chrono::milliseconds(ATimeout);
  }
}

void TIdOpenSSLSession::RethrowPendingFailure() {
  if (FPendingFailure) {
    ERR_clear_error();
    std::rethrow_exception(std::exchange(FPendingFailure, nullptr));
  }
}

TIdOpenSSLSession::TIdOpenSSLSession(TIdSocketHandle& ASocket, const TIdTLSSettings& ASettings)
    : FSocket(ASocket) {
  ERR_clear_error();
  FCtx.reset(SSL_CTX_new(TLS_client_method()));
  if (!FCtx) EIdTLSHandshakeError::ThrowNew("TLS setup failed: " + TakeErrorReason("no context"));
  SSL_CTX* ctx = FCtx.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  if (ASettings.CAFile.empty() && ASettings.CADir.empty()) {
    // OpenSSL's default paths read SSL_CERT_FILE and SSL_CERT_DIR, as users expect.
    SSL_CTX_set_default_verify_paths(ctx);
  } else if (SSL_CTX_load_verify_locations(ctx, ASettings.CAFile.empty() ? nullptr : ASettings.CAFile.c_str(),
                                           ASettings.CADir.empty() ? nullptr : ASettings.CADir.c_str()) != 1) {
    EIdTLSVerifyError::ThrowNew("Cannot load the trusted certificates: " + TakeErrorReason("unknown reason"));
  }
  SSL_CTX_set_verify(ctx, ASettings.VerifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

  FSsl.reset(SSL_new(ctx));
  if (!FSsl) EIdTLSHandshakeError::ThrowNew("TLS setup failed: " + TakeErrorReason("no session"));
  SSL* ssl = FSsl.get();
  // Several records per socket read: a large body costs far fewer receive calls.
  SSL_set_read_ahead(ssl, 1);
  SSL_set_default_read_buffer_len(ssl, kReadAheadBytes);
  SSL_set_alpn_protos(ssl, kAlpnHttp11, sizeof kAlpnHttp11);
  const std::string& host = ASettings.Host;
  if (IsIPLiteral(host)) {
    // No SNI for an address; the certificate must list it among its IP addresses.
    if (ASettings.VerifyPeer && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      EIdTLSHandshakeError::ThrowNew("Invalid IP address for the certificate check: " + host);
    }
  } else {
    if (!host.empty()) SSL_set_tlsext_host_name(ssl, host.c_str());
    if (ASettings.VerifyPeer && SSL_set1_host(ssl, host.c_str()) != 1) {
      EIdTLSHandshakeError::ThrowNew("Invalid host name for the certificate check: " + host);
    }
  }
  BIO* bio = BIO_new(SocketBioMethod());
  if (!bio) EIdTLSHandshakeError::ThrowNew("TLS setup failed: " + TakeErrorReason("no BIO"));
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
}

TIdOpenSSLSession::~TIdOpenSSLSession() {
  FSsl.reset();
  ERR_clear_error();
}

void TIdOpenSSLSession::RaiseHandshakeFailure() {
  const long verify = SSL_get_verify_result(FSsl.get());
  std::string reason = TakeErrorReason(FEof ? "the server closed the connection" : "unknown reason");
  if (verify != X509_V_OK) {
    EIdTLSVerifyError::ThrowNew("TLS handshake failed: " + reason + ": " + X509_verify_cert_error_string(verify));
  }
  EIdTLSHandshakeError::ThrowNew("TLS handshake failed: " + reason);
}

bool TIdOpenSSLSession::Handshake(int32_t ATimeout) {
  SetDeadline(ATimeout);
  ERR_clear_error();
  for (;;) {
    const int r = SSL_connect(FSsl.get());
    if (r == 1) return true;
    RethrowPendingFailure();
    const int err = SSL_get_error(FSsl.get(), r);
    if (err == SSL_ERROR_WANT_READ && FTimedOut) {
      ERR_clear_error();
      return false;
    }
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) RaiseHandshakeFailure();
  }
}

int32_t TIdOpenSSLSession::Read(uint8_t* ABuffer, int32_t ACount, int32_t ATimeout) {
  RethrowPendingFailure();
  if (FEof && !HasPending()) return 0;
  int32_t total = 0;
  // The first record may be waited for; more are taken only while they are at hand.
  SetDeadline(ATimeout);
  ERR_clear_error();
  while (total < ACount) {
    size_t got = 0;
    const int r = SSL_read_ex(FSsl.get(), ABuffer + total, static_cast<size_t>(ACount - total), &got);
    if (r == 1) {
      total += static_cast<int32_t>(got);
      // More only from what the engine already holds: no extra system call per record.
      if (!HasPending()) break;
      SetDeadline(0);
      continue;
    }
    const int err = SSL_get_error(FSsl.get(), r);
    if (!FPendingFailure && (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)) {
      ERR_clear_error();
      if (FTimedOut) return total > 0 ? total : -1;
      continue;
    }
    if (!FPendingFailure && err == SSL_ERROR_ZERO_RETURN) {
      FEof = true;
      ERR_clear_error();
      return total;
    }
    const bool cut = err == SSL_ERROR_SYSCALL ||
                     (err == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    if (!FPendingFailure && cut) {
      FEof = true;
      FClosedWithoutNotify = true;
      ERR_clear_error();
      return total;
    }
    if (!FPendingFailure) {
      FPendingFailure = std::make_exception_ptr(
          EIdTLSError("TLS read failed: " + TakeErrorReason("error " + std::to_string(err))));
    }
    // What arrived before the failure is delivered first; the failure comes with the next read.
    if (total > 0) {
      ERR_clear_error();
      return total;
    }
    RethrowPendingFailure();
  }
  return total;
}

void TIdOpenSSLSession::Write(const uint8_t* ABytes, std::size_t ACount) {
  SetDeadline(TimeoutNever);
  ERR_clear_error();
  std::size_t sent = 0;
  while (sent < ACount) {
    size_t n = 0;
    const int r = SSL_write_ex(FSsl.get(), ABytes + sent, ACount - sent, &n);
    if (r == 1) {
      sent += n;
      continue;
    }
    RethrowPendingFailure();
    const int err = SSL_get_error(FSsl.get(), r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
    EIdTLSError::ThrowNew("TLS write failed: " + TakeErrorReason("the connection is closed"));
  }
}

void TIdOpenSSLSession::Shutdown() noexcept {
  // One close_notify; the peer's answer is not awaited.
  SetDeadline(0);
  SSL_shutdown(FSsl.get());
  FPendingFailure = nullptr;
  ERR_clear_error();
}

std::string TIdOpenSSLSession::ALPN() const {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(FSsl.get(), &data, &length);
  return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

}  // namespace

std::unique_ptr<TIdTLSSession> NewTLSSession(TIdSocketHandle& ASocket, const TIdTLSSettings& ASettings) {
  return std::make_unique<TIdOpenSSLSession>(ASocket, ASettings);
}

}  // namespace brondle
