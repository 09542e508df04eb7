#pragma once

// The reading and writing end of a connection: buffered line, byte and stream reads over an
// input buffer, write batching, and an optional byte filter. A concrete handler supplies the
// transport (FillInputBuffer, SendTransportBytes, TransportIsOpen); when the connection
// counts as gone is decided here, once, for every transport.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/IdComponent.h"
#include "core/IdGlobal.h"
#include "net/IdBuffer.h"
#include "platform/Component.h"

namespace brondle {

class TIdIOHandler;
class TStringList;
class TObject;

// A counted stream read grows the target stream ahead of the bytes received by at most this
// much, so a peer that announces a huge body cannot make us allocate it before sending it.
inline constexpr int64_t IdMaxStreamPresize = 4 * 1024 * 1024;

// What an operation does when it finds the connection gone: go on quietly, or raise
// EIdConnClosedGracefully.
enum class TIdOnDisconnect : uint8_t { Quiet, Raise };
// Whether bytes still in the input buffer keep a gone connection readable (a reader can still
// take them), or are ignored because the caller needs more than is there.
enum class TIdBufferedInput : uint8_t { Counts, Ignored };
// What a receive wait that runs out does: answer −1, or raise EIdReadTimeout.
enum class TIdOnTimeout : uint8_t { Quiet, Raise };
// Where a stream read ends: after the given count of bytes, at the peer's close, or after as
// many bytes as the 4-byte count in network order that the peer sends first.
enum class TIdReadEnd : uint8_t { AtCount, AtClose, AtPrefixedCount };
// Whether a 32-bit number travels in network byte order or as the processor holds it.
enum class TIdByteOrder : uint8_t { Host, Network };
// Whether a write sends the count of what follows first (as a 4-byte number in network order).
enum class TIdCountPrefix : uint8_t { None, Sent };

// How a line read ended: at its terminator (the line is whole); at the line bound, the rest of
// the line still to come (MaxLineAction maSplit); with nothing more within the wait; or at the
// peer's close before a terminator. A line that timed out or met the close is empty, and the
// bytes that came of it stay in the input buffer.
enum class TIdLineEnd : uint8_t { Whole, Split, TimedOut, Closed };
// One line as ReadLineWithEnd reads it, and how its read ended.
struct TIdLineRead {
  std::string Line;
  TIdLineEnd End = TIdLineEnd::Whole;
};

// Whether CollectLines undoes the dot-stuffing of RFC 5321 text (a line's doubled leading dot).
enum class TIdDotStuffing : uint8_t { Kept, Undone };
// Whether ReadTypedLine writes accepted bytes (or the mask) back to the peer.
enum class TIdEcho : uint8_t { Off, On };

using TIdNotifyEvent = std::function<void(TObject* ASender)>;
using TIdInterceptNotifyEvent = std::function<void(TComponent* ASender)>;
using TIdInterceptStreamEvent = std::function<void(TComponent* ASender, TBytes& ABuffer)>;

// A byte filter between a handler and its transport, with notes of connect and disconnect.
// Intercepts can be chained through NextIntercept.
class TIdConnectionIntercept : public TIdBaseComponent {
 public:
  explicit TIdConnectionIntercept(TComponent* AOwner = nullptr);

  TIdInterceptNotifyEvent OnConnect;
  TIdInterceptNotifyEvent OnDisconnect;
  TIdInterceptStreamEvent OnReceive;
  TIdInterceptStreamEvent OnSend;

  TComponent* BoundConnection() const { return FBoundConnection; }
  TIdConnectionIntercept* NextIntercept() const { return FNextIntercept; }
  void SetNextIntercept(TIdConnectionIntercept* AValue) { FNextIntercept = AValue; }

  virtual void NoteConnect(TComponent* AConnection);
  virtual void NoteDisconnect();
  virtual void FilterReceived(TBytes& ABuffer);
  virtual void FilterOutgoing(TBytes& ABuffer);

