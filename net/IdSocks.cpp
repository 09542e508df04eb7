#include "net/IdSocks.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>

#include "core/IdException.h"
#include "net/IdIOHandler.h"
#include "net/IdIOHandlerSocket.h"
#include "stack/IdIPAddress.h"
#include "stack/IdStack.h"

namespace brondle {

namespace {

// SOCKS 4 and 4A.
constexpr uint8_t kSocks4Version = 4;
constexpr uint8_t kSocks4ReplyVersion = 0;
constexpr uint8_t kSocks4Granted = 90;
constexpr size_t kSocks4ReplyLength = 8;
// An address 0.0.0.x with x not 0 tells a 4A proxy that a host name follows the user id.
constexpr uint8_t kSocks4ANameFollows[] = {0, 0, 0, 1};

// SOCKS 5 (RFC 1928) and its user name and password authentication (RFC 1929).
constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodUsernamePassword = 0x02;
constexpr uint8_t kMethodNoneAcceptable = 0xFF;
constexpr uint8_t kUsernamePasswordVersion = 1;
constexpr uint8_t kUsernamePasswordAccepted = 0;
constexpr uint8_t kSocks5Succeeded = 0;
constexpr uint8_t kSocks5Reserved = 0;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressDomain = 3;
constexpr uint8_t kAddressIPv6 = 4;
constexpr size_t kIPv4Length = 4;
constexpr size_t kIPv6Length = 16;
constexpr size_t kPortLength = 2;

constexpr uint8_t kConnect = 1;
constexpr int32_t kMaxPort = 65535;

std::string HostPortText(const std::string& AHost, int32_t APort) {
  const bool ipv6 = AHost.find(':') != std::string::npos;
  return (ipv6 ? "[" + AHost + "]" : AHost) + ":" + std::to_string(APort);
}

// A socket error's message on one line, for a message of our own: "Socket Error # 11001: Host
// not found." rather than its line break.
std::string OneLine(std::string AText) {
  for (size_t at = AText.find("\r\n"); at != std::string::npos; at = AText.find("\r\n", at)) {
    AText.replace(at, 2, at + 2 < AText.size() ? ": " : "");
  }
  return AText;
}

void AppendPort(TBytes& ABytes, int32_t APort) {
  ABytes.push_back(static_cast<uint8_t>(APort >> 8));
  ABytes.push_back(static_cast<uint8_t>(APort & 0xFF));
}

void AppendText(TBytes& ABytes, const std::string& AText) { ABytes.insert(ABytes.end(), AText.begin(), AText.end()); }

// A message of a few fixed bytes and what follows them. Reserved whole first: GCC 12 at -O3
// takes a range insert into a vector made from a short list for a write past its end.
TBytes Message(std::initializer_list<uint8_t> AHead, const TBytes& ATail) {
  TBytes message;
  message.reserve(AHead.size() + ATail.size());
  message.insert(message.end(), AHead.begin(), AHead.end());
  message.insert(message.end(), ATail.begin(), ATail.end());
  return message;
}

// A field of a request: at most IdSocksMaxFieldLength bytes, and no NUL, which would end it
// early in SOCKS 4 and lets nothing be smuggled past the length in SOCKS 5 either.
bool FieldFits(const std::string& AText) {
  return AText.size() <= IdSocksMaxFieldLength && AText.find('\0') == std::string::npos;
}

// One conversation with one proxy: the requests go out whole, the answers are read by
// their exact lengths within the one time limit of the whole negotiation, and every failure
// names the proxy.
class TSocksTalk {
 public:
  TSocksTalk(TIdIOHandler& AHandler, std::string AProxyName) : FHandler(AHandler), FName(std::move(AProxyName)) {
    // Opening the way is part of connecting: the connect time-out bounds it where one is
    // set; otherwise the read time-out does, so a silent proxy cannot hold us for ever.
    FByConnectTimeout = AHandler.ConnectTimeout > 0;
    const int32_t limit = FByConnectTimeout ? AHandler.ConnectTimeout : AHandler.ReadTimeout;
    if (limit > 0) FDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  }

  const std::string& Name() const { return FName; }

  template <class E>
  [[noreturn]] void Fail(const std::string& AWhat) const {
    E::ThrowNew(FName + " " + AWhat);
  }

  void Send(const TBytes& ABytes) { FHandler.TransmitBytes(ABytes); }

