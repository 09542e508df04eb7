#pragma once

// The process-wide socket stack: the one place where the library meets the operating
// system's sockets. Everything above reaches it through SharedStack(); components keep it
// alive (AcquireSharedStack / ReleaseSharedStack), nobody else creates or frees it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/IdGlobal.h"
#include "platform/StringList.h"

namespace brondle {

// Whether a socket is opened for overlapped (asynchronous) I/O; this library never asks for it.
enum class TIdOverlappedIO : uint8_t { Off, On };
// Whether calls on a socket wait for the system or answer "would block" at once.
enum class TIdSocketMode : uint8_t { Blocking, NonBlocking };

// A socket as the operating system names it; Id_INVALID_SOCKET means "no socket".
using TIdStackSocketHandle = std::intptr_t;
inline constexpr TIdStackSocketHandle Id_INVALID_SOCKET = -1;

// Values that are the same on every BSD-style socket library the library runs on.
inline constexpr int Id_SOCK_STREAM = 1;
inline constexpr int Id_SOCK_DGRAM = 2;
inline constexpr int Id_IPPROTO_TCP = 6;
inline constexpr int Id_TCP_NODELAY = 1;
inline constexpr int Id_SD_Send = 1;  // shutdown direction: sending
inline constexpr int Id_SOCKET_ERROR = -1;

// One address a name stands for, in the stack's address text, with its family.
struct TIdHostAddress {
  std::string IP;
  TIdIPVersion IPVersion = Id_IPv4;
  bool operator==(const TIdHostAddress&) const = default;
};
using TIdHostAddresses = std::vector<TIdHostAddress>;

// The most addresses of one name that are kept: a name server may answer with many more,
// and each costs a connect attempt.
inline constexpr std::size_t IdMaxHostAddresses = 16;

// Host names longer than this are cut by the local host name query.
inline constexpr int IdMaxHostNameLength = 250;
// Room for a reverse look-up's answer.
inline constexpr int IdMaxReverseNameLength = 1025;

class TIdStack {
 public:
  virtual ~TIdStack();
  TIdStack(const TIdStack&) = delete;
  TIdStack& operator=(const TIdStack&) = delete;

