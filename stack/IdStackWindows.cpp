#include "stack/IdStackWindows.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/IdException.h"
#include "platform/IntegerText.h"
#include "stack/IdWinSock2.h"

namespace brondle {

namespace {

namespace ws = IdWinSock2;

constexpr int kIPv4Family = 2;
constexpr int kIPv6Family = 23;
constexpr int kUnspecifiedFamily = 0;
constexpr int kIPv4RecordSize = 16;
constexpr int kIPv6RecordSize = 28;
constexpr int kResolverCanonicalName = 2;
// With this flag GetNameInfo fails for an address that has no name instead of returning the
// address as digits. LookupHostNameOf relies on that failure to answer with the empty text.
constexpr int kResolverNameRequired = 4;
constexpr u_long kNonBlockingControl = 0x8004667E;  // FIONBIO

constexpr const char* kHostNotFound = "Host not found.";
constexpr const char* kIPv6Unavailable = "IPv6 unavailable";
constexpr const char* kInvalidService = "%s is not a valid service.";
constexpr const char* kPackageSizeTooBig = "Package Size Too Big.";
constexpr const char* kNotAllBytesSent = "Not all bytes sent.";

// The code below casts between these records and raw storage and passes the constants as lengths.
// A mismatch would hand the library wrong sizes or tags, so it stops the build instead.
static_assert(sizeof(sockaddr_in) == kIPv4RecordSize);
static_assert(sizeof(sockaddr_in6) == kIPv6RecordSize);
static_assert(AF_INET == kIPv4Family && AF_INET6 == kIPv6Family);

SOCKET S(TIdStackSocketHandle ASocket) { return static_cast<SOCKET>(ASocket); }

// The library's invalid value is an unsigned all-ones number, so it is mapped explicitly to the
// stack's own marker, and callers need to test for that marker only.
TIdStackSocketHandle H(SOCKET ASocket) {
  return ASocket == INVALID_SOCKET ? Id_INVALID_SOCKET : static_cast<TIdStackSocketHandle>(ASocket);
}

// A socket address record for (address text, port, selector), in the library's layout.
struct TSocketAddress {
  // Large enough for either family and zeroed at the start, so fields that are not set explicitly,
  // such as the IPv6 scope and flow, reach the library as 0.
  sockaddr_storage Storage{};
  // The part of Storage in use: 16 for IPv4, 28 for IPv6. It is passed along with Get(), whose
  // pointer is valid only while this object lives.
  int Length = 0;
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&Storage); }
};

// What an empty address text stands for: the wildcard address (binding), or nothing valid.
enum class TIdEmptyAddress : uint8_t { Invalid, Any };

TSocketAddress MakeSocketAddress(TIdStackBSDBase& AStack, const std::string& AIP, int APort, TIdIPVersion AIPVersion,
                                 TIdEmptyAddress AEmpty) {
  TSocketAddress result;
  if (AIPVersion == Id_IPv4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&result.Storage);
    sin->sin_family = kIPv4Family;
    sin->sin_port = ws::htons(static_cast<u_short>(APort));
    if (!(AEmpty == TIdEmptyAddress::Any && AIP.empty())) {
      const TBytes bytes = AStack.AddressTextToBytes(AIP, Id_IPv4);
      std::memcpy(&sin->sin_addr, bytes.data(), IdIPv4AddressSize);
    }
    result.Length = kIPv4RecordSize;
  } else if (AIPVersion == Id_IPv6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&result.Storage);
    sin6->sin6_family = kIPv6Family;
    sin6->sin6_port = ws::htons(static_cast<u_short>(APort));
    if (!(AEmpty == TIdEmptyAddress::Any && AIP.empty())) {
      const TBytes bytes = AStack.AddressTextToBytes(AIP, Id_IPv6);
      std::memcpy(&sin6->sin6_addr, bytes.data(), IdIPv6AddressSize);
    }
    result.Length = kIPv6RecordSize;
  } else {
    TIdStackBSDBase::RaiseUnsupportedIPVersion();
  }
  return result;
}

