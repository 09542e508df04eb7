#include "http/IdHTTPProtocol.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdContentDecoder.h"
#include "http/IdHTTPBodyReader.h"
#include "http/IdZLibCompressorBase.h"
#include "message/IdProtocolText.h"
#include "message/IdHeaderList.h"
#include "net/IdBuffer.h"
#include "net/IdIOHandler.h"
#include "platform/AsciiText.h"
#include "platform/ScopedValue.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace brondle {

namespace {

constexpr const char* kLineBreakInRequestLine = "Request line contains a line break or NUL.";
constexpr const char* kBlankInRequestTarget = "Request target contains a blank or a control character.";
constexpr const char* kLineBreakInHeader = "Request header contains a line break or NUL.";
constexpr const char* kHeaderNameNotToken = "Request header name is not a token.";

bool HoldsLineBreakOrNul(std::string_view AText) {
  return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void CheckRequestLine(const std::string& ALine) {
  EIdMalformedRequest::ThrowWhen(HoldsLineBreakOrNul(ALine), kLineBreakInRequestLine);
  // "VERB target HTTP/x.y": the target is what lies between the first and the last blank.
  const size_t first = ALine.find(' ');
  const size_t last = ALine.rfind(' ');
  if (first == std::string::npos || first == last) return;
  for (size_t i = first + 1; i < last; ++i) {
    const auto c = static_cast<unsigned char>(ALine[i]);
    EIdMalformedRequest::ThrowWhen(c <= ' ' || c == 0x7F, kBlankInRequestTarget);
  }
}

void CheckHeaderLine(std::string_view ALine) {
  EIdMalformedRequest::ThrowWhen(HoldsLineBreakOrNul(ALine), kLineBreakInHeader);
  const size_t colon = ALine.find(':');
  EIdMalformedRequest::ThrowWhen(colon == 0 || colon == std::string_view::npos, kHeaderNameNotToken);
  for (size_t i = 0; i < colon; ++i) EIdMalformedRequest::ThrowUnless(IsHttpTokenChar(ALine[i]), kHeaderNameNotToken);
}

// Keeps the first AMax bytes written to it; position and size go on counting beyond them,
// so a body reader sees every byte accepted while the memory held stays bounded.
class TCappedStream : public TStream {
 public:
  explicit TCappedStream(int64_t AMax) : FMax(AMax) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t kept = static_cast<int64_t>(FData.size());
    if (ACount <= 0 || FPosition >= kept) return 0;
    const int64_t n = std::min(ACount, kept - FPosition);
    std::copy_n(FData.data() + FPosition, n, static_cast<char*>(ABuffer));
    FPosition += n;
    return n;
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    if (FPosition < FMax) {
      const int64_t n = std::min(ACount, FMax - FPosition);
      if (static_cast<int64_t>(FData.size()) < FPosition + n) FData.resize(static_cast<size_t>(FPosition + n));
      std::copy_n(static_cast<const char*>(ABuffer), n, FData.data() + FPosition);
    }
    FPosition += ACount;
    FSize = std::max(FSize, FPosition);
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : FSize;
    if (base + AOffset < 0) EIdException::ThrowNew("Invalid stream position");
    return FPosition = base + AOffset;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t ANewSize) override {
    FSize = std::max<int64_t>(0, ANewSize);
    if (static_cast<int64_t>(FData.size()) > FSize) FData.resize(static_cast<size_t>(FSize));
    FPosition = std::min(FPosition, FSize);
  }
  std::string ReleaseData() { return std::move(FData); }

 private:
  int64_t FMax;
  std::string FData;
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

constexpr const char* kHeadTooLarge = "Response head too large.";
constexpr const char* kTooManyHeaderLines = "Too many response header lines.";
constexpr const char* kHeadCutShort = "Connection closed inside the response head.";
constexpr const char* kHeadLineTooLong = "Response head line too long.";
constexpr const char* kInvalidStatusLine = "Invalid status line: ";
constexpr const char* kUnsupportedVersion = "Unsupported HTTP version in status line: ";
constexpr const char* kBlankBeforeColon = "Invalid response header: white space between field name and colon.";
constexpr const char* kBareCROrNulInHeader = "Invalid response header: a CR or NUL inside the line: ";

// Which line of a head is read: the status line, or one after it.
enum class THeadLine { Status, Field };

// One line of a response head. A peer that closes inside the head or falls silent leaves no
// head at all: the bytes it sent stay unread and the answer fails. Only a close before the
// first byte of an answer keeps its own failure, so that a caller can tell a connection the
// server dropped while it was idle from an answer cut short.
std::string ReadHeadLine(TIdIOHandler& AIO, THeadLine AWhich, const TIdHTTPLimits& ALimits) {
  TIdLineRead read = AIO.ReadLineWithEnd("\n", TimeoutFromSetting, ALimits.MaxLineLength);
  switch (read.End) {
    case TIdLineEnd::Whole: break;
    case TIdLineEnd::Closed: {
      const TIdBuffer* buffered = AIO.InputBuffer();
      EIdConnClosedGracefully::ThrowWhen(AWhich == THeadLine::Status && (!buffered || buffered->ByteCount() == 0),
                                         RSIdException::ConnectionClosedGracefully);
      EIdMalformedResponse::ThrowNew(kHeadCutShort);
    }
    case TIdLineEnd::TimedOut: EIdReadTimeout::ThrowNew(RSIdException::ReadTimeout);
    // A line split at the handler's limit would pass its tail off as a header line of its own.
    case TIdLineEnd::Split: EIdMalformedResponse::ThrowNew(kHeadLineTooLong);
  }
  return std::move(read.Line);
}

// RFC 9112, 5.1: a server that puts white space between a field name and its colon may
// mean something else by the line than we would (a smuggled "Transfer-Encoding :").
void CheckReceivedFieldName(const std::string& ALine) {
  if (InTrimSet(ALine.front(), TIdTrimSet::SpaceAndTab)) return;  // a continuation line
  const size_t colon = ALine.find(':');
  EIdMalformedResponse::ThrowWhen(
      colon != std::string::npos && colon > 0 && InTrimSet(ALine[colon - 1], TIdTrimSet::SpaceAndTab),
      kBlankBeforeColon);
}

}  // namespace

std::string ComposeRequestHead(const std::string& ARequestLine, const TStringList& AHeaderLines) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(AHeaderLines.Count()));
  for (int i = 0; i < AHeaderLines.Count(); ++i) {
    const std::string& line = AHeaderLines[i];
    if (line.empty()) continue;
    if (InTrimSet(line.front(), TIdTrimSet::SpaceAndTab) && !lines.empty()) {
      // A continuation line of a header a caller folded: its text joins the header's value.
      std::string& header = lines.back();
      header.resize(TrimRightView(header, TIdTrimSet::SpaceAndTab).size());
      header.append(" ").append(TrimView(line, TIdTrimSet::SpaceAndTab));
      continue;
    }
    lines.push_back(line);
  }

  std::string head;
  if (!ARequestLine.empty()) {
    CheckRequestLine(ARequestLine);
    head.append(ARequestLine).append(EOL);
  }
  for (const std::string& line : lines) {
    CheckHeaderLine(line);
    head.append(line).append(EOL);
  }
  head.append(EOL);
  return head;
}

