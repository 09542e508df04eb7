#include "stack/IdStackPosix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/IdException.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr const char* kHostNotFound = "Host not found.";
constexpr const char* kInvalidService = "%s is not a valid service.";
constexpr const char* kPackageSizeTooBig = "Package Size Too Big.";
constexpr const char* kNotAllBytesSent = "Not all bytes sent.";
// Ports are 16 bits wide; MakeSocketAddress tests against this before narrowing.
constexpr int kMaxPort = 65535;
// Room for a service database entry with its aliases.
constexpr size_t kServiceEntryBufferSize = 4096;

#ifdef MSG_NOSIGNAL
// A write to a peer that has gone must fail with an error, never end the process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
// Without a per-call flag, protection from the signal rests on SO_NOSIGPIPE, which OpenSocketRaw
// sets where the system has it.
constexpr int kSendFlags = 0;
#endif

// One errno value and its library code. The rows are searched in order and may repeat a number:
// EAGAIN and EWOULDBLOCK are equal on Linux, which a switch would refuse to compile.
struct TErrnoCode {
  int Errno;
  int Code;
};

// Matched by error name with the socket error table; a few POSIX-only numbers go to the
// code of the failure Windows reports in the same situation.
const TErrnoCode kErrnoCodes[] = {
    {EINTR, Id_WSAEINTR},
    {EBADF, Id_WSAEBADF},
    {EACCES, Id_WSAEACCES},
    {EPERM, Id_WSAEACCES},
    {EFAULT, Id_WSAEFAULT},
    {EINVAL, Id_WSAEINVAL},
    {EMFILE, Id_WSAEMFILE},
    {ENFILE, Id_WSAEMFILE},
    {EWOULDBLOCK, Id_WSAEWOULDBLOCK},
    {EAGAIN, Id_WSAEWOULDBLOCK},
    {EINPROGRESS, Id_WSAEINPROGRESS},
    {EALREADY, Id_WSAEALREADY},
    {ENOTSOCK, Id_WSAENOTSOCK},
    {EDESTADDRREQ, Id_WSAEDESTADDRREQ},
    {EMSGSIZE, Id_WSAEMSGSIZE},
    {EPROTOTYPE, Id_WSAEPROTOTYPE},
    {ENOPROTOOPT, Id_WSAENOPROTOOPT},
    {EPROTONOSUPPORT, Id_WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, Id_WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, Id_WSAEOPNOTSUPP},
    {ENOTSUP, Id_WSAEOPNOTSUPP},
    {EPFNOSUPPORT, Id_WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, Id_WSAEAFNOSUPPORT},
    {EADDRINUSE, Id_WSAEADDRINUSE},
    {EADDRNOTAVAIL, Id_WSAEADDRNOTAVAIL},
    {ENETDOWN, Id_WSAENETDOWN},
    {ENETUNREACH, Id_WSAENETUNREACH},
    {ENETRESET, Id_WSAENETRESET},
    {ECONNABORTED, Id_WSAECONNABORTED},
    {ECONNRESET, Id_WSAECONNRESET},
    // Writing to a connection the peer has reset.
    {EPIPE, Id_WSAECONNRESET},
    {ENOBUFS, Id_WSAENOBUFS},
    {ENOMEM, Id_WSAENOBUFS},
    {EISCONN, Id_WSAEISCONN},
    {ENOTCONN, Id_WSAENOTCONN},
    {ESHUTDOWN, Id_WSAESHUTDOWN},
    {ETOOMANYREFS, Id_WSAETOOMANYREFS},
    {ETIMEDOUT, Id_WSAETIMEDOUT},
    {ECONNREFUSED, Id_WSAECONNREFUSED},
    {ELOOP, Id_WSAELOOP},
    {ENAMETOOLONG, Id_WSAENAMETOOLONG},
    {EHOSTDOWN, Id_WSAEHOSTDOWN},
    {EHOSTUNREACH, Id_WSAEHOSTUNREACH},
    {ENOTEMPTY, Id_WSAENOTEMPTY},
};

