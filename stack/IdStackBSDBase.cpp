#include "stack/IdStackBSDBase.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string_view>

#include "core/IdException.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr const char* kIPVersionUnsupported = "The requested IPVersion / Address family is not supported.";
// Format puts the rejected text in place of %s.
constexpr const char* kInvalidInteger = "'%s' is not a valid integer value";

// One row of the table that SocketErrorText scans from the top; a code without a row gets no
// descriptive text.
struct TSocketErrorText {
  int Code;
  const char* Text;
};

// Texts of the BSD rows; the name-service codes belong to the platform bindings.
constexpr TSocketErrorText kSocketErrorTexts[] = {
    {Id_WSAEINTR, "Interrupted system call."},
    {Id_WSAEBADF, "Bad file number."},
    {Id_WSAEACCES, "Access denied."},
    {Id_WSAEFAULT, "Buffer fault."},
    {Id_WSAEINVAL, "Invalid argument."},
    {Id_WSAEMFILE, "Too many open files."},
    {Id_WSAEWOULDBLOCK, "Operation would block."},
    {Id_WSAEINPROGRESS, "Operation now in progress."},
    {Id_WSAEALREADY, "Operation already in progress."},
    {Id_WSAENOTSOCK, "Socket operation on non-socket."},
    {Id_WSAEDESTADDRREQ, "Destination address required."},
    {Id_WSAEMSGSIZE, "Message too long."},
    {Id_WSAEPROTOTYPE, "Protocol wrong type for socket."},
    {Id_WSAENOPROTOOPT, "Bad protocol option."},
    {Id_WSAEPROTONOSUPPORT, "Protocol not supported."},
    {Id_WSAESOCKTNOSUPPORT, "Socket type not supported."},
    {Id_WSAEOPNOTSUPP, "Operation not supported on socket."},
    {Id_WSAEPFNOSUPPORT, "Protocol family not supported."},
    {Id_WSAEAFNOSUPPORT, "Address family not supported by protocol family."},
    {Id_WSAEADDRINUSE, "Address already in use."},
    {Id_WSAEADDRNOTAVAIL, "Cannot assign requested address."},
    {Id_WSAENETDOWN, "Network is down."},
    {Id_WSAENETUNREACH, "Network is unreachable."},
    {Id_WSAENETRESET, "Net dropped connection or reset."},
    {Id_WSAECONNABORTED, "Software caused connection abort."},
    {Id_WSAECONNRESET, "Connection reset by peer."},
    {Id_WSAENOBUFS, "No buffer space available."},
    {Id_WSAEISCONN, "Socket is already connected."},
    {Id_WSAENOTCONN, "Socket is not connected."},
    {Id_WSAESHUTDOWN, "Cannot send or receive after socket is closed."},
    {Id_WSAETOOMANYREFS, "Too many references, cannot splice."},
    {Id_WSAETIMEDOUT, "Connection timed out."},
    {Id_WSAECONNREFUSED, "Connection refused."},
    {Id_WSAELOOP, "Too many levels of symbolic links."},
    {Id_WSAENAMETOOLONG, "File name too long."},
    {Id_WSAEHOSTDOWN, "Host is down."},
    {Id_WSAEHOSTUNREACH, "No route to host."},
    {Id_WSAENOTEMPTY, "Directory not empty"},
};

[[noreturn]] void RaiseConversionError(const std::string& AText) {
  EIdException::ThrowNew(Format(kInvalidInteger, AText));
}

// The runtime's strict integer syntax: optional sign, decimal digits, nothing else.
int64_t StrictInteger(std::string_view AText) {
  // Magnitudes up to 2^31 pass with either sign: the caller keeps only the low byte.
  const std::optional<int64_t> value = ParseDecimal(AText, TIdSignRule::Signed, -(int64_t{1} << 31), int64_t{1} << 31);
  if (!value) RaiseConversionError(std::string(AText));
  return *value;
}

}  // namespace

// Maps the classic resolver numbers to library codes, for example rfNoName (8) to 11001.
int ResolverFailureCode(int AResolverResult) {
  switch (AResolverResult) {
    case rfAddressFamily: return 0;
    case rfAgain: return Id_WSATRY_AGAIN;
    case rfBadFlags: return Id_WSAEINVAL;
    case rfFail: return Id_WSANO_RECOVERY;
    case rfFamily: return Id_WSAEAFNOSUPPORT;
    case rfMemory: return Id_ERROR_NOT_ENOUGH_MEMORY;
    case rfNoData: return Id_WSANO_DATA;
    case rfNoName: return Id_WSAHOST_NOT_FOUND;
    case rfService: return Id_WSATYPE_NOT_FOUND;
    case rfSocketType: return Id_WSAESOCKTNOSUPPORT;
    // Unlisted numbers pass through unchanged. rfSystem also lands here and would come back as 11,
    // so callers must deal with it first.
    default: return AResolverResult;
  }
}

TIdStackBSDBase::TIdStackBSDBase(int AIPv4Family, int AIPv6Family, int AUnspecifiedFamily)
    : FIPv4Family(AIPv4Family), FIPv6Family(AIPv6Family), FUnspecifiedFamily(AUnspecifiedFamily) {}

