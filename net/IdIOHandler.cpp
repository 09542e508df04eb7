#include "net/IdIOHandler.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "core/IdException.h"
#include "platform/AsciiText.h"
#include "platform/StringList.h"
#include "platform/Streams.h"
#include "stack/IdStack.h"

namespace brondle {

namespace {

constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kBS = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kEsc = 0x1B;
// The wait of one step of ReadUntilClosed.
constexpr int32_t kReadUntilClosedPollMs = 250;

}  // namespace

// ---- TIdConnectionIntercept ---------------------------------------------------------------

TIdConnectionIntercept::TIdConnectionIntercept(TComponent* AOwner) : TIdBaseComponent(AOwner) {}

void TIdConnectionIntercept::NoteConnect(TComponent* AConnection) {
  FBoundConnection = AConnection;
  if (OnConnect) OnConnect(this);
  if (FNextIntercept) FNextIntercept->NoteConnect(AConnection);
}

// Runs in the reverse order of NoteConnect: the rest of the chain hears first. The binding is
// cleared last, so an OnDisconnect handler can still reach the connection.
void TIdConnectionIntercept::NoteDisconnect() {
  if (FNextIntercept) FNextIntercept->NoteDisconnect();
  if (OnDisconnect) OnDisconnect(this);
  FBoundConnection = nullptr;
}

// Receiving filters in the opposite order to FilterOutgoing. With A linked to B, outgoing bytes
// pass A then B and incoming ones B then A, so each layer undoes its own change on the form it
// produced.
void TIdConnectionIntercept::FilterReceived(TBytes& ABuffer) {
  if (FNextIntercept) FNextIntercept->FilterReceived(ABuffer);
  if (OnReceive) OnReceive(this, ABuffer);
}

void TIdConnectionIntercept::FilterOutgoing(TBytes& ABuffer) {
  if (OnSend) OnSend(this, ABuffer);
  if (FNextIntercept) FNextIntercept->FilterOutgoing(ABuffer);
}

// ---- TIdIOHandler: lifecycle and settings ----------------------------------------------------

TIdIOHandler::TIdIOHandler(TComponent* AOwner) : TIdComponent(AOwner) { OwnInitializeDefaults(); }

TIdIOHandler::~TIdIOHandler() {
  // A derived handler has closed its transport in its own destructor already; this only
  // delivers the intercept's note and drops the open state.
  if (FIsOpen) TIdIOHandler::CloseHandler();
  FBatch.reset();
  FIncoming.reset();
}

void TIdIOHandler::InitializeDefaults() {
  TIdComponent::InitializeDefaults();
  OwnInitializeDefaults();
}

void TIdIOHandler::OwnInitializeDefaults() {
  MaxLineLength = IdMaxLineLengthDefault;
  MaxLineAction = maException;
  RecvBufferSize = IdRecvBufferSizeDefault;
  SendBufferSize = IdSendBufferSizeDefault;
  ReadTimeout = 0;
  ConnectTimeout = 0;
  CollectLineLimit = -1;
}

void TIdIOHandler::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdComponent::Notification(AComponent, AOperation);
}

std::string TIdIOHandler::Destination() const { return FDestination; }
void TIdIOHandler::SetDestination(const std::string& AValue) { FDestination = AValue; }
void TIdIOHandler::SetHost(const std::string& AValue) { FHost = AValue; }
void TIdIOHandler::SetPort(int32_t AValue) { FPort = AValue; }
void TIdIOHandler::SetIntercept(TIdConnectionIntercept* AValue) { FIntercept = AValue; }

void TIdIOHandler::OpenHandler() {
  FIsOpen = true;
  FPeerClosed = false;
  FIncoming = std::make_unique<TIdBuffer>([this](TIdBuffer&, int64_t ACount) { AddWork(wkRead, ACount); });
}

// FIncoming is left alone, so bytes received before the close can still be read.
void TIdIOHandler::CloseHandler() {
  if (FIntercept) FIntercept->NoteDisconnect();
  FIsOpen = false;
}