// POSIX calls take the descriptor as an int, whatever type the library uses for handles.
int Fd(TIdStackSocketHandle ASocket) { return static_cast<int>(ASocket); }

// getaddrinfo's results in the classic numbering of the resolver failure table.
int ClassicResolverResult(int AResult) {
  // The EAI_ numbers differ between systems (glibc's are negative), so they are matched by name
  // and never passed on as known values.
  switch (AResult) {
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return rfAddressFamily;
#endif
    case EAI_AGAIN: return rfAgain;
    case EAI_BADFLAGS: return rfBadFlags;
    case EAI_FAIL: return rfFail;
    case EAI_FAMILY: return rfFamily;
    case EAI_MEMORY: return rfMemory;
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
    // Compiled only when the number differs from EAI_NONAME, because two equal case labels would
    // not compile.
    case EAI_NODATA: return rfNoData;
#endif
    case EAI_NONAME: return rfNoName;
    case EAI_SERVICE: return rfService;
    case EAI_SOCKTYPE: return rfSocketType;
    // The resolver number says only that a system call failed; ResolverResultCode looks up the
    // cause in errno.
    case EAI_SYSTEM: return rfSystem;
    default: return AResult;
  }
}

using TAddrInfoPtr = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// A socket address record for (address text, port, selector).
struct TSocketAddress {
  // Large and aligned enough for both address families. The zero fill matters: MakeSocketAddress
  // leaves the address field untouched for the wildcard, and all zeros is exactly that address.
  sockaddr_storage Storage{};
  // The size of the family's own structure, not of Storage; it is passed to the system along with
  // the pointer.
  socklen_t Length = 0;
  // Points into this object, so the record must outlive the system call that uses it.
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&Storage); }
};

}  // namespace

// On Linux ECONNRESET is 104 and becomes 10054. A number without a row is returned as it is, so a
// result below 10000 is a plain errno value.
int SocketErrorCodeFromErrno(int AErrno) {
  for (const auto& row : kErrnoCodes) {
    if (row.Errno == AErrno) return row.Code;
  }
  return AErrno;
}

// The caller owns the new stack.
std::unique_ptr<TIdStack> CreatePlatformStack() { return std::make_unique<TIdStackPosix>(); }

TIdStackPosix::TIdStackPosix() : TIdStackBSDBase(AF_INET, AF_INET6, AF_UNSPEC) {}

TIdStackPosix::~TIdStackPosix() = default;

namespace {

// What an empty address text stands for: the wildcard address (binding), or nothing valid.
enum class TIdEmptyAddress : uint8_t { Invalid, Any };

// Builds the record; an empty address text means "any local address" when binding.
TSocketAddress MakeSocketAddress(TIdStackBSDBase& AStack, const std::string& AIP, int APort, TIdIPVersion AIPVersion,
                                 TIdEmptyAddress AEmpty) {
  if (APort < 0 || APort > kMaxPort) AStack.RaiseForErrorCode(Id_WSAEINVAL);
  TSocketAddress result;
  if (AIPVersion == Id_IPv4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&result.Storage);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(APort));
    if (!(AEmpty == TIdEmptyAddress::Any && AIP.empty())) {
      const TBytes bytes = AStack.AddressTextToBytes(AIP, Id_IPv4);
      std::memcpy(&sin->sin_addr, bytes.data(), IdIPv4AddressSize);
    }
    result.Length = sizeof(sockaddr_in);
  } else if (AIPVersion == Id_IPv6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&result.Storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(static_cast<uint16_t>(APort));
    if (!(AEmpty == TIdEmptyAddress::Any && AIP.empty())) {
      const TBytes bytes = AStack.AddressTextToBytes(AIP, Id_IPv6);
      std::memcpy(&sin6->sin6_addr, bytes.data(), IdIPv6AddressSize);
    }
    result.Length = sizeof(sockaddr_in6);
  } else {
    TIdStackBSDBase::RaiseUnsupportedIPVersion();
  }
  return result;
}