TIdHTTPProtocol::TIdHTTPProtocol()
    : FRequest(std::make_unique<TIdHTTPRequest>()), FResponse(std::make_unique<TIdHTTPResponse>()) {
  FResponse->FRequest = FRequest.get();
}

TIdHTTPProtocol::~TIdHTTPProtocol() = default;

void TIdHTTPProtocol::WriteRequestHead(TIdIOHandler& AIO, TIdHTTPProtocolVersion AVersion,
                                       const TIdHeaderEdits& AEdits) {
  TIdHTTPRequest& request = *FRequest;
  {
    // One line per value while the request record fills the list, whatever the list's own
    // setting: a folded request header is refused by current servers, and folding would cut
    // a value at a line break inside it, out of the gate's sight.
    TScopedValue<bool> oneLineEach(request.HeaderLines.FoldOnWrite, false);
    request.BuildHeaders();
    for (const auto& [name, value] : AEdits) request.HeaderLines.SetValue(name, value);
  }

  std::string requestLine;
  if (request.RequestMethod != mkReserved) {
    requestLine = std::string(HTTPMethodVerb(request.RequestMethod)) + request.RequestTarget + " HTTP/" +
                  HTTPVersionText(AVersion);
  }
  // Checked whole before the first byte goes out: a refused head sends nothing.
  const std::string head = ComposeRequestHead(requestLine, request.HeaderLines);

  FPhase = TIdExchangePhase::HeadSent;
  AIO.StartWriteBatch(-1);
  bool ended = false;
  try {
    AIO.WriteText(head);
    ended = true;  // the batch is released by EndWriteBatch, also when sending fails
    AIO.EndWriteBatch();
  } catch (...) {
    if (!ended) AIO.CancelWriteBatch();
    throw;
  }
}

void TIdHTTPProtocol::WriteRequestBody(TIdIOHandler& AIO) {
  TIdHTTPRequest& request = *FRequest;
  assert(FPhase == TIdExchangePhase::HeadSent && "a request body goes right after its head");
  if ((request.RequestMethod == mkPost || request.RequestMethod == mkPut) && request.BodySource) {
    TIdStreamVCL adapter(*request.BodySource);
    AIO.WriteFromStream(adapter, 0);
  }
}

void TIdHTTPProtocol::ReadResponseHead(TIdIOHandler& AIO, const TIdHTTPLimits& ALimits) {
  FResponse->StatusLine = ReadHeadLine(AIO, THeadLine::Status, ALimits);
  ReadResponseHeaders(AIO, ALimits);
}

