// The Windows TLS engine: SChannel, the system's own, so there is no library to ship, the
// system's trust store decides, and the system's updates apply.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "http/IdSSL.h"
#include "stack/IdSocketHandle.h"
#include "tls/IdSChannelSessionWindows.h"
#include "tls/IdTLSSession.h"

namespace brondle {

namespace {

// The most one receive takes from the socket: a few whole records.
constexpr int kReceiveBlock = 64 * 1024;

bool ReadWholeFile(const std::string& APath, std::string& AText) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return false;
  AText.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// The certificates of a CA file: false when it cannot be read or holds none.
bool LoadCAFile(const std::string& APath, std::vector<TBytes>& ARoots) {
  std::string pem;
  if (!ReadWholeFile(APath, pem)) return false;
  auto certs = DecodePemCertificates(pem);
  if (certs.empty()) return false;
  std::move(certs.begin(), certs.end(), std::back_inserter(ARoots));
  return true;
}

// The certificates of a CA folder: the files named by subject hash ("1a2b3c4d.0"), as
// OpenSSL reads such a folder. False when the folder cannot be read.
bool LoadCADir(const std::string& APath, std::vector<TBytes>& ARoots) {
  static const std::regex kHashName("[0-9a-fA-F]{8}\\.[0-9]+");
  std::error_code ec;
  std::filesystem::directory_iterator it(APath, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    if (!std::regex_match(entry.path().filename().string(), kHashName)) continue;
    std::string pem;
    if (!ReadWholeFile(entry.path().string(), pem)) continue;
    auto certs = DecodePemCertificates(pem);
    std::move(certs.begin(), certs.end(), std::back_inserter(ARoots));
  }
  return true;
}

// The roots that replace the system's store: those of the settings; without any, those
// that SSL_CERT_FILE and SSL_CERT_DIR name, as programs on OpenSSL honour them (a name
// that leads nowhere is passed over, so a stale variable cannot cut a user off the web);
// none at all: the system's store.
std::vector<TBytes> TrustedRoots(const TIdTLSSettings& ASettings) {
  std::vector<TBytes> roots;
  if (!ASettings.CAFile.empty() || !ASettings.CADir.empty()) {
    if (!ASettings.CAFile.empty() && !LoadCAFile(ASettings.CAFile, roots)) {
      EIdTLSVerifyError::ThrowNew("Cannot load the trusted certificates: " + ASettings.CAFile);
    }
    if (!ASettings.CADir.empty() && !LoadCADir(ASettings.CADir, roots)) {
      EIdTLSVerifyError::ThrowNew("Cannot load the trusted certificates: " + ASettings.CADir);
    }
    if (roots.empty()) EIdTLSVerifyError::ThrowNew("Cannot load the trusted certificates: none found");
    return roots;
  }
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) LoadCAFile(file, roots);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) LoadCADir(dir, roots);
  return roots;
}

// The credentials handle is the whole of what goes from one connection to the next: the
// system's session cache hangs on it.
class TIdSChannelContext final : public TIdTLSContext, public std::enable_shared_from_this<TIdSChannelContext> {
 public:
  explicit TIdSChannelContext(const TIdTLSSettings& ASettings) : TIdTLSContext(ASettings) {}
  std::unique_ptr<TIdTLSSession> NewSession(TIdSocketHandle& ASocket) override;
  TIdSChannelCredentials& Credentials() { return FCredentials; }

 private:
  TIdSChannelCredentials FCredentials;
};

class TIdTLSSessionSChannel final : public TIdTLSSession {
 public:
  TIdTLSSessionSChannel(std::shared_ptr<TIdSChannelContext> AContext, TIdSocketHandle& ASocket)
      : FContext(std::move(AContext)), FSocket(ASocket), FSettings(FContext->Settings()) {}

  ~TIdTLSSessionSChannel() override = default;

  bool Handshake(int32_t ATimeout) override {
    TIdSChannelSession::TVerification verify;
    verify.VerifyPeer = FSettings.VerifyPeer;
    if (FSettings.VerifyPeer) verify.Roots = TrustedRoots(FSettings);
    const auto start = std::chrono::steady_clock::now();
    TIdSChannelSession::TTransport transport{
        [this](const TBytes& ABytes) { Send(ABytes); },
        [this, start, ATimeout](TBytes& ABuffer) { return Receive(ABuffer, Remaining(start, ATimeout)); }};
    return FEngine.Connect(transport, FContext->Credentials(), FSettings.Host, verify);
  }