  // Exactly ACount bytes of the proxy's answer; AWhat names the answer for a failure.
  TBytes Receive(size_t ACount, const std::string& AWhat) {
    for (;;) {
      TIdBuffer* in = FHandler.InputBuffer();
      if (!in) EIdNotConnected::ThrowNew(RSIdException::NotConnected);
      if (in->ByteCount() >= static_cast<int64_t>(ACount)) break;
      int32_t wait = TimeoutNever;
      if (FDeadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*FDeadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) TimedOut(AWhat);
        wait = static_cast<int32_t>(left);
      }
      const int32_t n = FHandler.FillInputBuffer(TIdOnDisconnect::Quiet, wait, TIdOnTimeout::Quiet);
      if (n < 0) TimedOut(AWhat);
      if (n == 0) {
        TIdBuffer* now = FHandler.InputBuffer();
        const int64_t got = now ? std::min<int64_t>(now->ByteCount(), static_cast<int64_t>(ACount)) : 0;
        Fail<EIdSocksServerRespondError>("closed the connection after " + std::to_string(got) + " of the " +
                                         std::to_string(ACount) + " bytes of " + AWhat);
      }
    }
    TBytes bytes;
    FHandler.InputBuffer()->TakeBytes(bytes, static_cast<int64_t>(ACount), TIdTakeMode::Overwrite);
    return bytes;
  }

  // The proxy's answers are over: anything more came before we sent a byte of our own
  // traffic, so it cannot be the destination's and must not pass for it.
  void ExpectNothingMore() const {
    const TIdBuffer* in = FHandler.InputBuffer();
    if (in && in->ByteCount() > 0) {
      Fail<EIdSocksServerRespondError>("sent " + std::to_string(in->ByteCount()) + " bytes more than its answer");
    }
  }

 private:
  [[noreturn]] void TimedOut(const std::string& AWhat) const {
    const std::string why = " (" + FName + " did not finish " + AWhat + " in time)";
    if (FByConnectTimeout) EIdConnectTimeout::ThrowNew(RSIdException::ConnectTimeout + why);
    EIdReadTimeout::ThrowNew(RSIdException::ReadTimeout + why);
  }