void DecodeSocketAddress(TIdStackBSDBase& AStack, const sockaddr_storage& AAddress, std::string& VIP, int& VPort) {
  if (AAddress.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&AAddress);
    VIP = AStack.AddressBytesToText(reinterpret_cast<const uint8_t*>(&sin->sin_addr), Id_IPv4);
    VPort = ntohs(sin->sin_port);
  } else if (AAddress.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&AAddress);
    VIP = AStack.AddressBytesToText(reinterpret_cast<const uint8_t*>(&sin6->sin6_addr), Id_IPv6);
    VPort = ntohs(sin6->sin6_port);
  } else {
    TIdStackBSDBase::RaiseUnsupportedIPVersion();
  }
}

}  // namespace

// The translation for host lookups. It takes the name-service results directly and leaves the
// remaining ones to ResolverResultCode.
int HostLookupFailureCode(int AResult) {
  switch (AResult) {
    case EAI_NONAME: return Id_WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return Id_WSATRY_AGAIN;
    case EAI_FAIL: return Id_WSANO_RECOVERY;
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
    case EAI_NODATA: return Id_WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    // The host is known but has no address in the requested family, which is reported as "no
    // data".
    case EAI_ADDRFAMILY: return Id_WSANO_DATA;
#endif
    // For example EAI_MEMORY becomes rfMemory and then code 8, and EAI_SYSTEM becomes the code for
    // errno.
    default: return ResolverResultCode(AResult);
  }
}

// Call it right after the failed lookup: for EAI_SYSTEM the answer depends on errno still holding
// the resolver's cause.
int ResolverResultCode(int AResult) {
  const int classic = ClassicResolverResult(AResult);
  // A system error inside the resolver has its cause in errno.
  if (classic == rfSystem) return SocketErrorCodeFromErrno(errno);
  return ResolverFailureCode(classic);
}

void TIdStackPosix::RaiseHostLookupFailure(int AResult) { RaiseForErrorCode(HostLookupFailureCode(AResult)); }

void TIdStackPosix::RaiseResolverFailure(int AResult) { RaiseForErrorCode(ResolverResultCode(AResult)); }

std::string TIdStackPosix::LookupHostAddress(const std::string& AHostName, TIdIPVersion AIPVersion) {
  addrinfo hints{};
  hints.ai_family = AddressFamilyOf(AIPVersion);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  const int rc = getaddrinfo(AHostName.c_str(), nullptr, &hints, &answer);
  TAddrInfoPtr guard(answer, &freeaddrinfo);
  if (rc != 0) {
    if (AIPVersion == Id_IPv4) RaiseHostLookupFailure(rc);
    RaiseResolverFailure(rc);
  }
  if (answer == nullptr || answer->ai_addr == nullptr) RaiseForErrorCode(Id_WSANO_DATA);
  sockaddr_storage address{};
  std::memcpy(&address, answer->ai_addr, std::min<size_t>(answer->ai_addrlen, sizeof(sockaddr_storage)));
  std::string ip;
  int port = 0;
  DecodeSocketAddress(*this, address, ip, port);
  return ip;
}