// Not a pure query: when the peer has closed, DetectDisconnect closes the handler and reports the
// status from here.
bool TIdIOHandler::IsConnected() {
  if (TransportIsOpen()) {
    DetectDisconnect(TIdOnDisconnect::Quiet, TIdBufferedInput::Counts);
    if (!FPeerClosed && FIncoming && FIsOpen) return true;
  }
  // Bytes that arrived before a close keep the connection readable until they are taken.
  return !InputIsEmpty();
}

// First turns a noted peer close into a closed handler, then decides whether to raise. With 5
// bytes buffered after a close, Counts stays silent so that they can be read, while Ignored raises
// because the caller needs bytes that can no longer come. Before OpenHandler has made a buffer, it
// does not raise at all.
void TIdIOHandler::DetectDisconnect(TIdOnDisconnect AOnDisconnect, TIdBufferedInput AInput) {
  if (FPeerClosed && TransportIsOpen()) {
    CloseHandler();
    ReportStatus(stDisconnected);
  }
  const bool gone = FPeerClosed || !TransportIsOpen();
  if (gone && FIncoming && AOnDisconnect == TIdOnDisconnect::Raise &&
      (FIncoming->ByteCount() == 0 || AInput == TIdBufferedInput::Ignored)) {
    EIdConnClosedGracefully::ThrowNew(RSIdException::ConnectionClosedGracefully);
  }
}

void TIdIOHandler::PollForData(int32_t ATimeout) {
  if (IsConnected()) FillInputBuffer(TIdOnDisconnect::Quiet, ATimeout, TIdOnTimeout::Quiet);
}

// ATimeout is resolved in place, so the caller goes on to wait with the real value; a ReadTimeout
// of 0 becomes TimeoutNever.
bool TIdIOHandler::BeginReceive(TIdOnDisconnect AOnDisconnect, int32_t& ATimeout) {
  if (ATimeout == TimeoutFromSetting) ATimeout = ReadTimeout == 0 ? TimeoutNever : ReadTimeout;
  DetectDisconnect(AOnDisconnect, TIdBufferedInput::Counts);
  if (TransportIsOpen()) return true;
  // Reached when the transport is closed but DetectDisconnect kept quiet, either because bytes are
  // still buffered or because there is no buffer yet.
  if (AOnDisconnect == TIdOnDisconnect::Raise) EIdException::ThrowNew(RSIdException::NotConnected);
  return false;
}

// A negative count is a timeout and leaves the close state as it was. Zero means that the peer
// closed, and is returned as 0 when AOnDisconnect is quiet or bytes are still buffered.
int32_t TIdIOHandler::EndReceive(int32_t ACount, TIdOnDisconnect AOnDisconnect, TIdOnTimeout AOnTimeout) {
  if (ACount < 0) {
    if (AOnTimeout == TIdOnTimeout::Raise) EIdReadTimeout::ThrowNew(RSIdException::ReadTimeout);
    return -1;
  }
  NoteTransportCount(ACount, AOnDisconnect);
  return ACount;
}

void TIdIOHandler::NoteTransportCount(int64_t ACount, TIdOnDisconnect AOnDisconnect) {
  FPeerClosed = (ACount == 0);
  DetectDisconnect(AOnDisconnect, TIdBufferedInput::Counts);
}

bool TIdIOHandler::AwaitReadable(int32_t) { return false; }

int32_t TIdIOHandler::ReceiveBlock(int32_t ABlock, const TIdTransportReceive& AReceive) {
  int32_t n;
  if (FIntercept) {
    // The intercept may change the length of the data, so the block is received into an array of
    // its own and joins the buffer only after filtering.
    TBytes bytes(static_cast<std::size_t>(ABlock));
    n = AReceive(bytes.data(), ABlock);
    if (n > 0) {
      bytes.resize(static_cast<std::size_t>(n));
      FIntercept->FilterReceived(bytes);
      if (!bytes.empty()) FIncoming->Append(std::move(bytes));
    }
    // This is the transport's count, not the filtered one: a receipt the intercept swallowed whole
    // still returns more than 0 and is not taken for a close.
    return n;
  }
  uint8_t* room = FIncoming->PrepareAppend(ABlock);
  try {
    n = AReceive(room, ABlock);
  } catch (...) {
    // The prepared room is given up, so an idle buffer keeps holding nothing.
    FIncoming->CommitAppend(0);
    throw;
  }
  // A timeout's negative count commits nothing.
  FIncoming->CommitAppend(std::max(n, 0));
  return n;
}