// The family tag in the record decides the reading, not the version the caller had in mind. A
// record that no call has filled in carries family 0, matches neither branch and raises.
void DecodeSocketAddress(TIdStackBSDBase& AStack, const sockaddr_storage& AAddress, std::string& VIP, int& VPort) {
  if (AAddress.ss_family == kIPv4Family) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&AAddress);
    VIP = AStack.AddressBytesToText(reinterpret_cast<const uint8_t*>(&sin->sin_addr), Id_IPv4);
    VPort = ws::ntohs(sin->sin_port);
  } else if (AAddress.ss_family == kIPv6Family) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&AAddress);
    VIP = AStack.AddressBytesToText(reinterpret_cast<const uint8_t*>(&sin6->sin6_addr), Id_IPv6);
    VPort = ws::ntohs(sin6->sin6_port);
  } else {
    TIdStackBSDBase::RaiseUnsupportedIPVersion();
  }
}

// Releases a resolver answer on every way out.
class TResolverAnswer {
 public:
  TResolverAnswer() = default;
  ~TResolverAnswer() {
    if (Answer != nullptr) IPv6Resolver().FreeAddrInfo(Answer);
  }
  // A copy would hold the same pointer and free the answer a second time.
  TResolverAnswer(const TResolverAnswer&) = delete;
  TResolverAnswer& operator=(const TResolverAnswer&) = delete;
  addrinfo* Answer = nullptr;
};

// Has to run before the first use of IPv6Resolver() in a look-up, so that a missing resolver ends
// in a clear exception rather than in a call that cannot work.
void RequireIPv6Resolver() {
  if (!IPv6ResolverAvailable()) EIdIPv6Unavailable::ThrowNew(kIPv6Unavailable);
}

}  // namespace

std::unique_ptr<TIdStack> CreatePlatformStack() { return std::make_unique<TIdStackWindows>(); }

TIdStackWindows::TIdStackWindows() : TIdStackBSDBase(kIPv4Family, kIPv6Family, kUnspecifiedFamily) {
  StartWinSockLibrary();
}

TIdStackWindows::~TIdStackWindows() = default;

void TIdStackWindows::RaiseResolverFailure(int AResult) {
  // The library's resolver reports its own codes (11001 and the others), which the
  // failure table passes unchanged. Its out-of-memory code 8 collides with the table's
  // "name unknown" row and is kept as what it is.
  if (AResult == Id_ERROR_NOT_ENOUGH_MEMORY) RaiseForErrorCode(AResult);
  // For rfSystem the exception is built from the last error and not from AResult, so no other
  // library call may come between the failed look-up and this line.
  if (AResult == rfSystem) RaiseFromLastError();
  RaiseForErrorCode(ResolverFailureCode(AResult));
}

// Returns the first address found, as text. IPv4 goes through gethostbyname, whose answer belongs
// to the library and is overwritten by later calls on the thread, so it is turned into text at
// once. IPv6 uses the resolver, whose answer is freed by TResolverAnswer, also when an exception
// leaves the method.
std::string TIdStackWindows::LookupHostAddress(const std::string& AHostName, TIdIPVersion AIPVersion) {
  if (AIPVersion == Id_IPv4) {
    const hostent* host = ws::gethostbyname(AHostName.c_str());
    if (host == nullptr) RaiseFromLastError();
    // A name can exist without having an address; that case is reported as "no data" rather than
    // read through a null pointer.
    if (host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) RaiseForErrorCode(Id_WSANO_DATA);
    return AddressBytesToText(reinterpret_cast<const uint8_t*>(host->h_addr_list[0]), Id_IPv4);
  }
  if (AIPVersion != Id_IPv6) RaiseUnsupportedIPVersion();
  RequireIPv6Resolver();
  addrinfo hints{};
  // Restricting the answer to IPv6 is what permits the cast to sockaddr_in6 below.
  hints.ai_family = kIPv6Family;
  hints.ai_socktype = SOCK_STREAM;
  TResolverAnswer answer;
  const int rc = IPv6Resolver().GetAddrInfo(AHostName.c_str(), nullptr, &hints, &answer.Answer);
  if (rc != 0) RaiseResolverFailure(rc);
  if (answer.Answer == nullptr || answer.Answer->ai_addr == nullptr) RaiseForErrorCode(Id_WSANO_DATA);
  const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(answer.Answer->ai_addr);
  return AddressBytesToText(reinterpret_cast<const uint8_t*>(&sin6->sin6_addr), Id_IPv6);
}

