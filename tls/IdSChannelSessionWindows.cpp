#include "tls/IdSChannelSessionWindows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
// clang-format off
#include <windows.h>
#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "http/IdSSL.h"
#include "stack/IdIPAddress.h"

namespace brondle {

namespace {

#ifndef SECURITY_FLAG_IGNORE_CERT_CN_INVALID
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
#endif
constexpr DWORD kOlderProtocols =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
constexpr DWORD kAcceptedProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
constexpr unsigned char kAlertRecord = 0x15;
constexpr std::size_t kRecordHeader = 5;
// "http/1.1" in ALPN's wire form: a length byte, then the name.
constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

constexpr DWORD kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                  ISC_REQ_USE_SUPPLIED_CREDS;

// The system's text for ACode with the code itself, which is all a reader gets where the
// system has no text for it.
std::string SystemText(unsigned long ACode) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", ACode);
  char buffer[512] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ACode, 0, buffer,
                           sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ' || buffer[n - 1] == '.'))
    buffer[--n] = 0;
  return n > 0 ? std::string(buffer, n) + " (" + code + ")" : std::string("error ") + code;
}

[[noreturn]] void HandshakeFailed(const std::string& AReason) {
  EIdTLSHandshakeError::ThrowNew("TLS handshake failed: " + AReason);
}

// The certificate was refused: a verdict that another attempt would only repeat.
[[noreturn]] void VerifyFailed(const std::string& AReason) {
  EIdTLSVerifyError::ThrowNew("TLS handshake failed: certificate verify failed: " + AReason);
}

// Why the system broke off a handshake; the refusals of a protocol version are named so.
std::string Refusal(SECURITY_STATUS AStatus) {
  if (AStatus == SEC_E_UNSUPPORTED_FUNCTION || AStatus == SEC_E_ALGORITHM_MISMATCH) {
    return "no protocol version and cipher in common: " + SystemText(static_cast<unsigned long>(AStatus));
  }
  return SystemText(static_cast<unsigned long>(AStatus));
}

// A rejected certificate, named as OpenSSL's verifier names the problem (so a message reads
// the same on every system), with the system's own words after it.
[[noreturn]] void CertificateRejected(unsigned long ACode) {
  struct Reason {
    HRESULT Code;
    const char* Text;
  };
  static constexpr Reason kReasons[] = {
      {CERT_E_UNTRUSTEDROOT, "unable to get local issuer certificate"},
      {CERT_E_CHAINING, "unable to get local issuer certificate"},
      {CERT_E_EXPIRED, "certificate has expired"},
      {CERT_E_CN_NO_MATCH, "hostname mismatch"},
      {CERT_E_WRONG_USAGE, "unsupported certificate purpose"},
      {CERT_E_REVOKED, "certificate revoked"},
      {TRUST_E_CERT_SIGNATURE, "certificate signature failure"},
  };
  const char* reason = "certificate rejected";
  for (const Reason& r : kReasons) {
    if (static_cast<unsigned long>(r.Code) == ACode) reason = r.Text;
  }
  VerifyFailed(std::string(reason) + ": " + SystemText(ACode));
}

// The error code for the gravest problem of a chain, or 0 when it has none. Revocation is
// not asked for, so an unknown revocation status is none.
unsigned long ChainProblem(DWORD AStatus) {
  struct Problem {
    DWORD Bit;
    HRESULT Code;
  };
  static constexpr Problem kProblems[] = {
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
      {CERT_TRUST_IS_REVOKED, CERT_E_REVOKED},
      {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
      {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
  };
  AStatus &= ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (AStatus == 0) return 0;
  for (const Problem& p : kProblems) {
    if (AStatus & p.Bit) return static_cast<unsigned long>(p.Code);
  }
  return static_cast<unsigned long>(CERT_E_CHAINING);
}

std::wstring Widen(const std::string& AText) {
  // Host names are ASCII by the time they get here (IDNs arrive in their ACE form).
  return std::wstring(AText.begin(), AText.end());
}

// The address bytes of an IP literal (in brackets or not), or nothing for a DNS name.
TBytes LiteralAddress(const std::string& AHost) {
  std::string host = AHost;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto address = TIdIPAddress::ParseAddress(host);
  return address ? address->ToNetworkBytes() : TBytes();
}

// Does the certificate list AAddress among its IP addresses? The system's SSL policy
// matches DNS names only on some releases, so literals are compared here.
bool CertificateHasAddress(PCCERT_CONTEXT ACert, const TBytes& AAddress) {
  PCERT_EXTENSION ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, ACert->pCertInfo->cExtension, ACert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == AAddress.size() &&
            std::memcmp(e.IPAddress.pbData, AAddress.data(), AAddress.size()) == 0;
  }
  LocalFree(names);
  return found;
}

// Owners of the handles of one certificate check.
template <class THandle, auto Release>
struct Owned {
  THandle Handle = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (Handle) Release(Handle);
  }
};
using CertContext = Owned<PCCERT_CONTEXT, CertFreeCertificateContext>;
using CertStore = Owned<HCERTSTORE, [](HCERTSTORE AStore) { CertCloseStore(AStore, 0); }>;
using ChainEngine = Owned<HCERTCHAINENGINE, CertFreeCertificateChainEngine>;
using Chain = Owned<PCCERT_CHAIN_CONTEXT, CertFreeCertificateChain>;

}  // namespace