 private:
  TComponentRef<TComponent> FBoundConnection{this};
  TComponentRef<TIdConnectionIntercept> FNextIntercept{this};
};

class TIdIOHandler : public TIdComponent {
 public:
  explicit TIdIOHandler(TComponent* AOwner = nullptr);
  ~TIdIOHandler() override;

  // ---- settings ----
  int32_t MaxLineLength = IdMaxLineLengthDefault;
  TIdMaxLineAction MaxLineAction = maException;
  int32_t RecvBufferSize = IdRecvBufferSizeDefault;
  int32_t SendBufferSize = IdSendBufferSizeDefault;
  int32_t ReadTimeout = 0;
  int32_t ConnectTimeout = 0;
  // −1: no limit. Kept for callers that bound CollectLines; nothing here changes it.
  int32_t CollectLineLimit = -1;

  virtual std::string Destination() const;
  virtual void CollectLines(TObject* ADest, int32_t& ALineCount, const std::string& AEndLine, TIdDotStuffing ADots);
  virtual void SetDestination(const std::string& AValue);
  const std::string& Host() const { return FHost; }
  virtual void SetHost(const std::string& AValue);
  int32_t Port() const { return FPort; }
  virtual void SetPort(int32_t AValue);
  TIdConnectionIntercept* Intercept() const { return FIntercept; }
  virtual void SetIntercept(TIdConnectionIntercept* AValue);

  // ---- transport ----
  // Waits for data and appends what arrives to the input buffer. Answers the number of bytes
  // received (> 0), 0 when the peer or the transport is closed, −1 on timeout (or raises
  // EIdReadTimeout when ARaiseOnTimeout is set).
  virtual int32_t FillInputBuffer(TIdOnDisconnect AOnDisconnect, int32_t ATimeout, TIdOnTimeout AOnTimeout) = 0;
  virtual void AcceptedNotice() {}
  // Whether there is still something to read: the transport is open and the peer has not
  // closed, or bytes that arrived before the close are still buffered.
  virtual bool IsConnected();
  // The one rule of a closed connection. A close of the peer seen while the transport is
  // still open closes the handler and reports stDisconnected; the connection is then gone,
  // as it is whenever the transport is closed. A gone connection raises
  // EIdConnClosedGracefully when AOnDisconnect asks for it and no buffered byte is left to
  // read (or AInput says the buffered bytes do not count).
  virtual void DetectDisconnect(TIdOnDisconnect AOnDisconnect, TIdBufferedInput AInput);
  // Takes in whatever arrives within ATimeout, while the connection lasts; never raises for
  // a close or a timeout.
  virtual void PollForData(int32_t ATimeout);
  virtual void CloseHandler();
  virtual void MarkPeerClosed() { FPeerClosed = true; }
  virtual std::string ReadUntilText(const std::string& AText);
  virtual void WriteByteArray(const TBytes& ABytes);
  // Checks the connection and runs the outgoing filter, then hands the bytes the filter
  // leaves to SendTransportBytes.
  virtual void TransmitBytes(const TBytes& ABytes);
  virtual void OpenHandler();
  virtual bool AwaitReadable(int32_t ATimeout);

  // ---- writing ----
  virtual void WriteText(const std::string& AText);
  virtual void WriteLine(const std::string& AText = std::string());
  virtual void WriteLines(const TStringList& ALines, TIdCountPrefix ACount = TIdCountPrefix::None);
  virtual void WriteFromStream(TIdStreamRandomAccess& AStream, int64_t ASize = -1,
                               TIdCountPrefix ACount = TIdCountPrefix::None);
  virtual int64_t SendFile(const std::string& AFileName);

