#pragma once

// The stack over a POSIX system's BSD sockets. It reports the system's error numbers as
// the library's codes (ECONNREFUSED as 10061, ...) and name-service failures as 11001 to
// 11004, so code above the stack sees the same failures on every system.

#include <memory>
#include <string>

#include "stack/IdStackBSDBase.h"

namespace brondle {

class TIdStackPosix : public TIdStackBSDBase {
 public:
  TIdStackPosix();
  ~TIdStackPosix() override;

  std::string LookupHostAddress(const std::string& AHostName, TIdIPVersion AIPVersion) override;
  TIdHostAddresses LookupHostAddresses(const std::string& AHostName, std::optional<TIdIPVersion> AIPVersion) override;
  std::string QueryLocalHostName() override;
  void RefreshLocalAddresses() override;
  TIdStackSocketHandle AcceptConnection(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) override;
  void BindSocket(TIdStackSocketHandle ASocket, const std::string& AIP, int APort, TIdIPVersion AIPVersion) override;
  void ConnectSocket(TIdStackSocketHandle ASocket, const std::string& AIP, int APort, TIdIPVersion AIPVersion) override;
  void DisconnectSocket(TIdStackSocketHandle ASocket) override;
  void QueryPeerAddress(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) override;
  void QueryBoundAddress(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) override;
  std::string LookupHostNameOf(const std::string& AAddress, TIdIPVersion AIPVersion) override;
  uint16_t ToNetworkOrder16(uint16_t AValue) override;
  uint32_t ToNetworkOrder32(uint32_t AValue) override;
  uint64_t ToNetworkOrder64(uint64_t AValue) override;
  void ListenOnSocket(TIdStackSocketHandle ASocket, int ABacklog) override;
  uint16_t ToHostOrder16(uint16_t AValue) override;
  uint32_t ToHostOrder32(uint32_t AValue) override;
  uint64_t ToHostOrder64(uint64_t AValue) override;
  int32_t ReadSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOption) override;
  void WriteSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOption, int32_t AValue) override;
  bool HasIPv6Support() override;

  int CloseSocketRaw(TIdStackSocketHandle ASocket) override;
  int RecvRaw(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) override;
  int SendRaw(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags) override;
  int ShutdownRaw(TIdStackSocketHandle ASocket, int AHow) override;
  void WriteSocketOptionRaw(TIdStackSocketHandle ASocket, int ALevel, int AOption, const void* AValue,
                            int ALength) override;
  int ServiceNameToPort(const std::string& AServiceName) override;
  std::unique_ptr<TStringList> PortToServiceNames(int APort) override;
  int RecvFromRaw(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags, std::string& VIP, int& VPort,
                  TIdIPVersion AIPVersion) override;
  void SendToRaw(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags, const std::string& AIP,
                 int APort, TIdIPVersion AIPVersion) override;
  TIdStackSocketHandle OpenSocketRaw(int AFamily, int AType, int AProtocol, TIdOverlappedIO AOverlapped) override;
  std::string SocketErrorText(int AErrorCode) override;
  int LastSocketError() override;
  void ReadSocketOptionRaw(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue, int& VLength) override;
  void SetSocketBlocking(TIdStackSocketHandle ASocket, TIdSocketMode AMode) override;
  bool IsWouldBlock(int AResult) override;
  int ReceiveWaiting(TIdStackSocketHandle ASocket, void* ABuffer, int ALength) override;

 private:
  [[noreturn]] void RaiseHostLookupFailure(int AResult);
  [[noreturn]] void RaiseResolverFailure(int AResult);
};

// The library's code for a system error number: the code of the same-named error of the
// socket error table; numbers without a counterpart pass unchanged.
int SocketErrorCodeFromErrno(int AErrno);
// The code for a failed IPv4 name look-up (getaddrinfo's or getnameinfo's result): 11001
// to 11004 for the name-service failures, the resolver table for the rest.
int HostLookupFailureCode(int AResult);
// The code for a failed IPv6 look-up, through the resolver failure table.
int ResolverResultCode(int AResult);

}  // namespace brondle
