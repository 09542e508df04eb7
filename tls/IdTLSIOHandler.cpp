#include "tls/IdTLSIOHandler.h"

#include <algorithm>

#include "core/IdException.h"
#include "message/IdURI.h"
#include "platform/IntegerText.h"
#include "stack/IdSocketHandle.h"
#include "tls/IdTLSSession.h"

namespace brondle {

namespace {

const char* const kMsgNotConnected = "Not Connected";
const char* const kMsgReadTimeout = "Read Timeout";
const char* const kMsgConnectTimedOut = "Connect timed out.";

}  // namespace

TIdSSLIOHandlerSocketBase* CreateTLSIOHandler(TComponent* AOwner) { return new TIdTLSIOHandler(AOwner); }
TIdSSLIOHandlerSocketBase* CreatePlatformSSLIOHandler(TComponent* AOwner) { return CreateTLSIOHandler(AOwner); }

TIdTLSIOHandler::TIdTLSIOHandler(TComponent* AOwner) : TIdSSLIOHandlerSocketBase(AOwner) { OwnInitializeDefaults(); }

void TIdTLSIOHandler::InitializeDefaults() {
  TIdSSLIOHandlerSocketBase::InitializeDefaults();
  OwnInitializeDefaults();
}

void TIdTLSIOHandler::OwnInitializeDefaults() { SetUseNagle(false); }

TIdTLSIOHandler::~TIdTLSIOHandler() {
  if (FSession) {
    if (!FPeerClosed) FSession->Shutdown();
    FSession.reset();
  }
}

std::string TIdTLSIOHandler::VerifyHost() const {
  if (!TargetURI().empty()) {
    const TIdURI uri(TargetURI());
    if (!uri.Host.empty()) return uri.Host;
  }
  return Host();
}

int32_t TIdTLSIOHandler::ServerPort() const {
  // Through a proxy's tunnel the connection's own port is the proxy's.
  if (!TargetURI().empty()) {
    const TIdURI uri(TargetURI());
    if (!uri.Host.empty() && !uri.Port.empty()) {
      if (auto port = ParseDecimal(uri.Port, TIdSignRule::DigitsOnly, 0, 65535)) return static_cast<int32_t>(*port);
    }
  }
  return Port();
}

std::string TIdTLSIOHandler::NegotiatedALPN() const { return FSession ? FSession->ALPN() : std::string(); }
std::string TIdTLSIOHandler::TLSVersion() const { return FSession ? FSession->Version() : std::string(); }
bool TIdTLSIOHandler::SessionResumed() const { return FSession && FSession->Resumed(); }
bool TIdTLSIOHandler::PeerClosedWithoutNotify() const { return FClosedWithoutNotify; }

std::optional<std::string> TIdTLSIOHandler::SecuritySettings() const {
  // Each text counted, so no path can pass for the boundary between two.
  std::string settings = VerifyPeer ? "verify" : "no-verify";
  for (const std::string* path : {&CAFile, &CADir}) settings += ";" + std::to_string(path->size()) + ":" + *path;
  return settings;
}

std::shared_ptr<TIdTLSContext> TIdTLSSessionShare::ContextFor(const TIdTLSSettings& ASettings,
                                                              std::shared_ptr<TIdTLSContext> AOwn) {
  // Held while a new context loads its trust store: handlers starting at once wait for the
  // first one's instead of each making their own.
  const std::lock_guard<std::mutex> guard(FLock);
  if (FContext && FContext->Settings() == ASettings) return FContext;
  FContext = AOwn && AOwn->Settings() == ASettings ? std::move(AOwn) : NewTLSContext(ASettings);
  return FContext;
}

TIdTLSSettings TIdTLSIOHandler::CurrentSettings() const {
  TIdTLSSettings settings;
  settings.Host = VerifyHost();
  settings.Port = ServerPort();
  settings.CAFile = CAFile;
  settings.CADir = CADir;
  settings.VerifyPeer = VerifyPeer;
  return settings;
}

void TIdTLSIOHandler::SetSessionShare(std::shared_ptr<TIdTLSSessionShare> AShare) {
  FShare = std::move(AShare);
  // The last connection's context goes in under the settings its handshake was made with.
  if (FShare && FContext) FContext = FShare->ContextFor(FContext->Settings(), FContext);
}

void TIdTLSIOHandler::SetPlainMode(bool AValue) {
  TIdSSLIOHandlerSocketBase::SetPlainMode(AValue);
  // The tunnel case: the CONNECT exchange went in plain text on this very connection.
  if (!AValue && SocketIsOpen() && !FSession) StartSSL();
}

void TIdTLSIOHandler::EstablishConnection() {
  FClosedWithoutNotify = false;
  TIdSSLIOHandlerSocketBase::EstablishConnection();
  if (!PlainMode()) StartSSL();
}

void TIdTLSIOHandler::StartSSL() {
  if (FSession) return;
  if (!SocketIsOpen()) EIdNotConnected::ThrowNew(kMsgNotConnected);
  FClosedWithoutNotify = false;
  const TIdTLSSettings settings = CurrentSettings();
  // The handshake is part of connecting; without a connect timeout a read timeout still
  // keeps a silent server from holding us for ever.
  const bool byConnectTimeout = ConnectTimeout > 0;
  const int32_t limit = byConnectTimeout ? ConnectTimeout : (ReadTimeout > 0 ? ReadTimeout : TimeoutNever);
  try {
    // The context of the last connection goes on only where its sessions may be resumed.
    if (FShare) {
      FContext = FShare->ContextFor(settings, std::move(FContext));
    } else if (!FContext || !(FContext->Settings() == settings)) {
      FContext.reset();
      FContext = NewTLSContext(settings);
    }
    std::unique_ptr<TIdTLSSession> session = FContext->NewSession(*FSocketHandle);
    if (!session->Handshake(limit)) {
      if (byConnectTimeout) EIdConnectTimeout::ThrowNew(kMsgConnectTimedOut);
      EIdReadTimeout::ThrowNew(kMsgReadTimeout);
    }
    FSession = std::move(session);
  } catch (...) {
    // Left open, the connection would carry a caller's next write in plain text to a peer
    // that was never verified.
    TIdSSLIOHandlerSocketBase::CloseHandler();
    throw;
  }
}

void TIdTLSIOHandler::CloseHandler() {
  if (FSession) {
    // Announcing our end to a peer that has gone would only meet a closed socket.
    if (!FPeerClosed) FSession->Shutdown();
    FSession.reset();
  }
  TIdSSLIOHandlerSocketBase::CloseHandler();
}

int32_t TIdTLSIOHandler::FillInputBuffer(TIdOnDisconnect AOnDisconnect, int32_t ATimeout, TIdOnTimeout AOnTimeout) {
  if (!FSession) return TIdSSLIOHandlerSocketBase::FillInputBuffer(AOnDisconnect, ATimeout, AOnTimeout);
  // A close seen here ends the session with the socket, so nothing is left to read from.
  if (!BeginReceive(AOnDisconnect, ATimeout) || !FSession) return 0;
  const int32_t block = std::max(RecvBufferSize, IdMinReceiveBlock);
  const int32_t n =
      ReceiveBlock(block, [&](uint8_t* AInto, int32_t ALength) { return FSession->Read(AInto, ALength, ATimeout); });
  // Asked before the close ends the session.
  if (n == 0) FClosedWithoutNotify = FSession->ClosedWithoutNotify();
  return EndReceive(n, AOnDisconnect, AOnTimeout);
}

bool TIdTLSIOHandler::AwaitReadable(int32_t ATimeout) {
  // Records OpenSSL has already taken off the socket will not make the socket readable again.
  if (FSession && FSession->HasPending()) return true;
  return TIdSSLIOHandlerSocketBase::AwaitReadable(ATimeout);
}

void TIdTLSIOHandler::SendTransportBytes(const TBytes& ABytes) {
  if (!FSession) {
    TIdSSLIOHandlerSocketBase::SendTransportBytes(ABytes);
    return;
  }
  if (!SocketIsOpen()) EIdNotConnected::ThrowNew(kMsgNotConnected);
  FSession->Write(ABytes.data(), ABytes.size());
  AddWork(wkWrite, static_cast<int64_t>(ABytes.size()));
}

std::unique_ptr<TIdSSLIOHandlerSocketBase> TIdTLSIOHandler::Clone() {
  auto copy = std::make_unique<TIdTLSIOHandler>();
  copy->CAFile = CAFile;
  copy->CADir = CADir;
  copy->VerifyPeer = VerifyPeer;
  copy->FShare = FShare;
  copy->SetPlainMode(PlainMode());
  copy->SetTargetURI(TargetURI());
  copy->MaxLineLength = MaxLineLength;
  copy->MaxLineAction = MaxLineAction;
  copy->RecvBufferSize = RecvBufferSize;
  copy->SendBufferSize = SendBufferSize;
  copy->ReadTimeout = ReadTimeout;
  copy->ConnectTimeout = ConnectTimeout;
  copy->SetIPVersionLimit(IPVersionLimit());
  copy->SetUseNagle(UseNagle());
  return copy;
}

}  // namespace brondle