  TIdIOHandler& FHandler;
  std::string FName;
  bool FByConnectTimeout = false;
  std::optional<std::chrono::steady_clock::time_point> FDeadline;
};

// The address of AHost in network order, resolved here when it is a name, of AFamily (none:
// either). A proxy makes one attempt with the one address it is given and cannot fall back
// to another the way a direct connect does, so an IPv4 address goes first where the name has
// one: the proxy is likelier to reach it, and it is what SOCKS 4 needs anyway.
TBytes AddressHere(TIdIOHandler& AHandler, const std::string& AHost, std::optional<TIdIPVersion> AFamily) {
  std::string address = AHost;
  if (!TIdStack::IsIPv4Literal(AHost) && AHost.find(':') == std::string::npos) {
    if (AHandler.OnStatus) AHandler.ReportStatus(stResolving, AHost);
    const TIdHostAddresses found = SharedStack()->ResolveHostAddresses(AHost, AFamily);
    if (found.empty()) return {};
    const auto ipv4 = std::find_if(found.begin(), found.end(),
                                   [](const TIdHostAddress& AAddress) { return AAddress.IPVersion == Id_IPv4; });
    address = ipv4 != found.end() ? ipv4->IP : found.front().IP;
  }
  const std::unique_ptr<TIdIPAddress> parsed = TIdIPAddress::ParseAddress(address);
  return parsed ? parsed->ToNetworkBytes() : TBytes{};
}

// The family the caller set for the destination, if any.
std::optional<TIdIPVersion> HandlerIPVersion(const TIdIOHandler& AHandler) {
  const auto* socket = dynamic_cast<const TIdIOHandlerSocket*>(&AHandler);
  return socket ? socket->IPVersionLimit() : std::nullopt;
}

[[noreturn]] void RefuseSocks4(const TSocksTalk& ATalk, const std::string& ATarget, uint8_t ACode) {
  const std::string why = " the connection to " + ATarget + ": ";
  const std::string code = " (reply " + std::to_string(ACode) + ")";
  switch (ACode) {
    case 91: ATalk.Fail<EIdSocksRequestFailed>("refused" + why + "request rejected or failed" + code);
    case 92:
      ATalk.Fail<EIdSocksRequestServerFailed>("refused" + why + "it could not reach the identd of this machine" + code);
    case 93: ATalk.Fail<EIdSocksRequestIdentFailed>("refused" + why + "identd reported another user id" + code);
    default: ATalk.Fail<EIdSocksUnknownError>("refused" + why + "an unknown reply" + code);
  }
}

[[noreturn]] void RefuseSocks5(const TSocksTalk& ATalk, const std::string& ATarget, uint8_t ACode) {
  const std::string why = "refused the connection to " + ATarget + ": ";
  const std::string code = " (reply " + std::to_string(ACode) + ")";
  switch (ACode) {
    case 1: ATalk.Fail<EIdSocksServerGeneralError>(why + "general SOCKS server failure" + code);
    case 2: ATalk.Fail<EIdSocksServerPermissionError>(why + "connection not allowed by its rules" + code);
    case 3: ATalk.Fail<EIdSocksServerNetUnreachableError>(why + "network unreachable" + code);
    case 4: ATalk.Fail<EIdSocksServerHostUnreachableError>(why + "host unreachable" + code);
    case 5: ATalk.Fail<EIdSocksServerConnectionRefusedError>(why + "connection refused" + code);
    case 6: ATalk.Fail<EIdSocksServerTTLExpiredError>(why + "TTL expired" + code);
    case 7: ATalk.Fail<EIdSocksServerCommandError>(why + "command not supported" + code);
    case 8: ATalk.Fail<EIdSocksServerAddressError>(why + "address type not supported" + code);
    default: ATalk.Fail<EIdSocksUnknownError>(why + "an unknown reply" + code);
  }
}

void NegotiateSocks4(const TIdSocksInfo& AProxy, TSocksTalk& ATalk, TIdIOHandler& AHandler, const std::string& AHost,
                     int32_t APort) {
  const std::string target = HostPortText(AHost, APort);
  const bool named = !TIdStack::IsIPv4Literal(AHost);
  if (AHost.find(':') != std::string::npos) {
    ATalk.Fail<EIdSocksError>("cannot carry the IPv6 address of " + target + ": SOCKS 4 knows IPv4 only");
  }
  if (!FieldFits(AProxy.Username))
    ATalk.Fail<EIdSocksError>("cannot carry a user id longer than 255 bytes or with a NUL");
  const bool sendName = named && AProxy.Version == svSocks4A;
  TBytes address(std::begin(kSocks4ANameFollows), std::end(kSocks4ANameFollows));
  if (!sendName) {
    try {
      address = AddressHere(AHandler, AHost, Id_IPv4);
    } catch (const EIdSocketError& e) {
      // SOCKS 4 carries no name: without an IPv4 address of our own there is nothing to send.
      ATalk.Fail<EIdSocksError>("cannot carry the host name of " + target + ", and it has no IPv4 address here (" +
                                OneLine(e.what()) + "); SOCKS 4A or 5 take the name");
    }
    if (address.size() != kIPv4Length) ATalk.Fail<EIdSocksError>("cannot carry " + target + ": no IPv4 address");
  }
  TBytes request;
  request.reserve(kSocks4ReplyLength + AProxy.Username.size() + AHost.size() + 2);
  request.push_back(kSocks4Version);
  request.push_back(kConnect);
  AppendPort(request, APort);
  request.insert(request.end(), address.begin(), address.end());
  AppendText(request, AProxy.Username);
  request.push_back(0);
  if (sendName) {
    AppendText(request, AHost);
    request.push_back(0);
  }
  ATalk.Send(request);

  const TBytes reply = ATalk.Receive(kSocks4ReplyLength, "its answer to the request");
  if (reply[0] != kSocks4ReplyVersion) {
    ATalk.Fail<EIdSocksServerRespondError>("answered with the version " + std::to_string(reply[0]) +
                                           " where a SOCKS 4 answer has 0");
  }
  if (reply[1] != kSocks4Granted) RefuseSocks4(ATalk, target, reply[1]);
}

void AuthenticateSocks5(const TIdSocksInfo& AProxy, TSocksTalk& ATalk) {
  TBytes request{kUsernamePasswordVersion, static_cast<uint8_t>(AProxy.Username.size())};
  AppendText(request, AProxy.Username);
  request.push_back(static_cast<uint8_t>(AProxy.Password.size()));
  AppendText(request, AProxy.Password);
  try {
    ATalk.Send(request);
  } catch (...) {
    std::fill(request.begin(), request.end(), 0);
    throw;
  }
  // The password does not linger in freed memory.
  std::fill(request.begin(), request.end(), 0);
  const TBytes reply = ATalk.Receive(2, "its answer to the user name and password");
  if (reply[0] != kUsernamePasswordVersion) {
    ATalk.Fail<EIdSocksServerRespondError>("answered the user name and password with the version " +
                                           std::to_string(reply[0]) + " where 1 belongs");
  }
  if (reply[1] != kUsernamePasswordAccepted) {
    ATalk.Fail<EIdSocksAuthError>("refused the user name and password (status " + std::to_string(reply[1]) + ")");
  }
}

void NegotiateSocks5(const TIdSocksInfo& AProxy, TSocksTalk& ATalk, TIdIOHandler& AHandler, const std::string& AHost,
                     int32_t APort) {
  const std::string target = HostPortText(AHost, APort);
  const bool withPassword = AProxy.Authentication == saUsernamePassword;
  if (withPassword) {
    // RFC 1929 asks for a name of 1 to 255 bytes; an empty password is sent as such, as
    // proxies that check only the name expect.
    if (AProxy.Username.empty() || AProxy.Username.size() > IdSocksMaxFieldLength) {
      ATalk.Fail<EIdSocksError>("cannot be sent a user name that is empty or longer than 255 bytes");
    }
    if (AProxy.Password.size() > IdSocksMaxFieldLength) {
      ATalk.Fail<EIdSocksError>("cannot be sent a password longer than 255 bytes");
    }
  }

  // The destination first: a host we cannot express is refused before the proxy hears of us.
  TBytes destination;
  if (AHost.find(':') != std::string::npos) {
    const std::unique_ptr<TIdIPAddress> parsed = TIdIPAddress::ParseAddress(AHost);
    if (!parsed || parsed->AddressKind != Id_IPv6)
      ATalk.Fail<EIdSocksError>("cannot be asked for " + target + ": no IPv6 address");
    destination.push_back(kAddressIPv6);
    const TBytes bytes = parsed->ToNetworkBytes();
    destination.insert(destination.end(), bytes.begin(), bytes.end());
  } else if (TIdStack::IsIPv4Literal(AHost) || AProxy.ResolveLocally) {
    const TBytes bytes = AddressHere(AHandler, AHost, HandlerIPVersion(AHandler));
    if (bytes.size() != kIPv4Length && bytes.size() != kIPv6Length) {
      ATalk.Fail<EIdSocksError>("cannot be asked for " + target + ": no address");
    }
    destination.push_back(bytes.size() == kIPv4Length ? kAddressIPv4 : kAddressIPv6);
    destination.insert(destination.end(), bytes.begin(), bytes.end());
  } else {
    if (AHost.empty() || !FieldFits(AHost)) {
      ATalk.Fail<EIdSocksError>("cannot be asked for a host name that is empty, longer than 255 bytes or holds a NUL");
    }
    destination.push_back(kAddressDomain);
    destination.push_back(static_cast<uint8_t>(AHost.size()));
    AppendText(destination, AHost);
  }
  AppendPort(destination, APort);

  const TBytes methods = withPassword ? TBytes{kMethodNone, kMethodUsernamePassword} : TBytes{kMethodNone};
  ATalk.Send(Message({kSocks5Version, static_cast<uint8_t>(methods.size())}, methods));
  const TBytes chosen = ATalk.Receive(2, "its answer to the greeting");
  if (chosen[0] != kSocks5Version) {
    ATalk.Fail<EIdSocksServerRespondError>("answered the greeting with the version " + std::to_string(chosen[0]) +
                                           " where 5 belongs");
  }
  if (chosen[1] == kMethodNoneAcceptable) {
    ATalk.Fail<EIdSocksAuthMethodError>(std::string("accepts none of the offered authentication methods (") +
                                        (withPassword ? "none, user name and password)" : "none)"));
  }
  if (std::find(methods.begin(), methods.end(), chosen[1]) == methods.end()) {
    ATalk.Fail<EIdSocksAuthMethodError>("chose the authentication method " + std::to_string(chosen[1]) +
                                        ", which was not offered");
  }
  if (chosen[1] == kMethodUsernamePassword) AuthenticateSocks5(AProxy, ATalk);

  ATalk.Send(Message({kSocks5Version, kConnect, kSocks5Reserved}, destination));

  const TBytes head = ATalk.Receive(4, "its answer to the request");
  if (head[0] != kSocks5Version) {
    ATalk.Fail<EIdSocksServerRespondError>("answered the request with the version " + std::to_string(head[0]) +
                                           " where 5 belongs");
  }
  if (head[1] != kSocks5Succeeded) RefuseSocks5(ATalk, target, head[1]);
  if (head[2] != kSocks5Reserved) {
    ATalk.Fail<EIdSocksServerRespondError>("answered with " + std::to_string(head[2]) + " in the reserved byte");
  }
  // The bound address is of no use to a client; it is read to its end all the same.
  switch (head[3]) {
    case kAddressIPv4: ATalk.Receive(kIPv4Length + kPortLength, "the address of its answer"); break;
    case kAddressIPv6: ATalk.Receive(kIPv6Length + kPortLength, "the address of its answer"); break;
    case kAddressDomain: {
      const TBytes length = ATalk.Receive(1, "the address of its answer");
      if (length[0] == 0) ATalk.Fail<EIdSocksServerRespondError>("answered with an empty host name as its address");
      ATalk.Receive(length[0] + kPortLength, "the address of its answer");
      break;
    }
    default:
      ATalk.Fail<EIdSocksServerRespondError>("answered with the unknown address type " + std::to_string(head[3]));
  }
}

}  // namespace

