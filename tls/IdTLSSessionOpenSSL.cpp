// The TLS engine on OpenSSL 3. OpenSSL talks to the socket through a BIO of our own that
// uses the library's socket handle, so a wait for the peer is bounded the same way as on the
// plain handler, and socket failures are the stack's usual exceptions. OpenSSL itself is
// reached through the table of IdOpenSSLLibrary.h, loaded with the first context.

#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "core/IdGlobal.h"
#include "http/IdSSL.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"
#include "tls/IdOpenSSLLibrary.h"
#include "tls/IdTLSSession.h"

namespace brondle {

namespace {

using Clock = std::chrono::steady_clock;

// What one socket read may take in: four full records.
constexpr size_t kReadAheadBytes = 4 * (16 * 1024 + 512);

// "http/1.1" in ALPN's wire form: a length byte, then the name.
constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// The slot of an SSL's application data (the one SSL_set_app_data uses).
constexpr int kAppDataIndex = 0;

struct SslCtxFree {
  void operator()(SSL_CTX* p) const { OpenSSL().SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { OpenSSL().SSL_free(p); }
};
struct SslSessionFree {
  void operator()(SSL_SESSION* p) const { OpenSSL().SSL_SESSION_free(p); }
};

// The reason OpenSSL left in this thread's error queue (the oldest entry names the cause),
// or AFallback when the queue is empty. The queue is emptied either way.
std::string TakeErrorReason(const TIdOpenSSL& AApi, const std::string& AFallback) {
  std::string reason;
  unsigned long code = AApi.ERR_get_error();
  if (code != 0) {
    const char* text = AApi.ERR_reason_error_string(code);
    reason = text ? text : ("error " + std::to_string(ERR_GET_REASON(code)));
  }
  AApi.ERR_clear_error();
  return reason.empty() ? AFallback : reason;
}

bool IsIPLiteral(const std::string& AHost) {
  return TIdStack::IsIPv4Literal(AHost) || AHost.find(':') != std::string::npos;
}

class TIdOpenSSLSession;

class TIdOpenSSLContext final : public TIdTLSContext, public std::enable_shared_from_this<TIdOpenSSLContext> {
 public:
  explicit TIdOpenSSLContext(const TIdTLSSettings& ASettings);

  std::unique_ptr<TIdTLSSession> NewSession(TIdSocketHandle& ASocket) override;

  SSL_CTX* Handle() const { return FCtx.get(); }
  // Offers the newest kept session to ASsl's handshake. A TLS 1.3 ticket serves one
  // handshake only, so it is given up once offered; the server sends fresh ones on the way.
  // Connections on several threads may share the context: with no ticket left, a handshake
  // is simply a full one.
  void OfferLast(SSL* ASsl);

 private:
  // OpenSSL's word that a session can be resumed: after a TLS 1.2 handshake, or when a
  // TLS 1.3 ticket arrives, which may be well after the handshake, inside a read.
  static int OnNewSession(SSL* ASsl, SSL_SESSION* ASession);
  void Keep(SSL_SESSION* ASession);

  // A server hands out several TLS 1.3 tickets per handshake; a few kept let as many
  // connections started at once resume. Older ones give way to newer.
  static constexpr std::size_t kKeptSessions = 8;

  const TIdOpenSSL& FApi;
  std::unique_ptr<SSL_CTX, SslCtxFree> FCtx;
  std::mutex FKeptLock;
  std::deque<std::unique_ptr<SSL_SESSION, SslSessionFree>> FKept;  // newest at the back
};

class TIdOpenSSLSession final : public TIdTLSSession {
 public:
  TIdOpenSSLSession(std::shared_ptr<TIdOpenSSLContext> AContext, TIdSocketHandle& ASocket);
  ~TIdOpenSSLSession() override;

  bool Handshake(int32_t ATimeout) override;
  int32_t Read(uint8_t* ABuffer, int32_t ACount, int32_t ATimeout) override;
  void Write(const uint8_t* ABytes, std::size_t ACount) override;
  bool HasPending() const override { return FApi.SSL_has_pending(FSsl.get()) || FApi.SSL_pending(FSsl.get()) > 0; }
  bool ClosedWithoutNotify() const override { return FClosedWithoutNotify; }
  void Shutdown() noexcept override;
  std::string ALPN() const override;
  std::string Version() const override { return FApi.SSL_get_version(FSsl.get()); }
  bool Resumed() const override { return FApi.SSL_session_reused(FSsl.get()) == 1; }