TIdStackBSDBase::~TIdStackBSDBase() = default;

int TIdStackBSDBase::AddressFamilyOf(TIdIPVersion AIPVersion) const {
  switch (AIPVersion) {
    case Id_IPv4: return FIPv4Family;
    case Id_IPv6: return FIPv6Family;
    default: RaiseUnsupportedIPVersion();
  }
}

int TIdStackBSDBase::LookupFamilyOf(std::optional<TIdIPVersion> AIPVersion) const {
  return AIPVersion ? AddressFamilyOf(*AIPVersion) : FUnspecifiedFamily;
}

bool TIdStackBSDBase::AddHostAddress(TIdHostAddresses& VAddresses, TIdHostAddress AAddress) {
  if (VAddresses.size() >= IdMaxHostAddresses) return false;
  // One entry per address: the resolver may list an address once for each source (hosts
  // file and name service) and once per socket type.
  if (std::find(VAddresses.begin(), VAddresses.end(), AAddress) == VAddresses.end()) {
    VAddresses.push_back(std::move(AAddress));
  }
  return VAddresses.size() < IdMaxHostAddresses;
}

// Triggers a full refresh on each call through LocalAddressList, and gives empty text when the
// list has no entries.
std::string TIdStackBSDBase::FirstLocalAddress() {
  TStringList* list = LocalAddressList();
  return list->Count() > 0 ? (*list)[0] : std::string();
}

// The returned list stays owned by this object and must not be deleted by the caller. Each call
// refreshes the same list, so a pointer kept from an earlier call sees the new contents.
TStringList* TIdStackBSDBase::LocalAddressList() {
  if (!LocalAddressCache) LocalAddressCache = std::make_unique<TStringList>();
  RefreshLocalAddresses();
  return LocalAddressCache.get();
}

TIdStackSocketHandle TIdStackBSDBase::CreateSocket(int ASocketType, int AProtocol, TIdIPVersion AIPVersion,
                                                   TIdOverlappedIO AOverlapped) {
  const TIdStackSocketHandle result = OpenSocketRaw(AddressFamilyOf(AIPVersion), ASocketType, AProtocol, AOverlapped);
  if (result == Id_INVALID_SOCKET) RaiseFromLastError();
  return result;
}

// VBuffer is never resized: its size is the most that can be received, and the result tells how
// many leading bytes were filled. On a stream socket 0 means the peer has finished sending.
int TIdStackBSDBase::ReceiveBytes(TIdStackSocketHandle ASocket, TBytes& VBuffer) {
  const int length = static_cast<int>(std::min<size_t>(VBuffer.size(), INT_MAX));
  return CheckSocketResult(RecvRaw(ASocket, VBuffer.data(), length, 0));
}

int TIdStackBSDBase::ReceiveInto(TIdStackSocketHandle ASocket, void* ABuffer, int ALength) {
  return CheckSocketResult(RecvRaw(ASocket, ABuffer, ALength, 0));
}

int TIdStackBSDBase::SendBytes(TIdStackSocketHandle ASocket, const TBytes& ABuffer, int AOffset, int ASize) {
  const int64_t length = static_cast<int64_t>(ABuffer.size());
  const int64_t size = ASize == -1 ? length - AOffset : ASize;
  // A range outside the array would hand the system memory that is not ours.
  if (AOffset < 0 || size < 0 || AOffset + size > length) RaiseForErrorCode(Id_WSAEFAULT);
  return SendRaw(ASocket, ABuffer.data() + AOffset, static_cast<int>(size), 0);
}

int TIdStackBSDBase::ReceiveDatagram(TIdStackSocketHandle ASocket, TBytes& VBuffer, std::string& VIP, int& VPort,
                                     TIdIPVersion AIPVersion) {
  const int length = static_cast<int>(std::min<size_t>(VBuffer.size(), INT_MAX));
  return CheckSocketResult(RecvFromRaw(ASocket, VBuffer.data(), length, 0, VIP, VPort, AIPVersion));
}

int TIdStackBSDBase::SendDatagram(TIdStackSocketHandle ASocket, const TBytes& ABuffer, const std::string& AIP,
                                  int APort) {
  const int length = static_cast<int>(std::min<size_t>(ABuffer.size(), INT_MAX));
  SendToRaw(ASocket, ABuffer.data(), length, 0, AIP, APort, Id_IPv4);
  return length;
}

std::string TIdStackBSDBase::SocketErrorText(int AErrorCode) {
  std::string text;
  for (const auto& row : kSocketErrorTexts) {
    if (row.Code == AErrorCode) {
      text = row.Text;
      break;
    }
  }
  // The longest head is 15 characters, an 11-character integer, the line break and the terminator:
  // 29 bytes, so 48 cannot truncate it.
  char head[48];
  std::snprintf(head, sizeof head, "Socket Error # %d\r\n", AErrorCode);
  return head + text;
}