TIdHostAddresses TIdStackPosix::LookupHostAddresses(const std::string& AHostName,
                                                    std::optional<TIdIPVersion> AIPVersion) {
  addrinfo hints{};
  hints.ai_family = LookupFamilyOf(AIPVersion);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  const int rc = getaddrinfo(AHostName.c_str(), nullptr, &hints, &answer);
  TAddrInfoPtr guard(answer, &freeaddrinfo);
  // Only an IPv6-only look-up fails through the resolver table, as LookupHostAddress does.
  if (rc != 0) {
    if (AIPVersion != Id_IPv6) RaiseHostLookupFailure(rc);
    RaiseResolverFailure(rc);
  }
  TIdHostAddresses addresses;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr) continue;
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    sockaddr_storage address{};
    std::memcpy(&address, entry->ai_addr, std::min<size_t>(entry->ai_addrlen, sizeof(sockaddr_storage)));
    TIdHostAddress found;
    int port = 0;
    DecodeSocketAddress(*this, address, found.IP, port);
    found.IPVersion = entry->ai_family == AF_INET6 ? Id_IPv6 : Id_IPv4;
    if (!AddHostAddress(addresses, std::move(found))) break;
  }
  if (addresses.empty()) RaiseForErrorCode(Id_WSANO_DATA);
  return addresses;
}

std::string TIdStackPosix::QueryLocalHostName() {
  char name[IdMaxHostNameLength + 1] = {};
  // Failure gives an empty name instead of raising.
  if (gethostname(name, IdMaxHostNameLength) != 0) return {};
  // gethostname need not terminate a name it had to cut; the extra byte of the array guarantees
  // room for the terminator.
  name[IdMaxHostNameLength] = '\0';
  return name;
}

void TIdStackPosix::RefreshLocalAddresses() {
  if (!LocalAddressCache) LocalAddressCache = std::make_unique<TStringList>();
  LocalAddressCache->Clear();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  const int rc = getaddrinfo(LocalHostName.c_str(), nullptr, &hints, &answer);
  TAddrInfoPtr guard(answer, &freeaddrinfo);
  if (rc != 0) RaiseHostLookupFailure(rc);
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    LocalAddressCache->Add(AddressBytesToText(reinterpret_cast<const uint8_t*>(&sin->sin_addr), Id_IPv4));
  }
}

