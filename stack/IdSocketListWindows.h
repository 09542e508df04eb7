#pragma once

// The socket set of Windows: the socket library's own set layout (a 32-bit count followed by
// 64 handles), waited on with select.

#include <winsock2.h>

#include <memory>

#include "stack/IdSocketList.h"

namespace brondle {

class TIdSocketListWindows : public TIdSocketList {
 public:
  TIdSocketListWindows();
  ~TIdSocketListWindows() override;

  TIdStackSocketHandle SocketAt(int AIndex) override;
  void AddSocket(TIdStackSocketHandle ASocket) override;
  std::unique_ptr<TIdSocketList> CloneList() override;
  int SocketCount() override;
  void RemoveSocket(TIdStackSocketHandle ASocket) override;
  void ClearSockets() override;
  bool ContainsSocket(TIdStackSocketHandle ASocket) override;
  bool WaitForSockets(TIdSocketList* VReadList, TIdSocketList* VWriteList, TIdSocketList* VErrorList,
                      int ATimeout) override;
  bool WaitReadable(int ATimeout) override;
  bool WaitReadableInto(std::unique_ptr<TIdSocketList>& VResult, int ATimeout) override;

 private:
  fd_set Snapshot();

  fd_set FSet;
};

}  // namespace brondle
