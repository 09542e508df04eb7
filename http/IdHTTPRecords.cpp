#include "http/IdHTTPRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "message/IdHeaderList.h"
#include "platform/AsciiText.h"
#include "platform/StringList.h"

namespace brondle {

namespace {

bool TrimmedEqualsNoCase(const std::string& AValue, const char* AWanted) {
  return SameTextAscii(TrimView(AValue, TIdTrimSet::SpaceAndTab), AWanted);
}

// The most of a refused line a message quotes.
constexpr size_t kMaxQuotedLineBytes = 120;

}  // namespace

// Spelled out so that a hostile line neither drives the terminal that shows the message nor
// makes it huge.
std::string QuotedLine(std::string_view ALine) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char ch : ALine.substr(0, kMaxQuotedLineBytes)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || ch == '\\' || ch == '"') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  out += '"';
  if (ALine.size() > kMaxQuotedLineBytes) out += "...";
  return out;
}

// Lines end at LF, so a CR left inside one is a lone CR. RFC 9110, 5.5 lets a recipient
// replace it (and a NUL) with a blank and go on; we refuse the answer instead, as we refuse a
// status line that breaks its grammar: a front end and a back end that read such a line
// differently (one sees a line end where the other sees a blank) no longer agree on where
// the head ends, and that disagreement is how a response gets smuggled.
void RefuseBareCROrNul(std::string_view ALine, const char* AWhat) {
  EIdMalformedResponse::ThrowWhen(ALine.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos,
                                  AWhat + QuotedLine(ALine));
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

std::optional<TIdStatusLineParts> ParseStatusLine(std::string_view ALine) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // "HTTP/x.y nnn" is twelve bytes; the name is case-sensitive (RFC 9112, 2.3).
  if (ALine.size() < 12 || ALine.substr(0, 5) != "HTTP/" || !digit(ALine[5]) || ALine[6] != '.' || !digit(ALine[7]) ||
      ALine[8] != ' ' || !digit(ALine[9]) || !digit(ALine[10]) || !digit(ALine[11])) {
    return std::nullopt;
  }
  std::string_view reason;
  if (ALine.size() > 12) {
    if (ALine[12] != ' ') return std::nullopt;
    reason = ALine.substr(13);
    for (const char ch : reason) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && ch != '\t') || c == 0x7F) return std::nullopt;
    }
  }
  TIdStatusLineParts parts;
  parts.Major = ALine[5] - '0';
  parts.Minor = ALine[7] - '0';
  parts.Code = (ALine[9] - '0') * 100 + (ALine[10] - '0') * 10 + (ALine[11] - '0');
  parts.Reason = reason;
  return parts;
}

int32_t TIdHTTPResponse::StatusCode() const {
  const std::optional<TIdStatusLineParts> parts = ParseStatusLine(StatusLine);
  return parts ? parts->Code : -1;
}

bool TIdHTTPResponse::CarriesBody() const {
  const int32_t code = StatusCode();
  if ((code >= 100 && code < 200) || code == 204 || code == 304) return false;
  return !(FRequest && FRequest->RequestMethod == mkHead);
}

bool TIdHTTPResponse::ConnectionPersists(TIdHTTPProtocolVersion ASentVersion) const {
  const std::optional<TIdStatusLineParts> parts = ParseStatusLine(StatusLine);
  if (parts && parts->Code == 101) return false;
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
  if (!parts || parts->Major != 1) return false;
  // A later minor version is read as 1.1 (RFC 9110, 6.2).
  if (parts->Minor >= 1 && ASentVersion == pv1_1) return true;
  return mentions("keep-alive");
}

}  // namespace brondle