void TIdHTTPProtocol::ReadResponseHeaders(TIdIOHandler& AIO, const TIdHTTPLimits& ALimits) {
  TIdHTTPResponse& response = *FResponse;
  // From the first line on, the answer before this one is over, read or not.
  FPhase = TIdExchangePhase::HeadRead;
  response.HeaderLines.Clear();
  response.ReasonPhrase.clear();
  // A CR inside the status line breaks its grammar like any other control byte.
  const std::optional<TIdStatusLineParts> parts = ParseStatusLine(response.StatusLine);
  EIdMalformedResponse::ThrowUnless(parts.has_value(), kInvalidStatusLine + QuotedLine(response.StatusLine));
  // Another major version is another protocol: its head and framing cannot be read by the
  // rules of this one. A higher minor version is read as 1.1 (RFC 9110, 6.2).
  EIdMalformedResponse::ThrowWhen(parts->Major != 1, kUnsupportedVersion + QuotedLine(response.StatusLine));
  response.ServerVersion = parts->Minor == 0 ? pv1_0 : pv1_1;
  response.ReasonPhrase = parts->Reason;

  int64_t headBytes = static_cast<int64_t>(response.StatusLine.size()) + 2;
  bool fieldSeen = false;
  int32_t lineCount = 0;
  for (std::string line = ReadHeadLine(AIO, THeadLine::Field, ALimits); !line.empty();
       line = ReadHeadLine(AIO, THeadLine::Field, ALimits)) {
    headBytes += static_cast<int64_t>(line.size()) + 2;
    EIdMalformedResponse::ThrowWhen(headBytes > ALimits.MaxHeadBytes, kHeadTooLarge);
    EIdMalformedResponse::ThrowWhen(++lineCount > ALimits.MaxHeaderLines, kTooManyHeaderLines);
    RefuseBareCROrNul(line, kBareCROrNulInHeader);
    // Lines that begin with a blank before the first header field continue nothing: they
    // are dropped unread (RFC 9112, 2.2), never joined to the status line or kept.
    if (!fieldSeen && InTrimSet(line.front(), TIdTrimSet::SpaceAndTab)) continue;
    CheckReceivedFieldName(line);
    response.HeaderLines.Add(std::move(line));
    fieldSeen = true;
  }
  response.ParseHeaders();
}

void TIdHTTPProtocol::ReadBody(const TIdBodyReadContext& AContext) {
  if (FResponse->BodyStream) ReadBody(*FResponse->BodyStream, AContext);
}

void TIdHTTPProtocol::ReadBody(TStream& AStream, const TIdBodyReadContext& AContext) {
  TIdHTTPResponse& response = *FResponse;
  assert(FPhase != TIdExchangePhase::HeadSent && "a body is read after the head of its answer");
  if (!response.CarriesBody()) return;
  TIdHTTPBodyReader reader(AContext.IO, AContext.Work, AContext.Limits);
  // The encoding is the one of this response (inside a tunnel it differs from the component's).
  const std::optional<TIdContentCoding> coding =
      AContext.Compressor ? DecodedContentCoding(response.ContentEncoding) : std::nullopt;
  if (!coding) {
    reader.ReadFramed(response, AStream);
    FPhase = TIdExchangePhase::BodyRead;
    return;
  }
  // The decoder stands between the body reader and the stream, so the caller's stream is only
  // written forward from where it stood; the caller's bytes before the body stay untouched.
  const std::unique_ptr<TIdContentDecoder> decoder = AContext.Compressor->NewContentDecoder(*coding, AStream);
  reader.ReadFramed(response, *decoder);
  FPhase = TIdExchangePhase::BodyRead;
  decoder->Finish();
}

void TIdHTTPProtocol::DiscardBody(const TIdBodyReadContext& AContext) {
  // A body nobody reads is neither kept nor decoded: it costs no memory that grows with it.
  assert(FPhase != TIdExchangePhase::HeadSent && "a body is read after the head of its answer");
  TNullStream sink;
  TIdHTTPBodyReader(AContext.IO, AContext.Work, AContext.Limits).ReadFramed(*FResponse, sink);
  FPhase = TIdExchangePhase::BodyRead;
}

std::string TIdHTTPProtocol::ReadErrorBody(const TIdBodyReadContext& AContext) {
  // The body is read whole, so the connection stays in step; the exception keeps its start.
  TCappedStream errorBody(AContext.Limits.MaxErrorBodyBytes);
  ReadBody(errorBody, AContext);
  return errorBody.ReleaseData();
}

bool TIdHTTPProtocol::AnswerReadToEnd() {
  switch (FPhase) {
    case TIdExchangePhase::BodyRead:
    case TIdExchangePhase::Kept: return true;
    case TIdExchangePhase::HeadRead: return !FResponse->CarriesBody();
    case TIdExchangePhase::Idle:
    case TIdExchangePhase::HeadSent: break;
  }
  return false;
}

void TIdHTTPProtocol::EndExchange(bool AKeepConnection) {
  assert((!AKeepConnection || FPhase == TIdExchangePhase::HeadRead || FPhase == TIdExchangePhase::BodyRead) &&
         "a connection is kept for an answer that was read");
  FPhase = AKeepConnection ? TIdExchangePhase::Kept : TIdExchangePhase::Idle;
}

}  // namespace brondle
