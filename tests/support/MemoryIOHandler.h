#pragma once

// An I/O handler over scripted in-memory bytes, with no socket: each FillInputBuffer delivers
// the next scripted receipt, a scripted timeout, or (when the script is used up) the peer's
// close. What the handler sends is recorded one transport send at a time. When the connection
// is gone is the handler base's rule, the same one the socket handler follows.

#include <deque>
#include <string>
#include <vector>

#include "net/IdIOHandler.h"

namespace brondle::test {

class TMemoryIOHandler : public TIdIOHandler {
 public:
  explicit TMemoryIOHandler(TComponent* AOwner = nullptr) : TIdIOHandler(AOwner) {}
  ~TMemoryIOHandler() override;

  // One receipt: a later FillInputBuffer appends these bytes in one piece.
  TMemoryIOHandler& AddReceipt(std::string ABytes);
  // A receipt that arrives only after the transport has waited ADelayMs.
  TMemoryIOHandler& AddDelayedReceipt(std::string ABytes, int ADelayMs);
  // Each byte of the text becomes a receipt of its own.
  TMemoryIOHandler& AddBytewise(const std::string& ABytes);
  // A later FillInputBuffer reports a timeout (raises EIdReadTimeout when asked to).
  TMemoryIOHandler& AddTimeout();
  // When the receipts run out: true (default) = the peer closes; false = every further wait
  // times out, so nothing can hang.
  bool CloseWhenDrained = true;

  // Everything handed to the transport, one entry per send.
  std::vector<std::string> Sent;
  int FillCalls = 0;

  int32_t FillInputBuffer(TIdOnDisconnect AOnDisconnect, int32_t ATimeout, TIdOnTimeout AOnTimeout) override;
  bool AwaitReadable(int32_t ATimeout) override;

 protected:
  void SendTransportBytes(const TBytes& ABytes) override;

 private:
  struct Event {
    bool timeout;
    std::string bytes;
    int delayMs = 0;
  };
  std::deque<Event> FScript;
};

}  // namespace brondle::test