  // ---- reading ----
  virtual std::string ReadUntilClosed();
  virtual std::string ReadTypedLine(const std::string& AMask = std::string(), TIdEcho AEcho = TIdEcho::On,
                                    int32_t AMaxLength = -1, int32_t ATabWidth = 0);
  virtual void ReadByteRun(TBytes& ABuffer, int32_t ACount, TIdTakeMode AMode = TIdTakeMode::Append);
  // The next line without its terminator (LF when ATerminator is empty; an LF takes one CR
  // before it along), bounded by AMaxLineLength (-1: MaxLineLength; 0: no bound): past the
  // bound MaxLineAction raises EIdReadLnMaxLineLengthExceeded or splits the line. ATimeout
  // waits for it (TimeoutFromSetting: ReadTimeout, raising EIdReadTimeout). A close before
  // the terminator is one of the ends, not a failure: what it means is the reader's to say.
  TIdLineRead ReadLineWithEnd(const std::string& ATerminator = "\n", int32_t ATimeout = TimeoutFromSetting,
                              int32_t AMaxLineLength = -1);
  // The line of ReadLineWithEnd, for a reader that expects no close: a close before the
  // terminator raises EIdConnClosedGracefully. A split or timed-out line is answered as it is.
  virtual std::string ReadLine(const std::string& ATerminator = "\n", int32_t ATimeout = TimeoutFromSetting,
                               int32_t AMaxLineLength = -1);
  virtual std::string ReadFirstNonBlankLine(int32_t AAttempts);
  // Reads a body into AStream up to AEnd: AByteCount bytes, the peer's close, or the count the
  // peer sends first (AByteCount is then not used). A count of bytes that is not met raises
  // EIdConnClosedGracefully; a read up to the close ends quietly there.
  virtual void ReadToStream(TIdStreamRandomAccess& AStream, int64_t AByteCount, TIdReadEnd AEnd);
  // The same into a platform stream, with no adapter between: each receipt goes from the
  // input buffer to AStream in one block write, wherever in the buffer it lies.
  void ReadToStream(TStream& AStream, int64_t AByteCount, TIdReadEnd AEnd);
  // Waits, within the read timeout, until the input buffer holds more bytes than it does
  // now. Raises EIdReadTimeout when none come in time, EIdConnClosedGracefully when the peer
  // has closed. For readers that decode the buffered bytes in place (InputBuffer).
  void ReceiveMore();
  // The same for a reader to whom the peer's close may be the end: answers true when more
  // bytes came, false at the close.
  bool ReceiveMoreOrClose();

  // ---- write batching ----
  virtual void CancelWriteBatch();
  virtual void ClearWriteBatch();
  virtual void EndWriteBatch();
  virtual void FlushWriteBatch(int32_t AByteCount = -1);
  virtual void StartWriteBatch(int32_t AThreshold = -1);

  // ---- secure transport ----
  // What the HTTP client needs to know of a handler that may carry TLS, so it never asks
  // which class it holds. A plain handler answers "not secure" and has nothing to do for the
  // rest; a secure handler (TIdSSLIOHandlerSocketBase) overrides them all.

  // Whether the handler can run a secure session on its connection, as an https target
  // needs. True also while it lets bytes pass in plain mode.
  virtual bool SupportsTLS() const { return false; }
  // True lets bytes pass unencrypted (a CONNECT exchange, a plain http request); false runs
  // the secure session, which starts at once on a connection that is already open (the
  // tunnel a proxy has just opened).
  virtual void SetPlainMode(bool /*AValue*/) {}
  // The URI of the request about to be sent, for the secure transport's own checks: the
  // server name it asks for and the certificate must carry.
  virtual void SetTargetURI(const std::string& /*AValue*/) {}
  // True once the peer has ended the secure session without announcing it (no
  // close_notify): whatever a close was meant to delimit may have been cut short. A plain
  // connection has no such announcement to miss.
  virtual bool PeerClosedWithoutNotify() const { return false; }
  // The settings a secure connection is made under, as text that differs whenever a
  // connection made under one set must not carry a request made under another (whether the
  // peer is verified, which certificates are trusted, ...). The HTTP client keeps a secure
  // connection for a later request only while this stays the same; a handler that does not
  // say (nullopt) gets a new connection for every secure request.
  virtual std::optional<std::string> SecuritySettings() const { return std::nullopt; }

