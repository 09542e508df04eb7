#pragma once

// The socket handler a TCP client creates when it is given none: resolves the host,
// connects (directly, or within ConnectTimeout), receives into the input buffer with the read
// timeout, sends until every byte is out, and turns the peer's orderly close into the
// closed state and EIdConnClosedGracefully.

#include <cstdint>

#include "net/IdIOHandlerSocket.h"

namespace brondle {

// The most a single receive takes from the socket. RecvBufferSize asks for less only down
// to this floor: bodies arrive in large blocks whatever the setting, and a big body costs
// few system calls per megabyte. It is the size of the downloader's target-file write block
// (app/TargetFile.h): a full receipt goes to the file as it is, without a copy.
inline constexpr int32_t IdMinReceiveBlock = 260 * 1024;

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
  // Connects within ATimeout milliseconds (−1: no limit). Raises EIdConnectTimeout with the
  // socket closed when the limit passes first.
  virtual void ConnectWithDeadline(int32_t ATimeout);
};

// Creates a TIdIOHandlerStack owned by AOwner (or by the caller when AOwner is null); the
// registered default handler class.
TIdIOHandler* CreateIOHandlerStack(TComponent* AOwner);

}  // namespace brondle