  // Forward look-up of a name; the first address only.
  virtual std::string LookupHostAddress(const std::string& AHostName, TIdIPVersion AIPVersion) = 0;
  // Forward look-up of a name: every address of the family (of both when none is given), in
  // the order the system's address selection puts them, without repeats, at most
  // IdMaxHostAddresses. Raises as LookupHostAddress does; never answers an empty list.
  virtual TIdHostAddresses LookupHostAddresses(const std::string& AHostName,
                                               std::optional<TIdIPVersion> AIPVersion) = 0;
  virtual std::string QueryLocalHostName() = 0;
  // Refills the local address cache with every IPv4 address of LocalHostName.
  virtual void RefreshLocalAddresses() = 0;
  virtual std::string FirstLocalAddress() = 0;
  // The refreshed local address list; the stack keeps it.
  virtual TStringList* LocalAddressList() = 0;
  virtual TIdStackSocketHandle AcceptConnection(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) = 0;
  // An empty address binds to any local address.
  virtual void BindSocket(TIdStackSocketHandle ASocket, const std::string& AIP, int APort, TIdIPVersion AIPVersion) = 0;
  // The address must be a literal of the given family.
  virtual void ConnectSocket(TIdStackSocketHandle ASocket, const std::string& AIP, int APort,
                             TIdIPVersion AIPVersion) = 0;
  // Shuts down sending, then closes; never raises.
  virtual void DisconnectSocket(TIdStackSocketHandle ASocket) = 0;
  virtual void QueryPeerAddress(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) = 0;
  virtual void QueryBoundAddress(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) = 0;
  virtual std::string LookupHostNameOf(const std::string& AAddress, TIdIPVersion AIPVersion) = 0;
  virtual uint16_t ToNetworkOrder16(uint16_t AValue) = 0;
  virtual uint32_t ToNetworkOrder32(uint32_t AValue) = 0;
  virtual uint64_t ToNetworkOrder64(uint64_t AValue) = 0;
  virtual void ListenOnSocket(TIdStackSocketHandle ASocket, int ABacklog) = 0;
  // Raises when no socket can be opened.
  virtual TIdStackSocketHandle CreateSocket(int ASocketType, int AProtocol, TIdIPVersion AIPVersion,
                                            TIdOverlappedIO AOverlapped) = 0;
  virtual uint16_t ToHostOrder16(uint16_t AValue) = 0;
  virtual uint32_t ToHostOrder32(uint32_t AValue) = 0;
  virtual uint64_t ToHostOrder64(uint64_t AValue) = 0;
  virtual int32_t ReadSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOption) = 0;
  virtual void WriteSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOption, int32_t AValue) = 0;
  // Receives at most VBuffer.size() bytes into its start; 0 means the peer finished sending.
  virtual int ReceiveBytes(TIdStackSocketHandle ASocket, TBytes& VBuffer) = 0;
  // ASize -1 sends everything from AOffset on. Returns what the system accepted.
  virtual int SendBytes(TIdStackSocketHandle ASocket, const TBytes& ABuffer, int AOffset, int ASize) = 0;
  virtual int ReceiveDatagram(TIdStackSocketHandle ASocket, TBytes& VBuffer, std::string& VIP, int& VPort,
                              TIdIPVersion AIPVersion) = 0;
  virtual int SendDatagram(TIdStackSocketHandle ASocket, const TBytes& ABuffer, const std::string& AIP, int APort) = 0;
  virtual bool HasIPv6Support() = 0;

  // Receives straight into caller memory (a buffer's free tail), so data read from the
  // network lands where it will be consumed without a copy. Same rules as ReceiveBytes.
  virtual int ReceiveInto(TIdStackSocketHandle ASocket, void* ABuffer, int ALength) = 0;
  // Receives what has arrived already, without waiting: ReceiveInto's count, or -1 when
  // nothing is there yet or the system has no receive that never waits. A reader tries this
  // first and waits for readability only when it answers -1, which spares the wait's system
  // call on every receipt of a busy connection.
  virtual int ReceiveWaiting(TIdStackSocketHandle ASocket, void* ABuffer, int ALength);

  // Turns a host into an address text: "localhost" and IPv4 literals need no look-up.
  std::string ResolveHostName(const std::string& AHost, TIdIPVersion AIPVersion);
  // Every address a host stands for, of one family or (none given) of both. A literal is its
  // own address, and "localhost" is the loopback address of each family asked for (::1
  // first), all without a look-up; anything else goes to LookupHostAddresses.
  TIdHostAddresses ResolveHostAddresses(const std::string& AHost, std::optional<TIdIPVersion> AIPVersion);
  static bool IsIPv4Literal(const std::string& AText);
  // Eight upper-case groups without compression, or empty when AText is no IPv6 literal.
  static std::string CanonicalIPv6(const std::string& AText);

  std::string LocalHostName;

 protected:
  TIdStack();

  std::unique_ptr<TStringList> LocalAddressCache;
};

// A registered stack class: makes a fresh stack object.
using TIdStackClass = std::unique_ptr<TIdStack> (*)();

// The stack class of the system the library was built for; each binding defines it in
// its own source file (IdStackPosix.cpp, IdStackWindows.cpp).
std::unique_ptr<TIdStack> CreatePlatformStack();

// The class that AcquireSharedStack instantiates; the platform's class from the start,
// nullptr means none.
TIdStackClass RegisteredStackClass();
void SetRegisteredStackClass(TIdStackClass AClass);

// The one process-wide stack, or nullptr while no component is alive.
TIdStack* SharedStack() noexcept;

// Counting under the stack lifetime lock: the first acquire creates the stack, the release
// that brings the count back to 0 destroys it.
void AcquireSharedStack();
void ReleaseSharedStack();
int LiveComponentCount();

}  // namespace brondle
