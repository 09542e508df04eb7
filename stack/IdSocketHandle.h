#pragma once

// One operating-system socket with its two ends: the local address and port it is bound
// to and the remote ones it talks to. Every call goes to the shared stack; the handle adds
// the bookkeeping (which socket is open, the client port range, the set used for timed
// waits).

#include <atomic>
#include <memory>
#include <string>

#include "core/IdGlobal.h"
#include "platform/Collection.h"
#include "stack/IdSocketList.h"
#include "stack/IdStack.h"

namespace brondle {

// Whether resetting a handle also forgets the local address it was bound to.
enum class TIdLocalAddress : uint8_t { Keep, Reset };

class TIdSocketHandle : public TCollectionItem {
 public:
  TIdSocketHandle();
  // Closes the socket if one is open.
  ~TIdSocketHandle() override;

  // Copies the addresses (not the socket, not the port range) from another handle of
  // exactly this class; any other source is refused.
  virtual void CopyFrom(const TObject& ASource);
  // Closes the open socket, if any. Safe to call from another thread to end a blocked
  // connect.
  virtual void CloseHandle();
  // Connects to RemoteIP/RemotePort, then reads both ends back from the system.
  virtual void ConnectToPeer();

  // Closes any open socket and opens a new one of IPVersion's family.
  void AllocateHandle(int ASocketType, int AProtocol);
  // Binds to IP/Port, or (Port 0 and both range limits set) to the highest free port of
  // ClientPortMin..ClientPortMax.
  void BindHandle();
  int SendData(const TBytes& ABuffer, int AOffset = 0, int ASize = -1);
  // 0 means the peer has finished sending.
  int ReceiveData(TBytes& VBuffer);
  // Receives into caller memory (for example a buffer's prepared room).
  int ReceiveInto(void* ABuffer, int ALength);
  // What has arrived already, or -1 (see TIdStack::ReceiveWaiting).
  int ReceiveWaiting(void* ABuffer, int ALength);
  int ReceiveDatagramFrom(TBytes& VBuffer, std::string& VIP, int& VPort);
  // Waits until data or the peer's close can be read: TimeoutNever without limit, 0 polls.
  bool IsReadable(int ATimeout);
  void SetPeerAddress(const std::string& AIP, int APort);
  void SetLocalAddress(const std::string& AIP, int APort);
  // Forgets the socket without closing it, and the peer's address; the local address too
  // unless ALocal says to keep it.
  void ResetHandle(TIdLocalAddress ALocal = TIdLocalAddress::Reset);
  void UpdateLocalBinding();
  void UpdatePeerBinding();

  TIdIPVersion IPVersion() const { return FIPVersion; }
  // Refused while a socket is open, unless the value does not change.
  void SetIPVersion(TIdIPVersion AValue);

  TIdStackSocketHandle SocketValue() const { return FSocketValue.load(); }
  bool IsAllocated() const { return FIsAllocated.load(); }

  int ClientPortMin = 0;
  int ClientPortMax = 0;
  std::string IP;
  int Port = 0;
  std::string RemoteIP;
  int RemotePort = 0;
  bool UseOverlapped = false;

 private:
  void AdoptSocket(TIdStackSocketHandle ASocket);
  bool TryBind();

  TIdIPVersion FIPVersion = Id_IPv4;
  std::atomic<TIdStackSocketHandle> FSocketValue{Id_INVALID_SOCKET};
  std::atomic<bool> FIsAllocated{false};
  std::unique_ptr<TIdSocketList> FReadinessSet;
};

}  // namespace brondle