bool TIdIOHandler::InputIsEmpty() const { return !FIncoming || FIncoming->ByteCount() == 0; }

std::string TIdIOHandler::TakeBufferedText() { return FIncoming ? FIncoming->TakeText(-1) : std::string(); }

// ---- reading ------------------------------------------------------------------------------

void TIdIOHandler::RaiseLineTooLong() {
  EIdReadLnMaxLineLengthExceeded::ThrowNew(RSIdException::ReadLnMaxLineLengthExceeded);
}

TIdLineEnd TIdIOHandler::ReadLineInto(std::string& ALine, const std::string& ATerminator, int32_t ATimeout,
                                      int32_t AMaxLineLength) {
  const int64_t maxLen = AMaxLineLength == -1 ? MaxLineLength : AMaxLineLength;
  const std::string_view term = ATerminator.empty() ? std::string_view("\n", 1) : std::string_view(ATerminator);
  const int64_t termLen = static_cast<int64_t>(term.size());
  if (!FIncoming) EIdException::ThrowNew(RSIdException::NotConnected);
  const uint32_t start = TickCountMs();
  int64_t found = -1;
  int64_t searched = 0;
  const auto gone = [this] { return FPeerClosed || !TransportIsOpen(); };

  auto tooLong = [&] {
    if (MaxLineAction == maException) RaiseLineTooLong();
    ALine = FIncoming->TakeText(maxLen);
    return TIdLineEnd::Split;
  };

  bool deadlinePassed = false;
  for (;;) {
    const int64_t count = FIncoming->ByteCount();
    if (count > searched) {
      // Step back so a terminator split across two receipts is still found.
      const int64_t from = std::max<int64_t>(0, searched - termLen + 1);
      found = FIncoming->SearchBytes(term, from);
      searched = count;
    }
    if (found >= 0) {
      if (found > maxLen && maxLen != 0) return tooLong();
      break;
    }
    if (searched > maxLen && maxLen != 0) return tooLong();
    // The deadline passed during the last wait: the bytes that wait brought have been
    // searched above, so a line that completed just in time is still answered.
    if (deadlinePassed) return TIdLineEnd::TimedOut;
    // Bytes buffered before the close make no line without their terminator.
    DetectDisconnect(TIdOnDisconnect::Quiet, TIdBufferedInput::Ignored);
    if (gone()) return TIdLineEnd::Closed;
    const int32_t r = FillInputBuffer(TIdOnDisconnect::Quiet, ATimeout,
                                      ATimeout == TimeoutFromSetting ? TIdOnTimeout::Raise : TIdOnTimeout::Quiet);
    // A close this receive found with nothing buffered ends the line at once.
    if (gone() && FIncoming->ByteCount() == 0) return TIdLineEnd::Closed;
    if (r == -1) return TIdLineEnd::TimedOut;
    deadlinePassed = ATimeout >= 0 && TicksElapsed(start, TickCountMs()) >= static_cast<uint32_t>(ATimeout);
  }

  // The line is copied once, into the caller's string, without its line end.
  const std::string_view buffered = FIncoming->View();
  int64_t keep = found;
  if (term.size() == 1 && term[0] == static_cast<char>(kLF) && keep > 0 &&
      buffered[static_cast<std::size_t>(keep - 1)] == static_cast<char>(kCR)) {
    --keep;
  }
  ALine.assign(buffered.data(), static_cast<std::size_t>(keep));
  FIncoming->DropFront(found + termLen);
  return TIdLineEnd::Whole;
}

TIdLineRead TIdIOHandler::ReadLineWithEnd(const std::string& ATerminator, int32_t ATimeout, int32_t AMaxLineLength) {
  TIdLineRead read;
  read.End = ReadLineInto(read.Line, ATerminator, ATimeout, AMaxLineLength);
  return read;
}