TIdStackSocketHandle TIdStackPosix::AcceptConnection(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int fd;
  do {
#ifdef SOCK_CLOEXEC
    fd = accept4(Fd(ASocket), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
#else
    fd = accept(Fd(ASocket), reinterpret_cast<sockaddr*>(&address), &length);
#endif
  } while (fd == -1 && errno == EINTR);
  // A failed accept raises rather than handing back -1 as a socket.
  CheckSocketResult(fd);
  try {
    DecodeSocketAddress(*this, address, VIP, VPort);
  } catch (...) {
    close(fd);
    throw;
  }
  return fd;
}

// Empty text binds to every local address, and port 0 lets the system pick a free port, which
// QueryBoundAddress can then report.
void TIdStackPosix::BindSocket(TIdStackSocketHandle ASocket, const std::string& AIP, int APort,
                               TIdIPVersion AIPVersion) {
  TSocketAddress address = MakeSocketAddress(*this, AIP, APort, AIPVersion, TIdEmptyAddress::Any);
  CheckSocketResult(bind(Fd(ASocket), address.Get(), address.Length));
}

void TIdStackPosix::ConnectSocket(TIdStackSocketHandle ASocket, const std::string& AIP, int APort,
                                  TIdIPVersion AIPVersion) {
  TSocketAddress address = MakeSocketAddress(*this, AIP, APort, AIPVersion, TIdEmptyAddress::Invalid);
  if (connect(Fd(ASocket), address.Get(), address.Length) == 0) return;
  if (errno != EINTR) RaiseFromLastError();
  // A connect interrupted by a signal goes on in the background: wait for its outcome
  // instead of failing a connection that may still succeed.
  pollfd entry{Fd(ASocket), POLLOUT, 0};
  int rc;
  do {
    rc = poll(&entry, 1, -1);
  } while (rc == -1 && errno == EINTR);
  CheckSocketResult(rc);
  int error = 0;
  socklen_t length = sizeof error;
  CheckSocketResult(getsockopt(Fd(ASocket), SOL_SOCKET, SO_ERROR, &error, &length));
  if (error != 0) RaiseForErrorCode(SocketErrorCodeFromErrno(error));
}

// Neither result is checked: a shutdown that fails because the peer is already gone must not
// prevent the close.
void TIdStackPosix::DisconnectSocket(TIdStackSocketHandle ASocket) {
  ShutdownRaw(ASocket, Id_SD_Send);
  CloseSocketRaw(ASocket);
}

void TIdStackPosix::QueryPeerAddress(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  CheckSocketResult(getpeername(Fd(ASocket), reinterpret_cast<sockaddr*>(&address), &length));
  DecodeSocketAddress(*this, address, VIP, VPort);
}

void TIdStackPosix::QueryBoundAddress(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  CheckSocketResult(getsockname(Fd(ASocket), reinterpret_cast<sockaddr*>(&address), &length));
  DecodeSocketAddress(*this, address, VIP, VPort);
}

std::string TIdStackPosix::LookupHostNameOf(const std::string& AAddress, TIdIPVersion AIPVersion) {
  char host[IdMaxReverseNameLength] = {};
  if (AIPVersion == Id_IPv4) {
    TSocketAddress address = MakeSocketAddress(*this, AAddress, 0, Id_IPv4, TIdEmptyAddress::Invalid);
    const int rc = getnameinfo(address.Get(), address.Length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) RaiseHostLookupFailure(rc);
    return host;
  }
  if (AIPVersion != Id_IPv6) RaiseUnsupportedIPVersion();
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  const int rc = getaddrinfo(AAddress.c_str(), nullptr, &hints, &answer);
  TAddrInfoPtr guard(answer, &freeaddrinfo);
  if (rc != 0) RaiseResolverFailure(rc);
  if (answer == nullptr || answer->ai_addr == nullptr) return {};
  // An address the name service cannot name gives the empty text.
  if (getnameinfo(answer->ai_addr, answer->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    return {};
  }
  return host;
}

uint16_t TIdStackPosix::ToNetworkOrder16(uint16_t AValue) { return htons(AValue); }
uint32_t TIdStackPosix::ToNetworkOrder32(uint32_t AValue) { return htonl(AValue); }
uint64_t TIdStackPosix::ToNetworkOrder64(uint64_t AValue) {
  return (uint64_t{htonl(static_cast<uint32_t>(AValue))} << 32) | htonl(static_cast<uint32_t>(AValue >> 32));
}
uint16_t TIdStackPosix::ToHostOrder16(uint16_t AValue) { return ntohs(AValue); }
uint32_t TIdStackPosix::ToHostOrder32(uint32_t AValue) { return ntohl(AValue); }
uint64_t TIdStackPosix::ToHostOrder64(uint64_t AValue) {
  return (uint64_t{ntohl(static_cast<uint32_t>(AValue))} << 32) | ntohl(static_cast<uint32_t>(AValue >> 32));
}

void TIdStackPosix::ListenOnSocket(TIdStackSocketHandle ASocket, int ABacklog) {
  CheckSocketResult(listen(Fd(ASocket), ABacklog));
}

int32_t TIdStackPosix::ReadSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOption) {
  // Starts at zero so that an option which fills fewer than four bytes does not leave stray bits
  // in the result.
  int32_t value = 0;
  int length = sizeof value;
  ReadSocketOptionRaw(ASocket, ALevel, AOption, &value, length);
  return value;
}

void TIdStackPosix::WriteSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOption, int32_t AValue) {
  WriteSocketOptionRaw(ASocket, ALevel, AOption, &AValue, sizeof AValue);
}

// Tests by opening a socket and closing it again. OpenSocketRaw does not raise, so any failure to
// open counts as no support. Success shows that the system can create such sockets, not that an
// IPv6 route exists.
bool TIdStackPosix::HasIPv6Support() {
  const TIdStackSocketHandle probe = OpenSocketRaw(AF_INET6, SOCK_STREAM, 0, TIdOverlappedIO::Off);
  if (probe == Id_INVALID_SOCKET) return false;
  CloseSocketRaw(probe);
  return true;
}

