#pragma once

// A component with an I/O handler that knows how to close it, plus the reply operations of
// text protocols whose replies carry a code.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/IdComponent.h"
#include "net/IdIOHandler.h"
#include "net/IdReply.h"

namespace brondle {

class TIdIOHandlerSocket;

// Whether closing a connection first gives the protocol its word to the peer
// (NotifyPeerBeforeClose), or just closes.
enum class TIdCloseNotice : uint8_t { None, ToPeer };

class TIdTCPConnection : public TIdComponent {
 public:
  explicit TIdTCPConnection(TComponent* AOwner = nullptr);
  // Closes the handler without notifications, then drops it (destroying it when the
  // connection created it).
  ~TIdTCPConnection() override;

  TIdNotifyEvent OnDisconnected;

  TIdIOHandler* IOHandler() const { return FIOHandler.Get(); }
  virtual void SetIOHandler(TIdIOHandler* AValue);
  bool OwnsIOHandler() const { return FOwnsIOHandler; }
  TIdIOHandlerSocket* SocketIOHandler() const { return FSocketIOHandler; }

  TIdReply& LastReply() { return *FLastReply; }
  TIdReply& OpeningReply() { return *FOpeningReply; }

  virtual void NotifyDisconnected();
  // A new, empty reply record of the class this connection reads its replies into.
  virtual std::unique_ptr<TIdReply> ReplyClass() const;
  virtual void CheckPeerClosed(TIdOnDisconnect AOnDisconnect = TIdOnDisconnect::Raise);
  virtual int32_t CheckReplyCode(int32_t ACode, const std::vector<int32_t>& AAllowed);
  virtual std::string CheckReplyText(const std::string& ACode, const std::string& AAllowed);
  virtual bool IsConnected();
  virtual void CloseConnection(TIdCloseNotice ANotice = TIdCloseNotice::ToPeer);
  virtual void NotifyPeerBeforeClose() {}
  virtual void ReadReply();
  virtual int32_t ReadReplyExpecting(const std::vector<int32_t>& AAllowed);
  virtual std::string ReadReplyExpectingText(const std::string& AAllowed);
  [[noreturn]] virtual void RaiseLastReplyError();
  // Raises an exception of class E with the text of LastReply's lines, each followed by
  // CR LF, as its message.
  template <class E>
  [[noreturn]] void RaiseReplyAs() {
    throw E(LastReply().Text().Text());
  }
  virtual int32_t SendCommand(const std::string& ALine, const std::vector<int32_t>& AAllowed);

  // Raises EIdNotConnected "Not connected." when there is no handler.
  void RequireIOHandler() const;

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void SetOwnsIOHandler(bool AValue) { FOwnsIOHandler = AValue; }

 private:
  TComponentRef<TIdIOHandler> FIOHandler{this};
  TIdIOHandlerSocket* FSocketIOHandler = nullptr;
  bool FOwnsIOHandler = false;
  std::unique_ptr<TIdReply> FOpeningReply;
  std::unique_ptr<TIdReply> FLastReply;
};

}  // namespace brondle