struct TIdSChannelCredentials::TImpl {
  CredHandle Handle{};
};

TIdSChannelCredentials::TIdSChannelCredentials() : FImpl(std::make_unique<TImpl>()) {
  TimeStamp expiry;
  // The current form lets the system pick any protocol from TLS 1.2 up, 1.3 included;
  // releases before it know only the older form, where 1.2 is named outright.
  TLS_PARAMETERS params{};
  params.grbitDisabledProtocols = kOlderProtocols;
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  current.cTlsParameters = 1;
  current.pTlsParameters = &params;
  SECURITY_STATUS status = AcquireCredentialsHandleA(nullptr, const_cast<SEC_CHAR*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                                     nullptr, &current, nullptr, nullptr, &FImpl->Handle, &expiry);
  if (status != SEC_E_OK) {
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    older.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    status = AcquireCredentialsHandleA(nullptr, const_cast<SEC_CHAR*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                       &older, nullptr, nullptr, &FImpl->Handle, &expiry);
  }
  if (status != SEC_E_OK) HandshakeFailed("no credentials: " + SystemText(status));
}

TIdSChannelCredentials::~TIdSChannelCredentials() { FreeCredentialsHandle(&FImpl->Handle); }

struct TIdSChannelSession::TImpl {
  CredHandle* Credentials = nullptr;
  CtxtHandle Context{};
  bool HaveContext = false;
  SecPkgContext_StreamSizes Sizes{};
  std::string TargetName;

  ~TImpl() {
    if (HaveContext) DeleteSecurityContext(&Context);
  }