TIdHostAddresses TIdStackWindows::LookupHostAddresses(const std::string& AHostName,
                                                      std::optional<TIdIPVersion> AIPVersion) {
  if (AIPVersion && *AIPVersion != Id_IPv4 && *AIPVersion != Id_IPv6) RaiseUnsupportedIPVersion();
  TIdHostAddresses addresses;
  if (!IPv6ResolverAvailable()) {
    // Without the resolver library only the classic IPv4 look-up is there.
    if (AIPVersion == Id_IPv6) RequireIPv6Resolver();
    const hostent* host = ws::gethostbyname(AHostName.c_str());
    if (host == nullptr) RaiseFromLastError();
    for (char** entry = host->h_addr_list; entry != nullptr && *entry != nullptr; ++entry) {
      const TIdHostAddress found{AddressBytesToText(reinterpret_cast<const uint8_t*>(*entry), Id_IPv4), Id_IPv4};
      if (!AddHostAddress(addresses, found)) break;
    }
  } else {
    addrinfo hints{};
    hints.ai_family = LookupFamilyOf(AIPVersion);
    hints.ai_socktype = SOCK_STREAM;
    TResolverAnswer answer;
    const int rc = IPv6Resolver().GetAddrInfo(AHostName.c_str(), nullptr, &hints, &answer.Answer);
    if (rc != 0) RaiseResolverFailure(rc);
    for (const addrinfo* entry = answer.Answer; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_addr == nullptr) continue;
      if (entry->ai_family != kIPv4Family && entry->ai_family != kIPv6Family) continue;
      sockaddr_storage address{};
      std::memcpy(&address, entry->ai_addr, std::min<size_t>(entry->ai_addrlen, sizeof address));
      TIdHostAddress found;
      int port = 0;
      DecodeSocketAddress(*this, address, found.IP, port);
      found.IPVersion = entry->ai_family == kIPv6Family ? Id_IPv6 : Id_IPv4;
      if (!AddHostAddress(addresses, std::move(found))) break;
    }
  }
  if (addresses.empty()) RaiseForErrorCode(Id_WSANO_DATA);
  return addresses;
}

std::string TIdStackWindows::QueryLocalHostName() {
  // One byte more than the length passed on, and zeroed, so the name is terminated even at full
  // length. A failure gives the empty text and no exception.
  char name[IdMaxHostNameLength + 1] = {};
  if (ws::gethostname(name, IdMaxHostNameLength) != 0) return {};
  return name;
}

void TIdStackWindows::RefreshLocalAddresses() {
  if (!LocalAddressCache) LocalAddressCache = std::make_unique<TStringList>();
  // The list is emptied before the look-up, so when the look-up raises, the cache is left empty
  // and does not keep old addresses. Only IPv4 addresses are gathered here.
  LocalAddressCache->Clear();
  const hostent* host = ws::gethostbyname(LocalHostName.c_str());
  if (host == nullptr) RaiseFromLastError();
  for (char** entry = host->h_addr_list; entry != nullptr && *entry != nullptr; ++entry) {
    LocalAddressCache->Add(AddressBytesToText(reinterpret_cast<const uint8_t*>(*entry), Id_IPv4));
  }
}

TIdStackSocketHandle TIdStackWindows::AcceptConnection(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) {
  // Room for either family: a listener on IPv6 hands over IPv6 peers, which do not fit
  // into an IPv4 record (the library would refuse the accept with a buffer fault).
  sockaddr_storage address{};
  // Goes in as the room available and comes back as the length written.
  int length = sizeof address;
  const SOCKET accepted = ws::accept(S(ASocket), reinterpret_cast<sockaddr*>(&address), &length);
  // A failed accept raises rather than handing back -1 as a socket.
  if (accepted == INVALID_SOCKET) RaiseFromLastError();
  try {
    DecodeSocketAddress(*this, address, VIP, VPort);
  } catch (...) {
    // At this point nobody else holds the accepted socket; without closing it here, it would stay
    // open after the exception.
    ws::closesocket(accepted);
    throw;
  }
  return H(accepted);
}