  int32_t Read(uint8_t* ABuffer, int32_t ACount, int32_t ATimeout) override {
    TIdSChannelSession::TTransport transport = Transport();
    const std::size_t want = static_cast<std::size_t>(ACount);
    for (;;) {
      FEngine.DecryptPending(transport, FPlain);
      // Whatever is at hand fills the caller's block, without waiting for more.
      while (Available() > 0 && Available() < want && !Finished()) {
        const int got = Receive(FEngine.Pending(), 0);
        if (got < 0) break;
        if (got == 0) FEnded = true;
        FEngine.DecryptPending(transport, FPlain);
      }
      if (Available() > 0) {
        const std::size_t n = std::min(want, Available());
        std::memcpy(ABuffer, FPlain.data() + FPlainAt, n);
        FPlainAt += n;
        if (FPlainAt == FPlain.size()) {
          FPlain.clear();
          FPlainAt = 0;
        }
        return static_cast<int32_t>(n);
      }
      if (Finished()) return 0;
      const int got = Receive(FEngine.Pending(), ATimeout);
      if (got < 0) return -1;
      // At the end, bytes of a record that never completed are lost with it.
      if (got == 0) FEnded = true;
    }
  }

  void Write(const uint8_t* ABytes, std::size_t ACount) override {
    if (!FEngine.Established()) EIdTLSError::ThrowNew("TLS write failed: the session has ended");
    TIdSChannelSession::TTransport transport = Transport();
    FEngine.Write(transport, ABytes, ACount);
  }

  bool HasPending() const override { return Available() > 0 || FEngine.HasWholeRecord(); }

  bool ClosedWithoutNotify() const override { return FEnded && !FEngine.CloseNotifySeen(); }

  void Shutdown() noexcept override {
    try {
      const TBytes alert = FEngine.CloseNotify();
      if (!alert.empty()) Send(alert);
    } catch (...) {
      // A courtesy to the peer: a connection that is gone already needs none.
    }
  }

  std::string ALPN() const override { return FEngine.ALPN(); }
  std::string Version() const override { return FEngine.Version(); }
  bool Resumed() const override { return FEngine.Resumed(); }

 private:
  std::size_t Available() const { return FPlain.size() - FPlainAt; }
  bool Finished() const { return FEnded || FEngine.CloseNotifySeen(); }

  static int32_t Remaining(std::chrono::steady_clock::time_point AStart, int32_t ATimeout) {
    if (ATimeout < 0) return ATimeout;
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count();
    return static_cast<int32_t>(std::max<int64_t>(0, ATimeout - spent));
  }

  TIdSChannelSession::TTransport Transport() {
    return {[this](const TBytes& ABytes) { Send(ABytes); }, [this](TBytes& ABuffer) { return Receive(ABuffer, 0); }};
  }

  void Send(const TBytes& ABytes) {
    int sent = 0;
    const int total = static_cast<int>(ABytes.size());
    while (sent < total) {
      const int n = FSocket.SendData(ABytes, sent, total - sent);
      if (n <= 0) EIdTLSError::ThrowNew("TLS write failed: the connection is closed");
      sent += n;
    }
  }

  // Appends what arrives within ATimeout milliseconds: the count, 0 at the peer's end, -1
  // when nothing came.
  int Receive(TBytes& ABuffer, int32_t ATimeout) {
    if (!FSocket.IsReadable(ATimeout)) return -1;
    const std::size_t old = ABuffer.size();
    ABuffer.resize(old + kReceiveBlock);
    const int n = FSocket.ReceiveInto(ABuffer.data() + old, kReceiveBlock);
    ABuffer.resize(old + static_cast<std::size_t>(std::max(n, 0)));
    return std::max(n, 0);
  }

  std::shared_ptr<TIdSChannelContext> FContext;
  TIdSocketHandle& FSocket;
  TIdTLSSettings FSettings;
  TIdSChannelSession FEngine;
  TBytes FPlain;
  std::size_t FPlainAt = 0;
  bool FEnded = false;
};

std::unique_ptr<TIdTLSSession> TIdSChannelContext::NewSession(TIdSocketHandle& ASocket) {
  return std::make_unique<TIdTLSSessionSChannel>(shared_from_this(), ASocket);
}

}  // namespace

std::shared_ptr<TIdTLSContext> NewTLSContext(const TIdTLSSettings& ASettings) {
  return std::make_shared<TIdSChannelContext>(ASettings);
}

}  // namespace brondle