int TIdStackPosix::CloseSocketRaw(TIdStackSocketHandle ASocket) {
  // Never retried: after an interrupted close the descriptor is gone already.
  return close(Fd(ASocket));
}

int TIdStackPosix::RecvRaw(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) {
  ssize_t n;
  do {
    n = recv(Fd(ASocket), ABuffer, static_cast<size_t>(ALength), AFlags);
  } while (n == -1 && errno == EINTR);
  return static_cast<int>(n);
}

int TIdStackPosix::SendRaw(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags) {
  ssize_t n;
  do {
    n = send(Fd(ASocket), ABuffer, static_cast<size_t>(ALength), AFlags | kSendFlags);
  } while (n == -1 && errno == EINTR);
  return CheckSocketResult(static_cast<int>(n));
}

int TIdStackPosix::ShutdownRaw(TIdStackSocketHandle ASocket, int AHow) { return shutdown(Fd(ASocket), AHow); }

void TIdStackPosix::WriteSocketOptionRaw(TIdStackSocketHandle ASocket, int ALevel, int AOption, const void* AValue,
                                         int ALength) {
  CheckSocketResult(setsockopt(Fd(ASocket), ALevel, AOption, AValue, static_cast<socklen_t>(ALength)));
}

// The service database is asked first, and only a name it does not know is read as a number.
int TIdStackPosix::ServiceNameToPort(const std::string& AServiceName) {
  servent entry{};
  servent* found = nullptr;
  char buffer[kServiceEntryBufferSize];
#if defined(__GLIBC__)
  // The reentrant form keeps its data in entry and buffer, so found is valid only inside this
  // method. The status is not needed: found stays null when there is no result.
  getservbyname_r(AServiceName.c_str(), nullptr, &entry, buffer, sizeof buffer, &found);
#else
  (void)entry;
  (void)buffer;
  found = getservbyname(AServiceName.c_str(), nullptr);
#endif
  // s_port holds the port in network order, so "http" comes back as 80 only after the conversion.
  // The null protocol above accepts an entry for any protocol.
  if (found != nullptr) return ntohs(static_cast<uint16_t>(found->s_port));
  // Not a service name: a port number written out.
  // Either sign, magnitude up to INT_MAX, as the runtime's strict conversion reads it.
  const std::optional<int64_t> port = ParseDecimal(AServiceName, TIdSignRule::Signed, -INT_MAX, INT_MAX);
  if (!port) EIdInvalidServiceName::ThrowNew(Format(kInvalidService, AServiceName));
  // The number is not limited to the port range here: "-5" gives -5, which MakeSocketAddress later
  // rejects with Id_WSAEINVAL.
  return static_cast<int>(*port);
}

std::unique_ptr<TStringList> TIdStackPosix::PortToServiceNames(int APort) {
  auto names = std::make_unique<TStringList>();
  servent entry{};
  servent* found = nullptr;
  char buffer[kServiceEntryBufferSize];
  // The lookup expects the port in network order, just as the database entry stores it.
  const int port = htons(static_cast<uint16_t>(APort));
#if defined(__GLIBC__)
  getservbyport_r(port, nullptr, &entry, buffer, sizeof buffer, &found);
#else
  (void)entry;
  (void)buffer;
  found = getservbyport(port, nullptr);
#endif
  if (found != nullptr) {
    names->Add(found->s_name);
    // The alias array ends with a null pointer.
    for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias) {
      names->Add(*alias);
    }
  }
  return names;
}

int TIdStackPosix::RecvFromRaw(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags, std::string& VIP,
                               int& VPort, TIdIPVersion) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ssize_t n;
  do {
    n = recvfrom(Fd(ASocket), ABuffer, static_cast<size_t>(ALength), AFlags, reinterpret_cast<sockaddr*>(&address),
                 &length);
  } while (n == -1 && errno == EINTR);
  if (n >= 0) {
    const int saved = errno;
    DecodeSocketAddress(*this, address, VIP, VPort);
    errno = saved;
  }
  return static_cast<int>(n);
}