void TIdStackWindows::BindSocket(TIdStackSocketHandle ASocket, const std::string& AIP, int APort,
                                 TIdIPVersion AIPVersion) {
  // An empty AIP binds to every local address of the chosen family.
  TSocketAddress address = MakeSocketAddress(*this, AIP, APort, AIPVersion, TIdEmptyAddress::Any);
  CheckSocketResult(ws::bind(S(ASocket), address.Get(), address.Length));
}

void TIdStackWindows::ConnectSocket(TIdStackSocketHandle ASocket, const std::string& AIP, int APort,
                                    TIdIPVersion AIPVersion) {
  // Built first, so an unusable address raises before the socket is touched.
  TSocketAddress address = MakeSocketAddress(*this, AIP, APort, AIPVersion, TIdEmptyAddress::Invalid);
  // A non-blocking connect that has failed leaves its error on the socket. Connecting again
  // reports that error, as it does on other systems; this library would otherwise start a
  // fresh attempt or answer with an unrelated code.
  int pending = 0;
  // Reading SO_ERROR also clears it, so a pending error is raised once and a later call goes on to
  // connect. If the query itself fails, the connect below reports the trouble.
  int length = sizeof pending;
  if (ws::getsockopt(S(ASocket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) == 0 &&
      pending != 0) {
    RaiseForErrorCode(pending);
  }
  CheckSocketResult(ws::connect(S(ASocket), address.Get(), address.Length));
}

void TIdStackWindows::DisconnectSocket(TIdStackSocketHandle ASocket) {
  // Ends the sending side before the handle goes away, since no shutdown is possible after the
  // close. Both results are ignored, so a socket whose peer has already gone is still closed.
  ShutdownRaw(ASocket, Id_SD_Send);
  CloseSocketRaw(ASocket);
}

void TIdStackWindows::QueryPeerAddress(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) {
  sockaddr_storage address{};
  // 28 bytes hold either family, as an IPv4 record needs only 16.
  int length = kIPv6RecordSize;
  CheckSocketResult(ws::getpeername(S(ASocket), reinterpret_cast<sockaddr*>(&address), &length));
  DecodeSocketAddress(*this, address, VIP, VPort);
}

void TIdStackWindows::QueryBoundAddress(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) {
  sockaddr_storage address{};
  int length = kIPv6RecordSize;
  CheckSocketResult(ws::getsockname(S(ASocket), reinterpret_cast<sockaddr*>(&address), &length));
  DecodeSocketAddress(*this, address, VIP, VPort);
}

// The two families treat a missing name differently: IPv4 raises from the last error, while IPv6
// gives the empty text. For IPv6 the address text is first resolved into a record, and that record
// is then looked up in reverse; a failure in the first step still raises.
std::string TIdStackWindows::LookupHostNameOf(const std::string& AAddress, TIdIPVersion AIPVersion) {
  if (AIPVersion == Id_IPv4) {
    // inet_addr gives the address in network order already, so its bytes go to gethostbyaddr
    // unchanged.
    const u_long address = ws::inet_addr(AAddress.c_str());
    const hostent* host = ws::gethostbyaddr(reinterpret_cast<const char*>(&address), IdIPv4AddressSize, kIPv4Family);
    if (host == nullptr) RaiseFromLastError();
    return host->h_name != nullptr ? host->h_name : "";
  }
  if (AIPVersion != Id_IPv6) RaiseUnsupportedIPVersion();
  RequireIPv6Resolver();
  addrinfo hints{};
  hints.ai_flags = kResolverCanonicalName;
  hints.ai_family = kIPv6Family;
  hints.ai_socktype = SOCK_STREAM;
  TResolverAnswer answer;
  const int rc = IPv6Resolver().GetAddrInfo(AAddress.c_str(), nullptr, &hints, &answer.Answer);
  if (rc != 0) RaiseResolverFailure(rc);
  if (answer.Answer == nullptr || answer.Answer->ai_addr == nullptr) return {};
  char host[IdMaxReverseNameLength] = {};
  // An address the name service cannot name gives the empty text.
  if (IPv6Resolver().GetNameInfo(answer.Answer->ai_addr, static_cast<socklen_t>(answer.Answer->ai_addrlen), host,
                                 sizeof host, nullptr, 0, kResolverNameRequired) != 0) {
    return {};
  }
  return host;
}

uint16_t TIdStackWindows::ToNetworkOrder16(uint16_t AValue) { return ws::htons(AValue); }
uint32_t TIdStackWindows::ToNetworkOrder32(uint32_t AValue) { return ws::htonl(AValue); }
uint64_t TIdStackWindows::ToNetworkOrder64(uint64_t AValue) {
  // Swaps the bytes inside each half and also exchanges the halves. On a little-endian machine
  // 0x0102030405060708 has the low half 05060708, which becomes 08070605 on top, and the high half
  // becomes 04030201 below: 0x0807060504030201.
  return (uint64_t{ws::htonl(static_cast<uint32_t>(AValue))} << 32) | ws::htonl(static_cast<uint32_t>(AValue >> 32));
}
uint16_t TIdStackWindows::ToHostOrder16(uint16_t AValue) { return ws::ntohs(AValue); }
uint32_t TIdStackWindows::ToHostOrder32(uint32_t AValue) { return ws::ntohl(AValue); }
uint64_t TIdStackWindows::ToHostOrder64(uint64_t AValue) {
  return (uint64_t{ws::ntohl(static_cast<uint32_t>(AValue))} << 32) | ws::ntohl(static_cast<uint32_t>(AValue >> 32));
}

void TIdStackWindows::ListenOnSocket(TIdStackSocketHandle ASocket, int ABacklog) {
  CheckSocketResult(ws::listen(S(ASocket), ABacklog));
}

int32_t TIdStackWindows::ReadSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOption) {
  // Starts at zero, so an option that writes fewer than four bytes does not leave stray bits in
  // the result.
  int32_t value = 0;
  int length = sizeof value;
  ReadSocketOptionRaw(ASocket, ALevel, AOption, &value, length);
  return value;
}

