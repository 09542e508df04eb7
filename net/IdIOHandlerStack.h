#pragma once

// The socket handler a TCP client creates when it is given none: resolves the host,
// connects (directly, or within ConnectTimeout), receives into the input buffer with the read
// timeout, sends until every byte is out, and turns the peer's orderly close into the
// closed state and EIdConnClosedGracefully.

#include <cstdint>

#include "net/IdIOHandlerSocket.h"
#include "stack/IdStack.h"

namespace brondle {

// The most a single receive takes from the socket. RecvBufferSize asks for less only down
// to this floor: bodies arrive in large blocks whatever the setting, and a big body costs
// few system calls per megabyte. It is the size of the downloader's target-file write block
// (app/TargetFile.h): a full receipt goes to the file as it is, without a copy.
inline constexpr int32_t IdMinReceiveBlock = 260 * 1024;

// How long a connect attempt to one address of a host is left alone before the next address
// is tried alongside it (RFC 8305 recommends 250 ms).
inline constexpr int32_t IdConnectAttemptDelayMs = 250;

class TIdStackBSDBase;

class TIdIOHandlerStack : public TIdIOHandlerSocket {
 public:
  explicit TIdIOHandlerStack(TComponent* AOwner = nullptr);
  ~TIdIOHandlerStack() override;

  void EstablishConnection() override;
  // Takes in what has arrived (and notices a close) before the connection is judged.
  bool IsConnected() override;
  int32_t FillInputBuffer(TIdOnDisconnect AOnDisconnect, int32_t ATimeout, TIdOnTimeout AOnTimeout) override;
  bool AwaitReadable(int32_t ATimeout) override;

 protected:
  void SendTransportBytes(const TBytes& ABytes) override;
  // Connects to the first of AAddresses that answers, trying them in their order: the next
  // one is started when an attempt fails, or has not answered within IdConnectAttemptDelayMs,
  // while the earlier ones go on; the first to connect is kept, the others are closed. A
  // positive ATimeout bounds the whole in milliseconds (EIdConnectTimeout, every socket
  // closed); otherwise there is no limit. When every address fails, the last failure is
  // raised. Each attempt is reported as stConnecting with its address.
  virtual void ConnectToAddresses(const TIdHostAddresses& AAddresses, int32_t APort, int32_t ATimeout);

 private:
  // Opens FSocketHandle's socket for AAddress and starts its connect: true when it is
  // connected already, false while it is pending (never with a stack that has no
  // non-blocking connect: AStack null connects and waits). Raises when it failed.
  bool StartConnect(TIdStackBSDBase* AStack, const TIdHostAddress& AAddress, int32_t APort);
};

// Creates a TIdIOHandlerStack owned by AOwner (or by the caller when AOwner is null); the
// registered default handler class.
TIdIOHandler* CreateIOHandlerStack(TComponent* AOwner);

}  // namespace brondle