  // ---- non-virtual helpers ----
  int32_t ReadInt32(TIdByteOrder AOrder = TIdByteOrder::Network);
  void WriteInt32(int32_t AValue, TIdByteOrder AOrder = TIdByteOrder::Network);

  bool IsOpen() const { return FIsOpen; }
  bool PeerClosed() const { return FPeerClosed; }
  bool WriteBatching() const { return FBatch != nullptr; }
  // The input buffer; null until the handler is opened the first time.
  TIdBuffer* InputBuffer() const { return FIncoming.get(); }
  bool InputIsEmpty() const;
  std::string TakeBufferedText();

 protected:
  void InitializeDefaults() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // The transport's send of TransmitBytes: every byte of ABytes goes out or it raises.
  virtual void SendTransportBytes(const TBytes& ABytes) = 0;
  // Whether the transport underneath (a socket, a script, a string) is still open. Here:
  // the handler's own open state, for transports that keep none of their own.
  virtual bool TransportIsOpen() const { return FIsOpen; }
  // The first step of every FillInputBuffer: resolves TimeoutFromSetting against ReadTimeout
  // (0 = no limit) in ATimeout, applies the disconnect rule, and answers whether the
  // transport is open; a closed one raises "Not Connected" when AOnDisconnect asks for it.
  bool BeginReceive(TIdOnDisconnect AOnDisconnect, int32_t& ATimeout);
  // The last step: takes what the transport's receive answered (bytes > 0, 0 = the peer has
  // closed, < 0 = nothing within the wait). A wait that ran out raises EIdReadTimeout when
  // AOnTimeout asks for it and answers −1; otherwise the count goes to NoteTransportCount.
  int32_t EndReceive(int32_t ACount, TIdOnDisconnect AOnDisconnect, TIdOnTimeout AOnTimeout);
  // After a receive or a send: a count of 0 means the peer has closed; then the disconnect
  // rule, with buffered bytes still counting.
  void NoteTransportCount(int64_t ACount, TIdOnDisconnect AOnDisconnect);
  // Reads at most ABlock bytes from the transport through AReceive (a count as
  // FillInputBuffer answers it: > 0 bytes, 0 closed, < 0 nothing within the wait) and adds
  // them to the input buffer: straight into its free room, or through the intercept when
  // one is set. Answers AReceive's count.
  using TIdTransportReceive = std::function<int32_t(uint8_t* AInto, int32_t ALength)>;
  int32_t ReceiveBlock(int32_t ABlock, const TIdTransportReceive& AReceive);

  std::unique_ptr<TIdBuffer> FIncoming;
  bool FIsOpen = false;
  bool FPeerClosed = false;

 private:
  void OwnInitializeDefaults();
  [[noreturn]] void RaiseLineTooLong();
  // The line read of ReadLineWithEnd and ReadLine, into ALine (empty on entry), so each
  // hands its own result on without a copy.
  TIdLineEnd ReadLineInto(std::string& ALine, const std::string& ATerminator, int32_t ATimeout, int32_t AMaxLineLength);
  // The loop of both ReadToStream forms; ATarget is an adapter or a platform stream.
  template <class TTarget>
  void ReceiveToStream(TTarget& ATarget, int64_t AByteCount, TIdReadEnd AEnd);

  std::string FHost;
  int32_t FPort = 0;
  std::string FDestination;
  TComponentRef<TIdConnectionIntercept> FIntercept{this};
  std::unique_ptr<TIdBuffer> FBatch;
  int32_t FBatchThreshold = -1;
};

// The class a TCP client instantiates when it needs a handler and has none: a factory that
// creates a handler owned by AOwner (a client) or, without owner, by the caller. The stack
// handler (net/IdIOHandlerStack.h) is registered from the start; null restores it.
using TIdIOHandlerClass = TIdIOHandler* (*)(TComponent* AOwner);
TIdIOHandlerClass DefaultIOHandlerClass();
void SetDefaultIOHandlerClass(TIdIOHandlerClass AClass);

}  // namespace brondle