void TIdStackWindows::WriteSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOption, int32_t AValue) {
  WriteSocketOptionRaw(ASocket, ALevel, AOption, &AValue, sizeof AValue);
}

// Looks for an installed protocol of the IPv6 family. This says nothing about whether an IPv6
// address is configured or the IPv6 resolver was found.
bool TIdStackWindows::HasIPv6Support() {
  DWORD size = 0;
  // The first call only tells how much room the protocol list needs.
  ws::WSAEnumProtocolsA(nullptr, nullptr, &size);
  if (size == 0) return false;
  std::vector<char> buffer(size);
  auto* protocols = reinterpret_cast<WSAPROTOCOL_INFOA*>(buffer.data());
  // On failure the count is -1, the loop does not run and the answer is false.
  const int count = ws::WSAEnumProtocolsA(nullptr, protocols, &size);
  for (int i = 0; i < count; ++i) {
    if (protocols[i].iAddressFamily == kIPv6Family) return true;
  }
  return false;
}

int TIdStackWindows::CloseSocketRaw(TIdStackSocketHandle ASocket) { return ws::closesocket(S(ASocket)); }

// Unlike SendRaw, this returns a failure as it is, so the caller can pass the result to
// IsWouldBlock. A result of 0 means that the peer has closed a stream connection.
int TIdStackWindows::RecvRaw(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) {
  return ws::recv(S(ASocket), static_cast<char*>(ABuffer), ALength, AFlags);
}

int TIdStackWindows::SendRaw(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags) {
  return CheckSocketResult(ws::send(S(ASocket), static_cast<const char*>(ABuffer), ALength, AFlags));
}

int TIdStackWindows::ShutdownRaw(TIdStackSocketHandle ASocket, int AHow) { return ws::shutdown(S(ASocket), AHow); }

void TIdStackWindows::WriteSocketOptionRaw(TIdStackSocketHandle ASocket, int ALevel, int AOption, const void* AValue,
                                           int ALength) {
  CheckSocketResult(ws::setsockopt(S(ASocket), ALevel, AOption, static_cast<const char*>(AValue), ALength));
}

int TIdStackWindows::ServiceNameToPort(const std::string& AServiceName) {
  // A null protocol matches the first entry of that name, whatever its protocol.
  const servent* found = ws::getservbyname(AServiceName.c_str(), nullptr);
  if (found != nullptr) return ws::ntohs(static_cast<u_short>(found->s_port));
  // Not a service name: a port number written out.
  // Either sign, magnitude up to INT_MAX, as the runtime's strict conversion reads it.
  const std::optional<int64_t> port = ParseDecimal(AServiceName, TIdSignRule::Signed, -INT_MAX, INT_MAX);
  if (!port) EIdInvalidServiceName::ThrowNew(Format(kInvalidService, AServiceName));
  return static_cast<int>(*port);
}