std::string TIdIOHandler::ReadLine(const std::string& ATerminator, int32_t ATimeout, int32_t AMaxLineLength) {
  std::string line;
  // Tested first: the message is made only for a close, not for every line read.
  if (ReadLineInto(line, ATerminator, ATimeout, AMaxLineLength) == TIdLineEnd::Closed) {
    EIdConnClosedGracefully::ThrowNew(RSIdException::ConnectionClosedGracefully);
  }
  return line;
}

// Blank lines are consumed and count as attempts; an empty result means that all AAttempts lines
// were blank.
std::string TIdIOHandler::ReadFirstNonBlankLine(int32_t AAttempts) {
  for (int32_t i = 0; i < AAttempts; ++i) {
    std::string line = Trimmed(ReadLine(), TIdTrimSet::Controls);
    if (!line.empty()) return line;
  }
  return std::string();
}

// A positive count waits until that many bytes are there, -1 waits once and takes whatever is
// held, and other counts leave ABuffer untouched. Bytes already buffered satisfy a counted read
// without a look at the transport, so they can be taken after a close.
void TIdIOHandler::ReadByteRun(TBytes& ABuffer, int32_t ACount, TIdTakeMode AMode) {
  if (ACount > 0) {
    if (!FIncoming) EIdException::ThrowNew(RSIdException::NotConnected);
    while (FIncoming->ByteCount() < ACount) {
      FillInputBuffer(TIdOnDisconnect::Quiet, TimeoutFromSetting, TIdOnTimeout::Raise);
      DetectDisconnect(TIdOnDisconnect::Raise, TIdBufferedInput::Ignored);
    }
    FIncoming->TakeBytes(ABuffer, ACount, AMode);
  } else if (ACount == -1) {
    if (!FIncoming) EIdException::ThrowNew(RSIdException::NotConnected);
    FillInputBuffer(TIdOnDisconnect::Quiet, ReadTimeout, TIdOnTimeout::Quiet);
    DetectDisconnect(TIdOnDisconnect::Raise, TIdBufferedInput::Ignored);
    FIncoming->TakeBytes(ABuffer, -1, AMode);
  }
}

bool TIdIOHandler::ReceiveMoreOrClose() {
  if (!FIncoming) EIdException::ThrowNew(RSIdException::NotConnected);
  // An intercept may swallow a receipt whole: that is no new byte, and no close either.
  const int64_t had = FIncoming->ByteCount();
  while (FIncoming->ByteCount() == had) {
    FillInputBuffer(TIdOnDisconnect::Quiet, TimeoutFromSetting, TIdOnTimeout::Raise);
    DetectDisconnect(TIdOnDisconnect::Quiet, TIdBufferedInput::Ignored);
    if (FPeerClosed || !TransportIsOpen()) return false;
  }
  return true;
}

void TIdIOHandler::ReceiveMore() {
  if (!ReceiveMoreOrClose()) EIdConnClosedGracefully::ThrowNew(RSIdException::ConnectionClosedGracefully);
}

int32_t TIdIOHandler::ReadInt32(TIdByteOrder AOrder) {
  TBytes bytes;
  ReadByteRun(bytes, 4, TIdTakeMode::Overwrite);
  int32_t value = Int32FromBytes(bytes);
  if (AOrder == TIdByteOrder::Network)
    value = static_cast<int32_t>(SharedStack()->ToHostOrder32(static_cast<uint32_t>(value)));
  return value;
}