TIdSocksInfo::TIdSocksInfo(TComponent* AOwner) : TIdCustomTransparentProxy(AOwner) { OwnInitializeDefaults(); }

void TIdSocksInfo::InitializeDefaults() {
  TIdCustomTransparentProxy::InitializeDefaults();
  OwnInitializeDefaults();
}

void TIdSocksInfo::OwnInitializeDefaults() {
  Version = svNoSocks;
  Authentication = saNoAuthentication;
  ResolveLocally = false;
}

bool TIdSocksInfo::IsActive() const { return Version == svSocks4 || Version == svSocks4A || Version == svSocks5; }

void TIdSocksInfo::Negotiate(TIdIOHandler& AIOHandler, const std::string& AHost, int32_t APort) {
  const std::string version = Version == svSocks4 ? "4" : Version == svSocks4A ? "4A" : "5";
  TSocksTalk talk(AIOHandler, "The SOCKS " + version + " proxy " + HostPortText(Host, Port));
  if (!IsActive()) talk.Fail<EIdSocksError>("is not switched on");
  if (APort < 1 || APort > kMaxPort) talk.Fail<EIdSocksError>("cannot be asked for the port " + std::to_string(APort));
  if (AHost.empty()) talk.Fail<EIdSocksError>("cannot be asked for an empty host");
  if (Version == svSocks5) {
    NegotiateSocks5(*this, talk, AIOHandler, AHost, APort);
  } else {
    if (!FieldFits(AHost))
      talk.Fail<EIdSocksError>("cannot be asked for a host name longer than 255 bytes or with a NUL");
    NegotiateSocks4(*this, talk, AIOHandler, AHost, APort);
  }
  talk.ExpectNothingMore();
}

void TIdSocksInfo::AssignFrom(const TIdCustomTransparentProxy& ASource) {
  TIdCustomTransparentProxy::AssignFrom(ASource);
  if (auto* socks = dynamic_cast<const TIdSocksInfo*>(&ASource)) {
    Version = socks->Version;
    Authentication = socks->Authentication;
    ResolveLocally = socks->ResolveLocally;
  }
}

std::unique_ptr<TIdCustomTransparentProxy> TIdSocksInfo::CreateSameClass() const {
  // The new object has no owner and starts with the defaults; nothing is copied from this one.
  return std::make_unique<TIdSocksInfo>();
}

std::string TIdSocksInfo::ConnectionKey() const {
  const std::string base = TIdCustomTransparentProxy::ConnectionKey();
  if (base.empty()) return base;
  return "socks" + std::to_string(Version) + "/" + std::to_string(Authentication) + "/" +
         (ResolveLocally ? "here" : "there") + "/" + base;
}

}  // namespace brondle