  // One step of the handshake: feeds AIn (nothing on the first step), sends what the system
  // answers, and leaves in AIn what it did not consume.
  SECURITY_STATUS Step(TTransport& ATransport, TBytes& AIn) {
    // The first step offers ALPN; later ones carry the server's flights.
    alignas(SEC_APPLICATION_PROTOCOLS) unsigned char alpn[sizeof(SEC_APPLICATION_PROTOCOLS) + sizeof kAlpnHttp11] = {};
    SecBuffer inBuffers[2] = {
        {static_cast<unsigned long>(AIn.size()), SECBUFFER_TOKEN, AIn.data()},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    if (!HaveContext) {
      auto* protocols = reinterpret_cast<SEC_APPLICATION_PROTOCOLS*>(alpn);
      SEC_APPLICATION_PROTOCOL_LIST& list = protocols->ProtocolLists[0];
      list.ProtoNegoExt = SecApplicationProtocolNegotiationExt_ALPN;
      list.ProtocolListSize = sizeof kAlpnHttp11;
      std::memcpy(list.ProtocolList, kAlpnHttp11, sizeof kAlpnHttp11);
      protocols->ProtocolListsSize =
          static_cast<unsigned long>(offsetof(SEC_APPLICATION_PROTOCOL_LIST, ProtocolList) + sizeof kAlpnHttp11);
      inBuffers[0] = {
          static_cast<unsigned long>(offsetof(SEC_APPLICATION_PROTOCOLS, ProtocolLists) + protocols->ProtocolListsSize),
          SECBUFFER_APPLICATION_PROTOCOLS, alpn};
    }
    SecBufferDesc inDesc{SECBUFFER_VERSION, HaveContext ? 2UL : 1UL, inBuffers};
    SecBuffer outBuffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBuffers};
    unsigned long attributes = 0;
    TimeStamp expiry;
    SEC_CHAR* target = TargetName.empty() ? nullptr : const_cast<SEC_CHAR*>(TargetName.c_str());
    // With nothing to feed (the closing alert), there is no input at all.
    SecBufferDesc* input = HaveContext && AIn.empty() ? nullptr : &inDesc;
    const SECURITY_STATUS status =
        InitializeSecurityContextA(Credentials, HaveContext ? &Context : nullptr, target, kContextRequest, 0, 0, input,
                                   0, &Context, &outDesc, &attributes, &expiry);
    HaveContext = true;
    if (outBuffers[0].pvBuffer) {
      struct Release {
        void* Buffer;
        ~Release() { FreeContextBuffer(Buffer); }
      } release{outBuffers[0].pvBuffer};
      if (outBuffers[0].cbBuffer > 0) {
        // Sent on failure too: it is then the alert that tells the server why.
        const auto* token = static_cast<const uint8_t*>(outBuffers[0].pvBuffer);
        try {
          ATransport.Send(TBytes(token, token + outBuffers[0].cbBuffer));
        } catch (...) {
          if (!FAILED(status)) throw;
        }
      }
    }
    if (status != SEC_E_INCOMPLETE_MESSAGE) {
      if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0)
        AIn.erase(AIn.begin(), AIn.end() - inBuffers[1].cbBuffer);
      else AIn.clear();
    }
    return status;
  }

  void Verify(const std::string& AHost, const TVerification& AVerify) {
    CertContext remote;
    const SECURITY_STATUS status = QueryContextAttributesA(&Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote.Handle);
    if (status != SEC_E_OK || !remote.Handle) HandshakeFailed("the server sent no certificate");

    // Roots of the CA file or folder replace the system's store: a chain engine that trusts
    // exactly them builds the chain, with their intermediates at hand.
    CertStore roots;
    ChainEngine engine;
    if (!AVerify.Roots.empty()) {
      roots.Handle = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
      if (!roots.Handle) HandshakeFailed("no store for the trusted certificates: " + SystemText(GetLastError()));
      for (const TBytes& der : AVerify.Roots) {
        CertAddEncodedCertificateToStore(roots.Handle, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_USE_EXISTING, nullptr);
      }
      CERT_CHAIN_ENGINE_CONFIG config{};
      // The size of the first release that knows exclusive roots: every later one takes it.
      config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);
      config.hExclusiveRoot = roots.Handle;
      config.cAdditionalStore = 1;
      config.rghAdditionalStore = &roots.Handle;
      if (!CertCreateCertificateChainEngine(&config, &engine.Handle)) {
        HandshakeFailed("no chain engine for the trusted certificates: " + SystemText(GetLastError()));
      }
    }
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    Chain chain;
    if (!CertGetCertificateChain(engine.Handle, remote.Handle, nullptr, remote.Handle->hCertStore, &para, 0, nullptr,
                                 &chain.Handle)) {
      VerifyFailed("no chain: " + SystemText(GetLastError()));
    }
    // The chain's own verdict first: not every implementation of the SSL policy below
    // rejects a chain that reaches no root at all.
    if (const unsigned long problem = ChainProblem(chain.Handle->TrustStatus.dwErrorStatus)) {
      CertificateRejected(problem);
    }

    const TBytes address = LiteralAddress(AHost);
    const std::wstring name = Widen(AHost);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(name.c_str());
    if (!address.empty()) ssl.fdwChecks = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.Handle, &policy, &result)) {
      VerifyFailed(SystemText(GetLastError()));
    }
    if (result.dwError != 0) CertificateRejected(result.dwError);
    if (!address.empty() && !CertificateHasAddress(remote.Handle, address)) {
      VerifyFailed("IP address mismatch: " + SystemText(static_cast<unsigned long>(CERT_E_CN_NO_MATCH)));
    }
  }
};

