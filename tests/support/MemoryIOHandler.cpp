/*
 * Plays a scripted connection: the Add methods queue events and FillInputBuffer takes one from the
 * front per call. A receipt ends in the incoming buffer, while timeouts and the close go through
 * the base class's EndReceive, which applies the caller's choices.
 */
#include "support/MemoryIOHandler.h"

#include "core/IdException.h"

namespace brondle::test {

TMemoryIOHandler::~TMemoryIOHandler() {
  // Closed here because once the base class destructor runs, virtual calls no longer reach this
  // class's overrides.
  if (IsOpen()) CloseHandler();
}

TMemoryIOHandler& TMemoryIOHandler::AddReceipt(std::string ABytes) {
  FScript.push_back({.timeout = false, .bytes = std::move(ABytes)});
  return *this;
}

TMemoryIOHandler& TMemoryIOHandler::AddDelayedReceipt(std::string ABytes, int ADelayMs) {
  FScript.push_back({.timeout = false, .bytes = std::move(ABytes), .delayMs = ADelayMs});
  return *this;
}

TMemoryIOHandler& TMemoryIOHandler::AddBytewise(const std::string& ABytes) {
  for (char c : ABytes) AddReceipt(std::string(1, c));
  return *this;
}

TMemoryIOHandler& TMemoryIOHandler::AddTimeout() {
  FScript.push_back({.timeout = true, .bytes = {}});
  return *this;
}

int32_t TMemoryIOHandler::FillInputBuffer(TIdOnDisconnect AOnDisconnect, int32_t ATimeout, TIdOnTimeout AOnTimeout) {
  ++FillCalls;
  // When the base class refuses the receive, the script is left untouched.
  if (!BeginReceive(AOnDisconnect, ATimeout)) return 0;
  if (FScript.empty()) {
    if (CloseWhenDrained) return EndReceive(0, AOnDisconnect, AOnTimeout);
    // This timeout is consumed just below, so the script is empty again and the next call times
    // out too.
    FScript.push_back({.timeout = true, .bytes = {}});
  }
  // Moved out before pop_front, which destroys the queued element.
  Event ev = std::move(FScript.front());
  FScript.pop_front();
  if (ev.timeout) return EndReceive(-1, AOnDisconnect, AOnTimeout);
  if (ev.delayMs > 0) SleepMs(static_cast<uint32_t>(ev.delayMs));
  TBytes bytes(ev.bytes.begin(), ev.bytes.end());
  if (Intercept()) Intercept()->FilterReceived(bytes);
  // Counted after the filter, which may change the length.
  const auto n = static_cast<int32_t>(bytes.size());
  if (n > 0) FIncoming->Append(bytes);
  return n;
}

// Answers at once without waiting; a scripted timeout counts as readable too, and so does a
// pending close.
bool TMemoryIOHandler::AwaitReadable(int32_t) { return !FScript.empty() || CloseWhenDrained; }

void TMemoryIOHandler::SendTransportBytes(const TBytes& ABytes) {
  if (!IsOpen()) EIdNotConnected::ThrowNew("Not Connected");
  Sent.emplace_back(ABytes.begin(), ABytes.end());
}

}  // namespace brondle::test
