#include "http/IdHTTPProtocol.h"

#include <string_view>
#include <utility>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPBodyReader.h"
#include "http/IdZLibCompressorBase.h"
#include "message/IdHeaderList.h"
#include "net/IdIOHandler.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"
#include "platform/ScopedValue.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace brondle {

namespace {

bool TrimmedEqualsNoCase(const std::string& AValue, const char* AWanted) {
  return SameTextAscii(TrimView(AValue, TIdTrimSet::SpaceAndTab), AWanted);
}

// "1.0" of a status line that begins "HTTP/1.0 "; empty when it begins otherwise.
std::string_view StatusVersionText(std::string_view AStatusLine) {
  constexpr std::string_view kPrefix = "HTTP/";
  if (AStatusLine.size() < 9 || AStatusLine.substr(0, 5) != kPrefix || AStatusLine[8] != ' ') return {};
  return AStatusLine.substr(5, 3);
}

constexpr const char* kLineBreakInRequestLine = "Request line contains a line break or NUL.";
constexpr const char* kBlankInRequestTarget = "Request target contains a blank or a control character.";
constexpr const char* kLineBreakInHeader = "Request header contains a line break or NUL.";
constexpr const char* kHeaderNameNotToken = "Request header name is not a token.";

bool HoldsLineBreakOrNul(std::string_view AText) {
  return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// tchar of RFC 9110, 5.6.2.
bool IsTokenChar(char AChar) {
  const auto c = static_cast<unsigned char>(AChar);
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(AChar) != std::string_view::npos;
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
  for (size_t i = 0; i < colon; ++i) EIdMalformedRequest::ThrowUnless(IsTokenChar(ALine[i]), kHeaderNameNotToken);
}

constexpr const char* kHeadTooLarge = "Response head too large.";
constexpr const char* kBlankBeforeColon = "Invalid response header: white space between field name and colon.";

// Lines end at LF, so a CR inside a line is a lone one. Made a blank it can never be taken
// for a line end further on (RFC 9112, 2.2).
void ReplaceLoneCRs(std::string& ALine) {
  for (char& c : ALine) {
    if (c == '\r') c = ' ';
  }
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

const char* HTTPMethodVerb(TIdHTTPMethod AMethod) {
  switch (AMethod) {
    case mkHead: return "HEAD ";
    case mkGet: return "GET ";
    case mkPost: return "POST ";
    case mkOptions: return "OPTIONS ";
    case mkTrace: return "TRACE ";
    case mkPut: return "PUT ";
    case mkReserved: return "";
    case mkConnect: return "CONNECT ";
  }
  return "";
}

const char* HTTPVersionText(TIdHTTPProtocolVersion AVersion) { return AVersion == pv1_0 ? "1.0" : "1.1"; }

// ---------------------------------------------------------------------------------------------
// Records

TIdHTTPRequest::TIdHTTPRequest(TIdCustomHTTP* AHTTP) : FHTTP(AHTTP) { Route = rtDirect; }

TIdHTTPResponse::TIdHTTPResponse(TIdCustomHTTP* AHTTP) : FHTTP(AHTTP) {}

int32_t TIdHTTPResponse::StatusCode() {
  const auto blank = StatusLine.find(' ');
  std::string_view number;
  if (blank != std::string::npos) number = TrimView(std::string_view(StatusLine).substr(blank + 1), TIdTrimSet::Space);
  number = number.substr(0, number.find(' '));
  // Either sign, magnitude up to INT32_MAX; anything else is no status (-1).
  const std::optional<int64_t> code = ParseDecimal(number, TIdSignRule::Signed, -INT32_MAX, INT32_MAX);
  FStatusCode = code ? static_cast<int32_t>(*code) : -1;
  return FStatusCode;
}

bool TIdHTTPResponse::CarriesBody() {
  const int32_t code = FStatusCode;
  if ((code >= 100 && code < 200) || code == 204 || code == 304) return false;
  return !(FRequest && FRequest->RequestMethod == mkHead);
}

bool TIdHTTPResponse::ConnectionPersists(TIdHTTPProtocolVersion ASentVersion) const {
  if (FStatusCode == 101) return false;
  // Connection options are a comma-separated list (RFC 9110, 7.6.1), on any number of lines;
  // the parsed fields count too, so a record filled in by hand is read the same way.
  TStringList options;
  HeaderLines.CollectValues("Connection", &options);
  HeaderLines.CollectValues("Proxy-Connection", &options);
  options.Add(Connection);
  options.Add(ProxyConnection);
  auto mentions = [&options](const char* AOption) {
    for (int i = 0; i < options.Count(); ++i) {
      std::string rest = options[i];
      while (!rest.empty()) {
        if (TrimmedEqualsNoCase(TakeToken(rest, ","), AOption)) return true;
      }
    }
    return false;
  };
  if (mentions("close")) return false;
  const std::string_view version = StatusVersionText(StatusLine);
  if (version == "1.1" && ASentVersion == pv1_1) return true;
  return (version == "1.0" || version == "1.1") && mentions("keep-alive");
}

// ---------------------------------------------------------------------------------------------
// Worker

TIdHTTPProtocol::TIdHTTPProtocol(TIdCustomHTTP* AHTTP)
    : FRequest(std::make_unique<TIdHTTPRequest>(AHTTP)), FResponse(std::make_unique<TIdHTTPResponse>(AHTTP)) {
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
  if ((request.RequestMethod == mkPost || request.RequestMethod == mkPut) && request.BodySource) {
    TIdStreamVCL adapter(*request.BodySource);
    AIO.WriteFromStream(adapter, 0);
  }
}

bool TIdHTTPProtocol::ReadResponseHead(TIdIOHandler& AIO) {
  FResponse->StatusLine = AIO.ReadLine();
  return ReadResponseHeaders(AIO);
}

bool TIdHTTPProtocol::ReadResponseHeaders(TIdIOHandler& AIO) {
  TIdHTTPResponse& response = *FResponse;
  FBodyRead = false;
  response.HeaderLines.Clear();
  if (const std::string_view version = StatusVersionText(response.StatusLine); version == "1.0") {
    response.ServerVersion = pv1_0;
  } else if (version == "1.1") {
    response.ServerVersion = pv1_1;
  }
  ReplaceLoneCRs(response.StatusLine);
  int64_t headBytes = static_cast<int64_t>(response.StatusLine.size()) + 2;
  bool whole = true;
  try {
    for (std::string line = AIO.ReadLine(); !line.empty(); line = AIO.ReadLine()) {
      headBytes += static_cast<int64_t>(line.size()) + 2;
      EIdMalformedResponse::ThrowWhen(headBytes > IdMaxResponseHeadBytes, kHeadTooLarge);
      ReplaceLoneCRs(line);
      CheckReceivedFieldName(line);
      response.HeaderLines.Add(std::move(line));
    }
  } catch (const EIdConnClosedGracefully&) {
    whole = false;
  }
  response.ParseHeaders();
  return whole;
}

void TIdHTTPProtocol::ReadBody(const TIdBodyReadContext& AContext) {
  if (FResponse->BodyStream) ReadBody(*FResponse->BodyStream, AContext);
}

void TIdHTTPProtocol::ReadBody(TStream& AStream, const TIdBodyReadContext& AContext) {
  TIdHTTPResponse& response = *FResponse;
  if (!response.CarriesBody()) return;
  const int64_t bodyStart = AStream.Position();
  TIdHTTPBodyReader(AContext.IO, AContext.Work).ReadFramed(response, AStream);
  FBodyRead = true;

  // The body is decoded where it starts: the caller's bytes before it are not ours, and the
  // encoding is the one of this response (inside a tunnel it differs from the component's).
  if (TIdZLibCompressorBase* compressor = AContext.Compressor) {
    const std::string& encoding = response.ContentEncoding;
    if (encoding == "deflate") {
      AStream.SetPosition(bodyStart);
      compressor->DecodeDeflate(AStream, 0);
    } else if (encoding == "gzip") {
      AStream.SetPosition(bodyStart);
      compressor->DecodeGzip(AStream, 0);
    }
  }
}

void TIdHTTPProtocol::DiscardBody(const TIdBodyReadContext& AContext) {
  // A body nobody reads is neither kept nor decoded: it costs no memory that grows with it.
  TNullStream sink;
  TIdHTTPBodyReader(AContext.IO, AContext.Work).ReadFramed(*FResponse, sink);
  FBodyRead = true;
}

bool TIdHTTPProtocol::AnswerReadToEnd() { return FBodyRead || !FResponse->CarriesBody(); }

}  // namespace brondle