TIdSChannelSession::TIdSChannelSession() : FImpl(std::make_unique<TImpl>()) {}

TIdSChannelSession::~TIdSChannelSession() = default;

bool TIdSChannelSession::Connect(TTransport& ATransport, TIdSChannelCredentials& ACredentials, const std::string& AHost,
                                 const TVerification& AVerify) {
  TImpl& s = *FImpl;
  s.Credentials = &ACredentials.Impl().Handle;
  // An IP literal is no server name: it is not sent, and the certificate is matched
  // against it in Verify.
  s.TargetName = LiteralAddress(AHost).empty() ? AHost : std::string();
  TBytes in;
  SECURITY_STATUS status = s.Step(ATransport, in);
  while (status != SEC_E_OK) {
    if (status == SEC_I_INCOMPLETE_CREDENTIALS || (status == SEC_I_CONTINUE_NEEDED && !in.empty())) {
      // A server that asks for a client certificate gets none; the rest of a flight that
      // arrived in one piece is fed at once.
      status = s.Step(ATransport, in);
      continue;
    }
    if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE) HandshakeFailed(Refusal(status));
    const int got = ATransport.Receive(in);
    if (got < 0) return false;
    if (got == 0) HandshakeFailed("the server closed the connection");
    status = s.Step(ATransport, in);
  }
  FPending = std::move(in);  // application records may have come with the last flight

  SecPkgContext_ConnectionInfo info{};
  status = QueryContextAttributesA(&s.Context, SECPKG_ATTR_CONNECTION_INFO, &info);
  if (status != SEC_E_OK) HandshakeFailed(SystemText(status));
  // Not every implementation honours the protocols the credentials ruled out.
  if ((info.dwProtocol & kAcceptedProtocols) == 0) {
    HandshakeFailed("unsupported protocol version: the server chose " + Version() + ", at least TLSv1.2 is required");
  }
  status = QueryContextAttributesA(&s.Context, SECPKG_ATTR_STREAM_SIZES, &s.Sizes);
  if (status != SEC_E_OK) HandshakeFailed(SystemText(status));
  // A resumed session is checked all the same: the system keeps the certificate with it.
  if (AVerify.VerifyPeer) s.Verify(AHost, AVerify);
  SecPkgContext_SessionInfo session{};
  FResumed = QueryContextAttributesA(&s.Context, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK &&
             (session.dwFlags & SSL_SESSION_RECONNECT) != 0;
  FEstablished = true;
  return true;
}

