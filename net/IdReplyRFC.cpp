#include "net/IdReplyRFC.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"

namespace brondle {

namespace {

constexpr int32_t kLowestCode = 100;
constexpr int32_t kHighestCode = 999;
// Wire lines: three code digits, a separator, then the text from the fifth character on.
constexpr std::size_t kCodeLength = 3;
constexpr std::size_t kTextStart = 4;

std::string TrimBlanks(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

}  // namespace

bool TIdReplyRFC::IsValidCode(const std::string& ACode) const {
  if (TrimBlanks(ACode).empty()) return true;
  if (!IsIntegerText(ACode)) return false;
  // A code is plain decimal digits; hexadecimal spellings are not reply codes.
  for (char c : TrimBlanks(ACode)) {
    if ((c < '0' || c > '9') && c != '+' && c != '-') return false;
  }
  const int64_t value = std::stoll(TrimBlanks(ACode));
  return value >= kLowestCode && value <= kHighestCode;
}

TStringList& TIdReplyRFC::FormattedLines() {
  TStringList& out = ClearedFormattedBuffer();
  const int32_t code = NumericCode();
  if (code < 1) {
    out.AddStrings(Text());
  } else if (Text().Count() == 0) {
    out.Add(std::to_string(code));
  } else {
    const std::string prefix = std::to_string(code);
    for (int i = 0; i < Text().Count(); ++i) {
      out.Add(prefix + (i + 1 < Text().Count() ? "-" : " ") + Text()[i]);
    }
  }
  return out;
}

void TIdReplyRFC::ParseLines(const TStringList& ALines) {
  ClearReply();
  if (ALines.Count() == 0) return;
  SetCode(TrimBlanks(ALines[0].substr(0, kCodeLength)));
  for (int i = 0; i < ALines.Count(); ++i) {
    const std::string& line = ALines[i];
    Text().Add(line.size() > kTextStart ? line.substr(kTextStart) : std::string());
  }
}

bool TIdReplyRFC::IsFinalLine(const std::string& ALine) const {
  return ALine.size() < kTextStart || ALine[kCodeLength] == ' ';
}

void TIdReplyRFC::RaiseReplyError() {
  std::string message;
  for (int i = 0; i < Text().Count(); ++i) {
    if (i > 0) message += "\r\n";
    message += Text()[i];
  }
  throw EIdReplyRFCError(NumericCode(), message);
}

bool TIdReplyRFC::HasContent() const { return NumericCode() >= 1 || Text().Count() > 0; }

void TIdReplyRFC::AssignTo(TIdReply& ADest) const {
  auto* dest = dynamic_cast<TIdReplyRFC*>(&ADest);
  if (!dest) {
    TIdReply::AssignTo(ADest);
    return;
  }
  dest->ClearReply();
  dest->StoreCode(std::to_string(NumericCode()));
  dest->Text().Assign(Text());
}

}  // namespace brondle
