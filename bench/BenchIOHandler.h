#pragma once

// An I/O handler whose transport is a byte string in memory: each receive hands over up to
// RecvBufferSize bytes with one copy, the way a socket receive does, and the peer "closes"
// after the last byte. It keeps the transport's own cost out of the figures, so what is
// measured is the buffering and parsing above it.

#include <algorithm>
#include <cstring>
#include <string>

#include "core/IdException.h"
#include "net/IdIOHandler.h"

namespace brondle::bench {

class TBenchIOHandler : public TIdIOHandler {
 public:
  TBenchIOHandler() { OpenHandler(); }
  ~TBenchIOHandler() override {
    if (IsOpen()) CloseHandler();
  }

  // Starts over with AWire as everything the peer will send.
  void Load(const std::string& AWire) {
    FWire = &AWire;
    FAt = 0;
    if (!IsOpen()) OpenHandler();
    FIncoming->DiscardAll();
    FPeerClosed = false;
  }

  int32_t FillInputBuffer(TIdOnDisconnect AOnDisconnect, int32_t ATimeout, TIdOnTimeout AOnTimeout) override {
    if (!BeginReceive(AOnDisconnect, ATimeout)) return 0;
    const size_t left = FWire->size() - FAt;
    if (left == 0) return EndReceive(0, AOnDisconnect, AOnTimeout);
    const auto n = static_cast<int64_t>(std::min<size_t>(left, static_cast<size_t>(RecvBufferSize)));
    std::memcpy(FIncoming->PrepareAppend(n), FWire->data() + FAt, static_cast<size_t>(n));
    FIncoming->CommitAppend(n);
    FAt += static_cast<size_t>(n);
    return static_cast<int32_t>(n);
  }

  bool AwaitReadable(int32_t) override { return FWire && FAt < FWire->size(); }

 protected:
  void SendTransportBytes(const TBytes&) override {}

 private:
  const std::string* FWire = nullptr;
  size_t FAt = 0;
};

}  // namespace brondle::bench