void TIdSChannelSession::Write(TTransport& ATransport, const uint8_t* AData, std::size_t ALength) {
  TImpl& s = *FImpl;
  TBytes record;
  while (ALength > 0) {
    const std::size_t n = std::min<std::size_t>(ALength, s.Sizes.cbMaximumMessage);
    record.resize(s.Sizes.cbHeader + n + s.Sizes.cbTrailer);
    std::memcpy(record.data() + s.Sizes.cbHeader, AData, n);
    SecBuffer buffers[4] = {
        {s.Sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + s.Sizes.cbHeader},
        {s.Sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + s.Sizes.cbHeader + n},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(&s.Context, 0, &desc, 0);
    if (status != SEC_E_OK) EIdTLSError::ThrowNew("TLS write failed: " + SystemText(status));
    // The trailer may come out shorter than the room it was given.
    record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    ATransport.Send(record);
    AData += n;
    ALength -= n;
  }
}

bool TIdSChannelSession::HasWholeRecord() const {
  if (FCloseNotify || FPending.size() < kRecordHeader) return false;
  const std::size_t length = (static_cast<std::size_t>(FPending[3]) << 8) | FPending[4];
  return FPending.size() >= kRecordHeader + length;
}

std::size_t TIdSChannelSession::DecryptPending(TTransport& ATransport, TBytes& AOut) {
  TImpl& s = *FImpl;
  std::size_t total = 0;
  while (HasWholeRecord()) {
    const bool alert = FPending[0] == kAlertRecord;
    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(FPending.size()), SECBUFFER_DATA, FPending.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(&s.Context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) break;
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
      EIdTLSError::ThrowNew("TLS read failed: " + SystemText(status));
    }
    std::size_t plain = 0;
    std::size_t extra = 0;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
        const auto* data = static_cast<const uint8_t*>(b.pvBuffer);
        AOut.insert(AOut.end(), data, data + b.cbBuffer);
        plain += b.cbBuffer;
      } else if (b.BufferType == SECBUFFER_EXTRA) {
        extra = b.cbBuffer;
      }
    }
    total += plain;
    FPending.erase(FPending.begin(), FPending.end() - static_cast<std::ptrdiff_t>(extra));
    // The system reports the peer's closing alert as an expired context; some
    // implementations of the interface report an alert record that decrypts to nothing.
    if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert && plain == 0)) FCloseNotify = true;
    if (status == SEC_I_RENEGOTIATE) {
      // Under TLS 1.3 the server's post-handshake messages (session tickets, key updates)
      // arrive this way and go back to the handshake, with the bytes that followed them.
      const SECURITY_STATUS again = s.Step(ATransport, FPending);
      if (again != SEC_E_OK && again != SEC_I_CONTINUE_NEEDED) {
        EIdTLSError::ThrowNew("TLS read failed: " + SystemText(again));
      }
    }
  }
  return total;
}

TBytes TIdSChannelSession::CloseNotify() {
  TBytes alert;
  if (!FEstablished) return alert;
  FEstablished = false;
  TImpl& s = *FImpl;
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
  if (ApplyControlToken(&s.Context, &controlDesc) != SEC_E_OK) return alert;
  TTransport collect{[&alert](const TBytes& ABytes) { alert.insert(alert.end(), ABytes.begin(), ABytes.end()); },
                     [](TBytes&) { return 0; }};
  TBytes none;
  s.Step(collect, none);
  return alert;
}

std::string TIdSChannelSession::Version() const {
  SecPkgContext_ConnectionInfo info{};
  if (!FImpl->HaveContext || QueryContextAttributesA(&FImpl->Context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
    return "";
  }
  if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLSv1.3";
  if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) return "TLSv1.2";
  if (info.dwProtocol & SP_PROT_TLS1_1_CLIENT) return "TLSv1.1";
  if (info.dwProtocol & SP_PROT_TLS1_0_CLIENT) return "TLSv1";
  return "SSLv3";
}

std::string TIdSChannelSession::ALPN() const {
  SecPkgContext_ApplicationProtocol protocol{};
  if (!FImpl->HaveContext ||
      QueryContextAttributesA(&FImpl->Context, SECPKG_ATTR_APPLICATION_PROTOCOL, &protocol) != SEC_E_OK ||
      protocol.ProtoNegoStatus != SecApplicationProtocolNegotiationStatus_Success) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(protocol.ProtocolId), protocol.ProtocolIdSize);
}

std::vector<TBytes> DecodePemCertificates(const std::string& APem) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  std::vector<TBytes> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t begin = APem.find(kBegin, at);
    if (begin == std::string::npos) break;
    const std::size_t body = begin + kBegin.size();
    const std::size_t end = APem.find(kEnd, body);
    if (end == std::string::npos) break;
    const DWORD length = static_cast<DWORD>(end - body);
    DWORD size = 0;
    if (CryptStringToBinaryA(APem.data() + body, length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) {
      TBytes der(size);
      if (CryptStringToBinaryA(APem.data() + body, length, CRYPT_STRING_BASE64, der.data(), &size, nullptr, nullptr)) {
        der.resize(size);
        out.push_back(std::move(der));
      }
    }
    at = end + kEnd.size();
  }
  return out;
}

}  // namespace brondle
