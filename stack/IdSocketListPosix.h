#pragma once

// The socket set of POSIX systems: a fixed array of 64 sockets, waited on with poll so that
// descriptors of any number can be members.

#include <array>
#include <memory>

#include "stack/IdSocketList.h"

namespace brondle {

class TIdSocketListPosix : public TIdSocketList {
 public:
  TIdSocketListPosix();
  ~TIdSocketListPosix() override;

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
  struct TMembers {
    std::array<TIdStackSocketHandle, IdMaxSocketSetSize> Sockets{};
    int Count = 0;
  };
  TMembers Snapshot();

  TMembers FMembers;
};

}  // namespace brondle