std::unique_ptr<TStringList> TIdStackWindows::PortToServiceNames(int APort) {
  auto names = std::make_unique<TStringList>();
  // The service table is searched by port in network order. An unknown port gives an empty list,
  // never null; otherwise the official name comes first and the aliases follow.
  const servent* found = ws::getservbyport(ws::htons(static_cast<u_short>(APort)), nullptr);
  if (found != nullptr) {
    names->Add(found->s_name);
    for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias) names->Add(*alias);
  }
  return names;
}

int TIdStackWindows::RecvFromRaw(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags, std::string& VIP,
                                 int& VPort, TIdIPVersion) {
  sockaddr_storage address{};
  int length = sizeof address;
  const int n = ws::recvfrom(S(ASocket), static_cast<char*>(ABuffer), ALength, AFlags,
                             reinterpret_cast<sockaddr*>(&address), &length);
  if (n >= 0) DecodeSocketAddress(*this, address, VIP, VPort);
  return n;
}

void TIdStackWindows::SendToRaw(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags,
                                const std::string& AIP, int APort, TIdIPVersion AIPVersion) {
  TSocketAddress address = MakeSocketAddress(*this, AIP, APort, AIPVersion, TIdEmptyAddress::Invalid);
  const int n =
      ws::sendto(S(ASocket), static_cast<const char*>(ABuffer), ALength, AFlags, address.Get(), address.Length);
  if (n == Id_SOCKET_ERROR) {
    // Fetched once, directly after the failed call, because a later library call could replace it.
    // An oversized datagram gets its own exception type; other codes take the general way.
    const int code = LastSocketError();
    if (code == Id_WSAEMSGSIZE) EIdPackageSizeTooBig::ThrowNew(kPackageSizeTooBig);
    RaiseForErrorCode(code);
  }
  if (n != ALength) EIdNotAllBytesSent::ThrowNew(kNotAllBytesSent);
}

TIdStackSocketHandle TIdStackWindows::OpenSocketRaw(int AFamily, int AType, int AProtocol, TIdOverlappedIO) {
  const SOCKET s = ws::socket(AFamily, AType, AProtocol);
  // Sockets are inheritable by default; a program this process starts must not keep our
  // connections open.
  if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // A failed creation does not raise here; the caller has to compare the handle with
  // Id_INVALID_SOCKET.
  return H(s);
}

std::string TIdStackWindows::SocketErrorText(int AErrorCode) {
  if (AErrorCode == Id_WSAHOST_NOT_FOUND) return TIdStackBSDBase::SocketErrorText(AErrorCode) + kHostNotFound;
  return TIdStackBSDBase::SocketErrorText(AErrorCode);
}

int TIdStackWindows::LastSocketError() { return ws::WSAGetLastError(); }

void TIdStackWindows::ReadSocketOptionRaw(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue,
                                          int& VLength) {
  CheckSocketResult(ws::getsockopt(S(ASocket), ALevel, AOption, static_cast<char*>(AValue), &VLength));
}

void TIdStackWindows::SetSocketBlocking(TIdStackSocketHandle ASocket, TIdSocketMode AMode) {
  u_long nonBlocking = AMode == TIdSocketMode::NonBlocking ? 1 : 0;
  // The control code does not fit a positive 32-bit long; the cast keeps its bits, which is what
  // the library looks at.
  CheckSocketResult(ws::ioctlsocket(S(ASocket), static_cast<long>(kNonBlockingControl), &nonBlocking));
}

// Sorts the result of a raw call: anything but the error value, 0 included, is false; "would
// block" is true; any other error raises. Call it directly after the socket call and on the same
// thread, since the error code is kept per thread and later calls may replace it.
bool TIdStackWindows::IsWouldBlock(int AResult) {
  if (AResult != Id_SOCKET_ERROR) return false;
  const int code = LastSocketError();
  if (code == Id_WSAEWOULDBLOCK) return true;
  RaiseForErrorCode(code);
}

}  // namespace brondle