void TIdStackPosix::SendToRaw(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags,
                              const std::string& AIP, int APort, TIdIPVersion AIPVersion) {
  TSocketAddress address = MakeSocketAddress(*this, AIP, APort, AIPVersion, TIdEmptyAddress::Invalid);
  ssize_t n;
  do {
    n = sendto(Fd(ASocket), ABuffer, static_cast<size_t>(ALength), AFlags | kSendFlags, address.Get(), address.Length);
  } while (n == -1 && errno == EINTR);
  if (n == -1) {
    const int code = LastSocketError();
    if (code == Id_WSAEMSGSIZE) EIdPackageSizeTooBig::ThrowNew(kPackageSizeTooBig);
    RaiseForErrorCode(code);
  }
  if (n != ALength) EIdNotAllBytesSent::ThrowNew(kNotAllBytesSent);
}

TIdStackSocketHandle TIdStackPosix::OpenSocketRaw(int AFamily, int AType, int AProtocol, TIdOverlappedIO) {
#ifdef SOCK_CLOEXEC
  // Child processes must not inherit our connections.
  const int fd = socket(AFamily, AType | SOCK_CLOEXEC, AProtocol);
#else
  const int fd = socket(AFamily, AType, AProtocol);
  if (fd != -1) fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
#ifdef SO_NOSIGPIPE
  if (fd != -1) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  }
#endif
  return fd == -1 ? Id_INVALID_SOCKET : fd;
}

// The base table has no row for 11001 and yields only the first line; the text is appended here,
// giving "Socket Error # 11001\r\nHost not found."
std::string TIdStackPosix::SocketErrorText(int AErrorCode) {
  if (AErrorCode == Id_WSAHOST_NOT_FOUND) {
    return TIdStackBSDBase::SocketErrorText(AErrorCode) + kHostNotFound;
  }
  return TIdStackBSDBase::SocketErrorText(AErrorCode);
}

// errno belongs to the calling thread and is overwritten by later failing calls, so this has to
// run on the same thread, straight after the failure.
int TIdStackPosix::LastSocketError() { return SocketErrorCodeFromErrno(errno); }

void TIdStackPosix::ReadSocketOptionRaw(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue,
                                        int& VLength) {
  socklen_t length = static_cast<socklen_t>(VLength);
  CheckSocketResult(getsockopt(Fd(ASocket), ALevel, AOption, AValue, &length));
  VLength = static_cast<int>(length);
}

void TIdStackPosix::SetSocketBlocking(TIdStackSocketHandle ASocket, TIdSocketMode AMode) {
  // FIONBIO takes a flag where 1 turns blocking off, so Blocking has to become 0.
  int nonBlocking = AMode == TIdSocketMode::NonBlocking ? 1 : 0;
  CheckSocketResult(ioctl(Fd(ASocket), FIONBIO, &nonBlocking));
}

int TIdStackPosix::ReceiveWaiting(TIdStackSocketHandle ASocket, void* ABuffer, int ALength) {
  // MSG_DONTWAIT applies to this one call and leaves the socket's own blocking mode as it was.
  const int n = RecvRaw(ASocket, ABuffer, ALength, MSG_DONTWAIT);
  // A result of -1 means only that no data is there yet, and 0 that the peer has closed; any other
  // failure is raised inside IsWouldBlock.
  return IsWouldBlock(n) ? -1 : n;
}

// Must directly follow the call it judges, as it reads errno. EAGAIN counts too, because the table
// maps it to the same code.
bool TIdStackPosix::IsWouldBlock(int AResult) {
  if (AResult != Id_SOCKET_ERROR) return false;
  const int code = LastSocketError();
  if (code == Id_WSAEWOULDBLOCK) return true;
  RaiseForErrorCode(code);
}

}  // namespace brondle