// Carries no length, so the caller must guarantee 4 readable bytes for IPv4 or 16 for IPv6.
std::string TIdStackBSDBase::AddressBytesToText(const uint8_t* ABytes, TIdIPVersion AIPVersion) {
  std::string out;
  if (AIPVersion == Id_IPv4) {
    for (int i = 0; i < IdIPv4AddressSize; ++i) {
      if (i > 0) out.push_back('.');
      out += std::to_string(ABytes[i]);
    }
    return out;
  }
  if (AIPVersion == Id_IPv6) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Writes eight uppercase groups without leading zeros and without "::" shortening: the
    // loopback address comes out as 0:0:0:0:0:0:0:1.
    for (int g = 0; g < IdIPv6AddressSize / 2; ++g) {
      if (g > 0) out.push_back(':');
      unsigned value = (unsigned{ABytes[2 * g]} << 8) | ABytes[2 * g + 1];
      char text[4];
      int n = 0;
      // Digits come out lowest first and are then copied backwards: 0x0DB8 yields 8, B, D and is
      // written "DB8". Testing at the end gives a zero group its single "0". Four characters are
      // enough for 16 bits.
      do {
        text[n++] = kDigits[value & 0xF];
        value >>= 4;
      } while (value != 0);
      while (n > 0) out.push_back(text[--n]);
    }
    return out;
  }
  RaiseUnsupportedIPVersion();
}

std::string TIdStackBSDBase::AddressBytesToText(const TBytes& ABytes, TIdIPVersion AIPVersion) {
  // For an unknown version this value means nothing, but the next line raises before it is used.
  // Longer arrays are accepted and only their leading bytes are read.
  const size_t need = AIPVersion == Id_IPv6 ? IdIPv6AddressSize : IdIPv4AddressSize;
  if (AIPVersion != Id_IPv4 && AIPVersion != Id_IPv6) RaiseUnsupportedIPVersion();
  if (ABytes.size() < need) RaiseForErrorCode(Id_WSAEFAULT);
  return AddressBytesToText(ABytes.data(), AIPVersion);
}

TBytes TIdStackBSDBase::AddressTextToBytes(const std::string& AText, TIdIPVersion AIPVersion) {
  if (AIPVersion == Id_IPv4) {
    TBytes out(IdIPv4AddressSize);
    std::string_view rest(AText);
    for (int i = 0; i < IdIPv4AddressSize; ++i) {
      const size_t dot = rest.find('.');
      const std::string_view part = rest.substr(0, dot);
      // With no dot left the remainder becomes empty, so any part still expected is handed to
      // StrictInteger as empty text.
      rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
      out[i] = static_cast<uint8_t>(StrictInteger(part) & 0xFF);
    }
    return out;
  }
  if (AIPVersion == Id_IPv6) {
    const std::string canonical = CanonicalIPv6(AText);
    // Empty canonical text marks a rejected address; here the error quotes the whole input.
    if (canonical.empty()) RaiseConversionError(AText);
    TBytes out(IdIPv6AddressSize);
    std::string_view rest(canonical);
    for (int g = 0; g < IdIPv6AddressSize / 2; ++g) {
      const size_t colon = rest.find(':');
      const int value = static_cast<int>(ParseDigits(rest.substr(0, colon), 16, 0xFFFF).value_or(0));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // High byte first, as network order requires: group "DB8" is 0x0DB8 and is stored as 0x0D,
      // 0xB8.
      out[2 * g] = static_cast<uint8_t>(value >> 8);
      out[2 * g + 1] = static_cast<uint8_t>(value & 0xFF);
    }
    return out;
  }
  RaiseUnsupportedIPVersion();
}

// Call it directly on the primitive's result, since any system call in between may replace the
// last error.
int TIdStackBSDBase::CheckSocketResult(int AResult) {
  if (AResult == Id_SOCKET_ERROR) RaiseFromLastError();
  return AResult;
}

int TIdStackBSDBase::CheckSocketResultAllowing(int AResult, std::initializer_list<int> AAllowed) {
  // Success gives 0 whatever the result was, so byte counts are lost here; use CheckSocketResult
  // when the count matters.
  if (AResult != Id_SOCKET_ERROR) return 0;
  const int code = LastSocketError();
  if (std::find(AAllowed.begin(), AAllowed.end(), code) != AAllowed.end()) return code;
  RaiseForErrorCode(code);
}

void TIdStackBSDBase::RaiseFromLastError() { RaiseForErrorCode(LastSocketError()); }

// SocketErrorText is virtual, so a binding can supply texts for codes the table here lacks.
void TIdStackBSDBase::RaiseForErrorCode(int AErrorCode) {
  std::string message = SocketErrorText(AErrorCode);
  if (AErrorCode == Id_WSAENOTSOCK) throw EIdNotASocket(AErrorCode, std::move(message));
  throw EIdSocketError(AErrorCode, std::move(message));
}

void TIdStackBSDBase::RaiseUnsupportedIPVersion() { EIdIPVersionUnsupported::ThrowNew(kIPVersionUnsupported); }

}  // namespace brondle
