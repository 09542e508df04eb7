#include "support/MemoryIOHandler.h"

#include "core/IdException.h"

namespace brondle::test {

TMemoryIOHandler::~TMemoryIOHandler() {
  if (IsOpen()) CloseHandler();
}

TMemoryIOHandler& TMemoryIOHandler::AddReceipt(std::string ABytes) {
  FScript.push_back({false, std::move(ABytes)});
  return *this;
}

TMemoryIOHandler& TMemoryIOHandler::AddDelayedReceipt(std::string ABytes, int ADelayMs) {
  FScript.push_back({false, std::move(ABytes), ADelayMs});
  return *this;
}

TMemoryIOHandler& TMemoryIOHandler::AddBytewise(const std::string& ABytes) {
  for (char c : ABytes) AddReceipt(std::string(1, c));
  return *this;
}

TMemoryIOHandler& TMemoryIOHandler::AddTimeout() {
  FScript.push_back({true, {}});
  return *this;
}

int32_t TMemoryIOHandler::FillInputBuffer(bool ARaise, int32_t, bool ARaiseOnTimeout) {
  ++FillCalls;
  DetectDisconnect(ARaise, false);
  if (!IsOpen()) {
    if (ARaise) EIdException::ThrowNew("Not Connected");
    return 0;
  }
  if (FScript.empty()) {
    if (CloseWhenDrained) {
      FPeerClosed = true;
      DetectDisconnect(ARaise, false);
      return 0;
    }
    FScript.push_back({true, {}});
  }
  Event ev = std::move(FScript.front());
  FScript.pop_front();
  if (ev.timeout) {
    if (ARaiseOnTimeout) EIdReadTimeout::ThrowNew("Read Timeout");
    return -1;
  }
  if (ev.delayMs > 0) SleepMs(static_cast<uint32_t>(ev.delayMs));
  TBytes bytes(ev.bytes.begin(), ev.bytes.end());
  if (Intercept()) Intercept()->FilterReceived(bytes);
  const auto n = static_cast<int32_t>(bytes.size());
  if (n > 0) FIncoming->Append(bytes);
  return n;
}

void TMemoryIOHandler::DetectDisconnect(bool ARaise, bool AIgnoreBuffer) {
  bool gone;
  if (FPeerClosed) {
    if (IsOpen()) {
      CloseHandler();
      ReportStatus(stDisconnected);
    }
    gone = true;
  } else {
    gone = !IsOpen();
  }
  if (gone && FIncoming && (FIncoming->ByteCount() == 0 || AIgnoreBuffer) && ARaise) {
    EIdConnClosedGracefully::ThrowNew("Connection Closed Gracefully.");
  }
}

void TMemoryIOHandler::PollForData(int32_t ATimeout) {
  if (IsConnected()) FillInputBuffer(false, ATimeout, false);
}

bool TMemoryIOHandler::AwaitReadable(int32_t) { return !FScript.empty() || CloseWhenDrained; }

void TMemoryIOHandler::SendTransportBytes(const TBytes& ABytes) {
  if (!IsOpen()) EIdNotConnected::ThrowNew("Not Connected");
  Sent.emplace_back(ABytes.begin(), ABytes.end());
}

}  // namespace brondle::test