template <class TTarget>
void TIdIOHandler::ReceiveToStream(TTarget& AStream, int64_t AByteCount, TIdReadEnd AEnd) {
  const bool untilClose = AEnd == TIdReadEnd::AtClose;
  if (AEnd == TIdReadEnd::AtPrefixedCount) AByteCount = ReadInt32(TIdByteOrder::Network);
  if (untilClose) AByteCount = -1;
  TTarget& target = AStream;
  if (AByteCount >= 0) {
    // Grow ahead by a bounded amount only: the count is the peer's claim, not yet bytes.
    target.SetSize(target.Position() + std::min(AByteCount, IdMaxStreamPresize));
  }
  int64_t remaining = untilClose ? std::numeric_limits<int64_t>::max() : AByteCount;
  StartWork(wkRead, untilClose ? 0 : AByteCount);

  // Moves buffered bytes straight into the stream: one block copy per receipt.
  auto drain = [&] {
    if (FIncoming && remaining > 0) {
      const int64_t k = std::min<int64_t>(remaining, FIncoming->ByteCount());
      if (k > 0) {
        FIncoming->TakeToStream(AStream, k);
        remaining -= k;
      }
    }
  };
  auto finish = [&] {
    FinishWork(wkRead);
    const int64_t pos = target.Position();
    if (target.Size() > pos) target.SetSize(pos);
  };

  try {
    drain();
    while (remaining > 0 && IsConnected()) {
      if (InputIsEmpty()) {
        try {
          FillInputBuffer(TIdOnDisconnect::Quiet, TimeoutFromSetting, TIdOnTimeout::Raise);
          DetectDisconnect(TIdOnDisconnect::Quiet, TIdBufferedInput::Ignored);
        } catch (...) {
          drain();
          throw;
        }
        // The close is the end a read up to it waits for; a counted read it cuts short.
        if (FPeerClosed || !TransportIsOpen()) {
          drain();
          if (untilClose) break;
          EIdConnClosedGracefully::ThrowNew(RSIdException::ConnectionClosedGracefully);
        }
      }
      drain();
    }
    // A counted read that ends short has lost the rest of the body: say so rather than
    // hand back a silently truncated stream.
    if (!untilClose && remaining > 0) EIdConnClosedGracefully::ThrowNew(RSIdException::ConnectionClosedGracefully);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TIdIOHandler::ReadToStream(TIdStreamRandomAccess& AStream, int64_t AByteCount, TIdReadEnd AEnd) {
  ReceiveToStream(AStream, AByteCount, AEnd);
}

void TIdIOHandler::ReadToStream(TStream& AStream, int64_t AByteCount, TIdReadEnd AEnd) {
  ReceiveToStream(AStream, AByteCount, AEnd);
}

// ADest must be a TStringList or a TStream. ALineCount is raised after each stored line, so it is
// right even when a read raises midway.
void TIdIOHandler::CollectLines(TObject* ADest, int32_t& ALineCount, const std::string& AEndLine,
                                TIdDotStuffing ADots) {
  auto* list = dynamic_cast<TStringList*>(ADest);
  auto* stream = dynamic_cast<TStream*>(ADest);
  if (!list && !stream) EIdObjectTypeNotSupported::ThrowNew(RSIdException::ObjectTypeNotSupported);
  ALineCount = 0;
  std::unique_ptr<TIdStreamVCL> adapter;
  if (stream) adapter = std::make_unique<TIdStreamVCL>(*stream);
  StartWork(wkRead, 0);
  try {
    for (;;) {
      std::string line = ReadLine();
      // The end line is compared before dots are undone. With the end line ".", a stuffed ".."
      // does not match and is stored as "."; undoing first would end the collection there.
      if (line == AEndLine) break;
      if (ADots == TIdDotStuffing::Undone && line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
      if (list) {
        list->Add(std::move(line));
      } else {
        adapter->WriteTextLine(line);
      }
      ++ALineCount;
    }
  } catch (...) {
    FinishWork(wkRead);
    throw;
  }
  FinishWork(wkRead);
}

std::string TIdIOHandler::ReadUntilClosed() {
  std::string out;
  StartWork(wkRead, 0);
  try {
    // IsConnected stays true while bytes are buffered, so the tail received before a close is
    // still taken.
    while (IsConnected()) {
      PollForData(kReadUntilClosedPollMs);
      out += TakeBufferedText();
    }
  } catch (...) {
    FinishWork(wkRead);
    throw;
  }
  FinishWork(wkRead);
  return out;
}

// Searches all the text gathered so far, so a match split across receipts is found. The result may
// run on past AText, as whatever was buffered is taken with it.
std::string TIdIOHandler::ReadUntilText(const std::string& AText) {
  std::string out;
  for (;;) {
    // Wait for data (with the read timeout) rather than spin on a zero poll.
    PollForData(TimeoutFromSetting);
    out += TakeBufferedText();
    if (out.find(AText) != std::string::npos) return out;
    DetectDisconnect(TIdOnDisconnect::Raise, TIdBufferedInput::Counts);
  }
}

// Reads byte by byte up to an LF; CR and Esc are skipped, so CR LF ends the line as well. A
// negative AMaxLength takes MaxLineLength, and 0 means no limit.
std::string TIdIOHandler::ReadTypedLine(const std::string& AMask, TIdEcho AEcho, int32_t AMaxLength,
                                        int32_t ATabWidth) {
  const int64_t maxLen = AMaxLength < 0 ? MaxLineLength : AMaxLength;
  std::string line;
  auto echo = [&](const std::string& s) {
    if (AEcho == TIdEcho::On) WriteText(s);
  };
  for (;;) {
    TBytes one;
    ReadByteRun(one, 1, TIdTakeMode::Overwrite);
    const uint8_t b = one[0];
    if (b == kLF) break;
    if (b == kCR || b == kEsc) continue;
    if (b == kBS) {
      if (!line.empty()) {
        line.pop_back();
        // Steps back, blanks the character, and steps back again.
        echo(std::string("\x08 \x08"));
      }
      continue;
    }
    std::string add;
    if (b == kTab && ATabWidth >= 1) {
      // Fills up to the next tab stop: with a width of 8, a line of 3 gets 5 spaces and a line of
      // 8 gets 8. A tab that does not fit the maximum is dropped whole.
      add.assign(static_cast<std::size_t>(ATabWidth - static_cast<int32_t>(line.size() % ATabWidth)), ' ');
    } else {
      add.assign(1, static_cast<char>(b));
    }
    // Bytes that would take the line past its maximum are dropped (and not echoed).
    if (maxLen != 0 && static_cast<int64_t>(line.size() + add.size()) > maxLen) continue;
    line += add;
    echo(AMask.empty() ? add : AMask);
  }
  echo("\r\n");
  return line;
}

// ---- writing ------------------------------------------------------------------------------

void TIdIOHandler::WriteText(const std::string& AText) {
  if (AText.empty()) return;
  WriteByteArray(BytesFromText(AText, beEightBit));
}

void TIdIOHandler::WriteLine(const std::string& AText) { WriteText(AText + "\r\n"); }

void TIdIOHandler::WriteByteArray(const TBytes& ABytes) {
  if (ABytes.empty()) return;
  if (FBatch) {
    FBatch->Append(ABytes);
    // With a threshold of 1000 and 900 bytes held, adding 300 sends 1000 and keeps 200. A
    // threshold of 0 or less holds everything until a flush or the end of the batch.
    if (FBatchThreshold > 0 && FBatch->ByteCount() >= FBatchThreshold) FlushWriteBatch(FBatchThreshold);
  } else {
    TransmitBytes(ABytes);
  }
}

// Input still waiting to be read does not keep a closed connection writable. The intercept filters
// a copy, so the caller's array is unchanged, and batched bytes are filtered only here, as one
// block per flush.
void TIdIOHandler::TransmitBytes(const TBytes& ABytes) {
  DetectDisconnect(TIdOnDisconnect::Raise, TIdBufferedInput::Ignored);
  if (FIntercept) {
    TBytes filtered = ABytes;
    FIntercept->FilterOutgoing(filtered);
    SendTransportBytes(filtered);
  } else {
    SendTransportBytes(ABytes);
  }
}

void TIdIOHandler::WriteInt32(int32_t AValue, TIdByteOrder AOrder) {
  if (AOrder == TIdByteOrder::Network)
    AValue = static_cast<int32_t>(SharedStack()->ToNetworkOrder32(static_cast<uint32_t>(AValue)));
  WriteByteArray(BytesFromInt32(AValue));
}

// A negative ASize sends from the current position to the end, 0 rewinds and sends the whole
// stream, and a positive one sends that many bytes. The count prefix goes out before StartWork.
void TIdIOHandler::WriteFromStream(TIdStreamRandomAccess& AStream, int64_t ASize, TIdCountPrefix ACount) {
  TIdStreamRandomAccess& source = AStream;
  if (ASize < 0) {
    ASize = source.Size() - source.Position();
  } else if (ASize == 0) {
    source.SetPosition(0);
    ASize = source.Size();
  }
  if (ACount == TIdCountPrefix::Sent) WriteInt32(static_cast<int32_t>(ASize), TIdByteOrder::Network);
  StartWork(wkWrite, ASize);
  try {
    const int32_t chunk = std::max<int32_t>(1, SendBufferSize);
    while (ASize > 0) {
      TBytes block(static_cast<std::size_t>(chunk));
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(ASize, chunk));
      const int32_t k = AStream.ReadInto(block, want, TIdShortRead::Answers, 0);
      // The source ended before ASize bytes were read; raising keeps a short body from passing as
      // complete.
      if (k <= 0) EIdNoDataToRead::ThrowNew(RSIdException::NoDataToRead);
      block.resize(static_cast<std::size_t>(k));
      WriteByteArray(block);
      ASize -= k;
    }
  } catch (...) {
    FinishWork(wkWrite);
    throw;
  }
  FinishWork(wkWrite);
}

void TIdIOHandler::WriteLines(const TStringList& ALines, TIdCountPrefix ACount) {
  // Inside a caller's batch the lines simply join it and it stays open; starting another would
  // raise.
  const bool ownBatch = !FBatch;
  if (ownBatch) StartWriteBatch(-1);
  try {
    if (ACount == TIdCountPrefix::Sent) WriteInt32(ALines.Count(), TIdByteOrder::Network);
    for (int i = 0; i < ALines.Count(); ++i) WriteLine(ALines[i]);
  } catch (...) {
    if (ownBatch) EndWriteBatch();
    throw;
  }
  if (ownBatch) EndWriteBatch();
}

int64_t TIdIOHandler::SendFile(const std::string& AFileName) {
  std::error_code ec;
  // With the error code overload, a path that cannot be examined answers false instead of
  // throwing, so it is reported as not found, as is a directory.
  if (!std::filesystem::is_regular_file(AFileName, ec)) {
    EIdFileNotFound::ThrowNew("File \"" + AFileName + "\" not found");
  }
  TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
  TIdStreamVCL adapter(file);
  const int64_t size = file.Size();
  WriteFromStream(adapter, 0, TIdCountPrefix::None);
  return size;
}

// ---- write batching ------------------------------------------------------------------------

void TIdIOHandler::StartWriteBatch(int32_t AThreshold) {
  if (FBatch) EIdException::ThrowNew(RSIdException::WriteBatchOpen);
  FBatch = std::make_unique<TIdBuffer>();
  FBatchThreshold = AThreshold;
}

// A negative count flushes everything. The bytes leave the batch before they are sent, so a failed
// send does not leave them there to go out a second time.
void TIdIOHandler::FlushWriteBatch(int32_t AByteCount) {
  if (!FBatch || FBatch->ByteCount() == 0) return;
  TBytes out;
  const int64_t n = AByteCount < 0 ? -1 : std::min<int64_t>(AByteCount, FBatch->ByteCount());
  FBatch->TakeBytes(out, n, TIdTakeMode::Append);
  TransmitBytes(out);
}

void TIdIOHandler::ClearWriteBatch() {
  if (FBatch) FBatch->DiscardAll();
}

void TIdIOHandler::EndWriteBatch() {
  if (!FBatch) return;
  try {
    FlushWriteBatch(-1);
  } catch (...) {
    // The batch is dropped even when the flush fails; otherwise writes would go on gathering in it
    // and the next StartWriteBatch would raise.
    FBatch.reset();
    throw;
  }
  FBatch.reset();
}

// Clearing first leaves EndWriteBatch nothing to send, so it only closes the batch.
void TIdIOHandler::CancelWriteBatch() {
  ClearWriteBatch();
  EndWriteBatch();
}

}  // namespace brondle
