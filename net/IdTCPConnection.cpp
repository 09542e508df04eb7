#include "net/IdTCPConnection.h"

#include <algorithm>

#include "core/IdException.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdReplyRFC.h"
#include "platform/StringList.h"

namespace brondle {

TIdTCPConnection::TIdTCPConnection(TComponent* AOwner) : TIdComponent(AOwner) {
  FOpeningReply = ReplyClass();
  FLastReply = ReplyClass();
}

TIdTCPConnection::~TIdTCPConnection() {
  if (TIdIOHandler* handler = IOHandler()) {
    // An exception leaving a destructor would end the program, so it is swallowed and the handler
    // is still dropped.
    try {
      handler->CloseHandler();
    } catch (...) {
      // Destruction goes on whatever the intercept's note raised.
    }
    SetIOHandler(nullptr);
  }
}

std::unique_ptr<TIdReply> TIdTCPConnection::ReplyClass() const { return std::make_unique<TIdReplyRFC>(); }

void TIdTCPConnection::SetIOHandler(TIdIOHandler* AValue) {
  TIdIOHandler* previous = IOHandler();
  if (AValue == previous) return;
  if (FOwnsIOHandler && previous) {
    if (previous->Owner() == this) {
      DestroyComponent(previous);
    } else {
      // The reference is cleared before the delete, so the dying handler no longer finds this
      // connection through it.
      FIOHandler = nullptr;
      delete previous;
    }
    // The old handler is gone; without this the forwarding reset below would touch freed memory.
    previous = nullptr;
  }
  // A newly set handler is not owned until SetOwnsIOHandler says so.
  FOwnsIOHandler = false;
  if (previous) previous->SetWorkForwardTo(nullptr);
  if (AValue) AValue->SetWorkForwardTo(this);
  FSocketIOHandler = dynamic_cast<TIdIOHandlerSocket*>(AValue);
  FIOHandler = AValue;
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && FSocketIOHandler && static_cast<TComponent*>(FSocketIOHandler) == AComponent) {
    FSocketIOHandler = nullptr;
    FOwnsIOHandler = false;
  }
}

void TIdTCPConnection::NotifyDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TIdTCPConnection::CheckPeerClosed(TIdOnDisconnect AOnDisconnect) {
  if (TIdIOHandler* handler = IOHandler()) {
    handler->DetectDisconnect(AOnDisconnect, TIdBufferedInput::Counts);
  } else if (AOnDisconnect == TIdOnDisconnect::Raise) {
    EIdException::ThrowNew(RSIdException::NotConnected);
  }
}

bool TIdTCPConnection::IsConnected() { return IOHandler() && IOHandler()->IsConnected(); }

void TIdTCPConnection::CloseConnection(TIdCloseNotice ANotice) {
  auto close = [this] {
    TIdIOHandler* handler = IOHandler();
    // A handler that is not open produces no status or disconnect events, so closing twice
    // notifies once.
    if (handler && handler->IsOpen()) {
      ReportStatus(stDisconnecting);
      handler->CloseHandler();
      NotifyDisconnected();
      ReportStatus(stDisconnected);
    }
  };
  try {
    if (ANotice == TIdCloseNotice::ToPeer && IsConnected()) NotifyPeerBeforeClose();
  } catch (...) {
    // The connection is closed even if the word to the peer fails; the error is raised again
    // afterwards.
    close();
    throw;
  }
  close();
}

void TIdTCPConnection::RequireIOHandler() const {
  if (!IOHandler()) EIdNotConnected::ThrowNew(RSIdException::NotConnectedNoIOHandler);
}

void TIdTCPConnection::ReadReply() {
  RequireIOHandler();
  // Lines gather in a local list, so an error while reading leaves the previous reply in
  // FLastReply untouched.
  TStringList lines;
  lines.Add(IOHandler()->ReadFirstNonBlankLine(IdMaxInt));
  while (!FLastReply->IsFinalLine(lines[lines.Count() - 1])) lines.Add(IOHandler()->ReadLine());
  FLastReply->ParseLines(lines);
}

int32_t TIdTCPConnection::CheckReplyCode(int32_t ACode, const std::vector<int32_t>& AAllowed) {
  // An empty list allows any code; with 250 and 251 allowed, 550 raises the reply as an error.
  if (!AAllowed.empty() && std::find(AAllowed.begin(), AAllowed.end(), ACode) == AAllowed.end()) {
    RaiseLastReplyError();
  }
  return ACode;
}

std::string TIdTCPConnection::CheckReplyText(const std::string& ACode, const std::string& AAllowed) {
  if (!AAllowed.empty() && !SameTextNoCase(ACode, AAllowed)) RaiseLastReplyError();
  return ACode;
}

int32_t TIdTCPConnection::ReadReplyExpecting(const std::vector<int32_t>& AAllowed) {
  ReadReply();
  return CheckReplyCode(FLastReply->NumericCode(), AAllowed);
}

std::string TIdTCPConnection::ReadReplyExpectingText(const std::string& AAllowed) {
  ReadReply();
  return CheckReplyText(FLastReply->Code(), AAllowed);
}

void TIdTCPConnection::RaiseLastReplyError() {
  FLastReply->RaiseReplyError();
  // A reply class whose RaiseReplyError returned breaks its contract; fail all the same.
  EIdReplyError::ThrowNew(FLastReply->Text().Text());
}

int32_t TIdTCPConnection::SendCommand(const std::string& ALine, const std::vector<int32_t>& AAllowed) {
  RequireIOHandler();
  // The next reply in the input is taken as the answer, so earlier replies must have been read
  // already.
  IOHandler()->WriteLine(ALine);
  return ReadReplyExpecting(AAllowed);
}

}  // namespace brondle
