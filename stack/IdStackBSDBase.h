#pragma once

// The layer shared by every BSD-style socket library: one raw primitive per system call,
// the checks that turn a failed call into EIdSocketError, and the conversion of addresses
// between text and their 4- or 16-byte network form. A platform binding derives from it
// and supplies the primitives.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "core/IdGlobal.h"
#include "platform/StringList.h"
#include "stack/IdSocketErrorCodes.h"
#include "stack/IdStack.h"

namespace brondle {

// Resolver results in their classic numbering; a binding translates its own resolver's
// results into these before ResolverFailureCode turns them into socket error codes.
enum TIdResolverFailure {
  rfAddressFamily = 1,
  rfAgain = 2,
  rfBadFlags = 3,
  rfFail = 4,
  rfFamily = 5,
  rfMemory = 6,
  rfNoData = 7,
  rfNoName = 8,
  rfService = 9,
  rfSocketType = 10,
  rfSystem = 11,
};

// The socket error code for a resolver result (rfSystem has none: callers raise the
// system's own error for it).
int ResolverFailureCode(int AResolverResult);

inline constexpr int IdIPv4AddressSize = 4;
inline constexpr int IdIPv6AddressSize = 16;

class TIdStackBSDBase : public TIdStack {
 public:
  ~TIdStackBSDBase() override;

  // Operations of TIdStack that this layer implements over the raw primitives.
  std::string FirstLocalAddress() override;
  TStringList* LocalAddressList() override;
  TIdStackSocketHandle CreateSocket(int ASocketType, int AProtocol, TIdIPVersion AIPVersion,
                                    TIdOverlappedIO AOverlapped) override;
  int ReceiveBytes(TIdStackSocketHandle ASocket, TBytes& VBuffer) override;
  int SendBytes(TIdStackSocketHandle ASocket, const TBytes& ABuffer, int AOffset, int ASize) override;
  int ReceiveDatagram(TIdStackSocketHandle ASocket, TBytes& VBuffer, std::string& VIP, int& VPort,
                      TIdIPVersion AIPVersion) override;
  int SendDatagram(TIdStackSocketHandle ASocket, const TBytes& ABuffer, const std::string& AIP, int APort) override;
  int ReceiveInto(TIdStackSocketHandle ASocket, void* ABuffer, int ALength) override;

  // Raw primitives, one per system call. Unless noted they return the call's result as it
  // comes (-1 on failure) and leave the checking to the caller.
  virtual int CloseSocketRaw(TIdStackSocketHandle ASocket) = 0;
  virtual int RecvRaw(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) = 0;
  // Checked: raises on failure.
  virtual int SendRaw(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags) = 0;
  virtual int ShutdownRaw(TIdStackSocketHandle ASocket, int AHow) = 0;
  // Checked.
  virtual void WriteSocketOptionRaw(TIdStackSocketHandle ASocket, int ALevel, int AOption, const void* AValue,
                                    int ALength) = 0;
  virtual int ServiceNameToPort(const std::string& AServiceName) = 0;
  // The official name of the port's service followed by its aliases; empty when unknown.
  virtual std::unique_ptr<TStringList> PortToServiceNames(int APort) = 0;
  virtual int RecvFromRaw(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags, std::string& VIP,
                          int& VPort, TIdIPVersion AIPVersion) = 0;
  // Raises EIdPackageSizeTooBig, EIdNotAllBytesSent or the socket error.
  virtual void SendToRaw(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags,
                         const std::string& AIP, int APort, TIdIPVersion AIPVersion) = 0;
  virtual TIdStackSocketHandle OpenSocketRaw(int AFamily, int AType, int AProtocol, TIdOverlappedIO AOverlapped) = 0;
  // The whole message of a socket error: "Socket Error # <code>\r\n<text>".
  virtual std::string SocketErrorText(int AErrorCode);
  // The calling thread's last socket error, as a code of the library's table.
  virtual int LastSocketError() = 0;
  // Checked.
  virtual void ReadSocketOptionRaw(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue,
                                   int& VLength) = 0;
  // Checked.
  virtual void SetSocketBlocking(TIdStackSocketHandle ASocket, TIdSocketMode AMode) = 0;
  // True for -1 with the "would block" code; -1 with any other code raises.
  virtual bool IsWouldBlock(int AResult) = 0;

  // Text <-> network-order bytes (4 for IPv4, 16 for IPv6).
  std::string AddressBytesToText(const uint8_t* ABytes, TIdIPVersion AIPVersion);
  std::string AddressBytesToText(const TBytes& ABytes, TIdIPVersion AIPVersion);
  TBytes AddressTextToBytes(const std::string& AText, TIdIPVersion AIPVersion);

  // -1 raises the thread's last socket error; anything else is returned unchanged.
  int CheckSocketResult(int AResult);
  // 0 for success, the last error code when it is one of AAllowed, otherwise raises.
  int CheckSocketResultAllowing(int AResult, std::initializer_list<int> AAllowed);
  [[noreturn]] void RaiseFromLastError();
  // EIdNotASocket for 10038, EIdSocketError otherwise; both carry the code.
  [[noreturn]] void RaiseForErrorCode(int AErrorCode);
  [[noreturn]] static void RaiseUnsupportedIPVersion();

  // The system's address family for a selector; raises for an unknown selector.
  int AddressFamilyOf(TIdIPVersion AIPVersion) const;
  // The family to ask the resolver for: both (the system's "unspecified") when none is given.
  int LookupFamilyOf(std::optional<TIdIPVersion> AIPVersion) const;
  // Adds an address of a look-up's answer unless it is there already or the list is full;
  // false once it is full.
  static bool AddHostAddress(TIdHostAddresses& VAddresses, TIdHostAddress AAddress);

 protected:
  // The system's numbers for the two address families.
  TIdStackBSDBase(int AIPv4Family, int AIPv6Family, int AUnspecifiedFamily = 0);

 private:
  int FIPv4Family;
  int FIPv6Family;
  int FUnspecifiedFamily;
};

}  // namespace brondle