  TIdOpenSSLContext& Context() const { return *FContext; }

 private:
  static BIO_METHOD* SocketBioMethod();
  static int BioRead(BIO* ABio, char* ABuffer, size_t ALength, size_t* AReadBytes);
  static int BioWrite(BIO* ABio, const char* ABuffer, size_t ALength, size_t* AWritten);
  static long BioCtrl(BIO* ABio, int ACmd, long ANum, void* APtr);

  int SocketRead(BIO* ABio, char* ABuffer, size_t ALength, size_t* AReadBytes);
  int SocketWrite(BIO* ABio, const char* ABuffer, size_t ALength, size_t* AWritten);
  // Sets the wait limit of the BIO's next reads.
  void SetDeadline(int32_t ATimeout);
  // A socket failure that interrupted OpenSSL is raised as itself, as is a read failure
  // kept back while the bytes before it were delivered.
  void RethrowPendingFailure();
  [[noreturn]] void RaiseHandshakeFailure();

  const TIdOpenSSL& FApi;
  std::shared_ptr<TIdOpenSSLContext> FContext;
  TIdSocketHandle& FSocket;
  std::unique_ptr<SSL, SslFree> FSsl;
  std::optional<Clock::time_point> FDeadline;  // none: wait without limit
  bool FTimedOut = false;
  bool FEof = false;
  bool FClosedWithoutNotify = false;
  std::exception_ptr FPendingFailure;
  TBytes FSendBuffer;
};

TIdOpenSSLContext::TIdOpenSSLContext(const TIdTLSSettings& ASettings) : TIdTLSContext(ASettings), FApi(OpenSSL()) {
  FApi.ERR_clear_error();
  FCtx.reset(FApi.SSL_CTX_new(FApi.TLS_client_method()));
  if (!FCtx) EIdTLSHandshakeError::ThrowNew("TLS setup failed: " + TakeErrorReason(FApi, "no context"));
  SSL_CTX* ctx = FCtx.get();
  FApi.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  FApi.SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, SSL_MODE_AUTO_RETRY, nullptr);
  // Sessions are kept here, one per context, rather than in OpenSSL's cache by session id.
  FApi.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE,
                    nullptr);
  FApi.SSL_CTX_sess_set_new_cb(ctx, &TIdOpenSSLContext::OnNewSession);
  if (ASettings.CAFile.empty() && ASettings.CADir.empty()) {
    // OpenSSL's default paths read SSL_CERT_FILE and SSL_CERT_DIR, as users expect.
    FApi.SSL_CTX_set_default_verify_paths(ctx);
  } else if (FApi.SSL_CTX_load_verify_locations(ctx, ASettings.CAFile.empty() ? nullptr : ASettings.CAFile.c_str(),
                                                ASettings.CADir.empty() ? nullptr : ASettings.CADir.c_str()) != 1) {
    EIdTLSVerifyError::ThrowNew("Cannot load the trusted certificates: " + TakeErrorReason(FApi, "unknown reason"));
  }
  FApi.SSL_CTX_set_verify(ctx, ASettings.VerifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
}

std::unique_ptr<TIdTLSSession> TIdOpenSSLContext::NewSession(TIdSocketHandle& ASocket) {
  return std::make_unique<TIdOpenSSLSession>(shared_from_this(), ASocket);
}

void TIdOpenSSLContext::OfferLast(SSL* ASsl) {
  const std::lock_guard<std::mutex> guard(FKeptLock);
  while (!FKept.empty() && FApi.SSL_SESSION_is_resumable(FKept.back().get()) != 1) FKept.pop_back();
  if (FKept.empty()) return;
  SSL_SESSION* last = FKept.back().get();
  FApi.SSL_set_session(ASsl, last);  // takes a reference of its own, under the lock
  if (FApi.SSL_SESSION_get_protocol_version(last) >= TLS1_3_VERSION) FKept.pop_back();
}

void TIdOpenSSLContext::Keep(SSL_SESSION* ASession) {
  const std::lock_guard<std::mutex> guard(FKeptLock);
  // A TLS 1.2 session serves any number of handshakes: the newest one is enough.
  if (FApi.SSL_SESSION_get_protocol_version(ASession) < TLS1_3_VERSION) FKept.clear();
  FKept.emplace_back(ASession);
  if (FKept.size() > kKeptSessions) FKept.pop_front();
}

int TIdOpenSSLContext::OnNewSession(SSL* ASsl, SSL_SESSION* ASession) {
  const TIdOpenSSL& api = OpenSSL();
  auto* session = static_cast<TIdOpenSSLSession*>(api.SSL_get_ex_data(ASsl, kAppDataIndex));
  if (session == nullptr) return 0;
  // The reference OpenSSL hands over is ours from here (answering 1 says so).
  session->Context().Keep(ASession);
  return 1;
}

BIO_METHOD* TIdOpenSSLSession::SocketBioMethod() {
  // Made once and kept for the life of the process, as OpenSSL's own methods are.
  static BIO_METHOD* method = [] {
    const TIdOpenSSL& api = OpenSSL();
    BIO_METHOD* m = api.BIO_meth_new(api.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brondle socket");
    api.BIO_meth_set_read_ex(m, &TIdOpenSSLSession::BioRead);
    api.BIO_meth_set_write_ex(m, &TIdOpenSSLSession::BioWrite);
    api.BIO_meth_set_ctrl(m, &TIdOpenSSLSession::BioCtrl);
    return m;
  }();
  return method;
}

int TIdOpenSSLSession::BioRead(BIO* ABio, char* ABuffer, size_t ALength, size_t* AReadBytes) {
  const TIdOpenSSL& api = OpenSSL();
  api.BIO_clear_flags(ABio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  return static_cast<TIdOpenSSLSession*>(api.BIO_get_data(ABio))->SocketRead(ABio, ABuffer, ALength, AReadBytes);
}

int TIdOpenSSLSession::BioWrite(BIO* ABio, const char* ABuffer, size_t ALength, size_t* AWritten) {
  const TIdOpenSSL& api = OpenSSL();
  api.BIO_clear_flags(ABio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  return static_cast<TIdOpenSSLSession*>(api.BIO_get_data(ABio))->SocketWrite(ABio, ABuffer, ALength, AWritten);
}

long TIdOpenSSLSession::BioCtrl(BIO* ABio, int ACmd, long, void*) {
  switch (ACmd) {
    case BIO_CTRL_FLUSH: return 1;  // every write goes out whole at once
    case BIO_CTRL_EOF: return static_cast<TIdOpenSSLSession*>(OpenSSL().BIO_get_data(ABio))->FEof ? 1 : 0;
    default: return 0;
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
        FApi.BIO_set_flags(ABio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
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

int TIdOpenSSLSession::SocketWrite(BIO*, const char* ABuffer, size_t ALength, size_t* AWritten) {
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
    FApi.ERR_clear_error();
    std::rethrow_exception(std::exchange(FPendingFailure, nullptr));
  }
}

TIdOpenSSLSession::TIdOpenSSLSession(std::shared_ptr<TIdOpenSSLContext> AContext, TIdSocketHandle& ASocket)
    : FApi(OpenSSL()), FContext(std::move(AContext)), FSocket(ASocket) {
  const TIdTLSSettings& settings = FContext->Settings();
  FApi.ERR_clear_error();
  FSsl.reset(FApi.SSL_new(FContext->Handle()));
  if (!FSsl) EIdTLSHandshakeError::ThrowNew("TLS setup failed: " + TakeErrorReason(FApi, "no session"));
  SSL* ssl = FSsl.get();
  FApi.SSL_set_ex_data(ssl, kAppDataIndex, this);
  // Several records per socket read: a large body costs far fewer receive calls.
  FApi.SSL_set_read_ahead(ssl, 1);
  FApi.SSL_set_default_read_buffer_len(ssl, kReadAheadBytes);
  FApi.SSL_set_alpn_protos(ssl, kAlpnHttp11, sizeof kAlpnHttp11);
  const std::string& host = settings.Host;
  if (IsIPLiteral(host)) {
    // No SNI for an address; the certificate must list it among its IP addresses.
    if (settings.VerifyPeer && FApi.X509_VERIFY_PARAM_set1_ip_asc(FApi.SSL_get0_param(ssl), host.c_str()) != 1) {
      EIdTLSHandshakeError::ThrowNew("Invalid IP address for the certificate check: " + host);
    }
  } else {
    if (!host.empty()) {
      FApi.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()));
    }
    if (settings.VerifyPeer && FApi.SSL_set1_host(ssl, host.c_str()) != 1) {
      EIdTLSHandshakeError::ThrowNew("Invalid host name for the certificate check: " + host);
    }
  }
  FContext->OfferLast(ssl);
  BIO* bio = FApi.BIO_new(SocketBioMethod());
  if (!bio) EIdTLSHandshakeError::ThrowNew("TLS setup failed: " + TakeErrorReason(FApi, "no BIO"));
  FApi.BIO_set_data(bio, this);
  FApi.BIO_set_init(bio, 1);
  FApi.SSL_set_bio(ssl, bio, bio);
}

TIdOpenSSLSession::~TIdOpenSSLSession() {
  FSsl.reset();
  FApi.ERR_clear_error();
}

void TIdOpenSSLSession::RaiseHandshakeFailure() {
  const long verify = FApi.SSL_get_verify_result(FSsl.get());
  std::string reason = TakeErrorReason(FApi, FEof ? "the server closed the connection" : "unknown reason");
  if (verify != X509_V_OK) {
    EIdTLSVerifyError::ThrowNew("TLS handshake failed: " + reason + ": " + FApi.X509_verify_cert_error_string(verify));
  }
  EIdTLSHandshakeError::ThrowNew("TLS handshake failed: " + reason);
}

bool TIdOpenSSLSession::Handshake(int32_t ATimeout) {
  SetDeadline(ATimeout);
  FApi.ERR_clear_error();
  for (;;) {
    const int r = FApi.SSL_connect(FSsl.get());
    if (r == 1) return true;
    RethrowPendingFailure();
    const int err = FApi.SSL_get_error(FSsl.get(), r);
    if (err == SSL_ERROR_WANT_READ && FTimedOut) {
      FApi.ERR_clear_error();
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
  FApi.ERR_clear_error();
  while (total < ACount) {
    size_t got = 0;
    const int r = FApi.SSL_read_ex(FSsl.get(), ABuffer + total, static_cast<size_t>(ACount - total), &got);
    if (r == 1) {
      total += static_cast<int32_t>(got);
      // More only from what the engine already holds: no extra system call per record.
      if (!HasPending()) break;
      SetDeadline(0);
      continue;
    }
    const int err = FApi.SSL_get_error(FSsl.get(), r);
    if (!FPendingFailure && (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)) {
      FApi.ERR_clear_error();
      if (FTimedOut) return total > 0 ? total : -1;
      continue;
    }
    if (!FPendingFailure && err == SSL_ERROR_ZERO_RETURN) {
      FEof = true;
      FApi.ERR_clear_error();
      return total;
    }
    const bool cut = err == SSL_ERROR_SYSCALL || (err == SSL_ERROR_SSL && ERR_GET_REASON(FApi.ERR_peek_error()) ==
                                                                              SSL_R_UNEXPECTED_EOF_WHILE_READING);
    if (!FPendingFailure && cut) {
      FEof = true;
      FClosedWithoutNotify = true;
      FApi.ERR_clear_error();
      return total;
    }
    if (!FPendingFailure) {
      FPendingFailure = std::make_exception_ptr(
          EIdTLSError("TLS read failed: " + TakeErrorReason(FApi, "error " + std::to_string(err))));
    }
    // What arrived before the failure is delivered first; the failure comes with the next read.
    if (total > 0) {
      FApi.ERR_clear_error();
      return total;
    }
    RethrowPendingFailure();
  }
  return total;
}

void TIdOpenSSLSession::Write(const uint8_t* ABytes, std::size_t ACount) {
  SetDeadline(TimeoutNever);
  FApi.ERR_clear_error();
  std::size_t sent = 0;
  while (sent < ACount) {
    size_t n = 0;
    const int r = FApi.SSL_write_ex(FSsl.get(), ABytes + sent, ACount - sent, &n);
    if (r == 1) {
      sent += n;
      continue;
    }
    RethrowPendingFailure();
    const int err = FApi.SSL_get_error(FSsl.get(), r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
    EIdTLSError::ThrowNew("TLS write failed: " + TakeErrorReason(FApi, "the connection is closed"));
  }
}

void TIdOpenSSLSession::Shutdown() noexcept {
  // One close_notify; the peer's answer is not awaited.
  SetDeadline(0);
  FApi.SSL_shutdown(FSsl.get());
  FPendingFailure = nullptr;
  FApi.ERR_clear_error();
}

std::string TIdOpenSSLSession::ALPN() const {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  FApi.SSL_get0_alpn_selected(FSsl.get(), &data, &length);
  return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

}  // namespace

std::shared_ptr<TIdTLSContext> NewTLSContext(const TIdTLSSettings& ASettings) {
  return std::make_shared<TIdOpenSSLContext>(ASettings);
}

}  // namespace brondle
