#pragma once

// The stack over the Windows socket library, bound at run time (stack/IdWinSock2.h). The
// first stack object of the process loads and starts the library; error codes are the
// library's own, and the IPv6 name look-ups need the resolver found at program start.

#include <memory>
#include <string>

#include "stack/IdStackBSDBase.h"

namespace brondle {

class TIdStackWindows : public TIdStackBSDBase {
 public:
  TIdStackWindows();
  ~TIdStackWindows() override;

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

 private:
  // Turns a resolver result other than 0 into an exception. Callers rely on it not returning, as
  // they read the answer right after it.
  [[noreturn]] void RaiseResolverFailure(int AResult);
};

}  // namespace brondle
