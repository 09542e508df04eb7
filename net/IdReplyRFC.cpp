/*
 * Renders a coded reply as wire lines, parses it back, and copies or raises it. ParseLines clears
 * the reply, validates the code, then adds one text entry per line. FormattedLines puts the
 * prefixes back, leaving them out when the numeric code is below 1.
 */
#include "net/IdReplyRFC.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr int32_t kLowestCode = 100;
constexpr int32_t kHighestCode = 999;
// Wire lines: three code digits, a separator, then the text from the fifth character on.
constexpr std::size_t kCodeLength = 3;
constexpr std::size_t kTextStart = 4;

}  // namespace

// Blank text is accepted, so a reply may have no code; otherwise "250" passes and "99" is refused.
bool TIdReplyRFC::IsValidCode(const std::string& ACode) const {
  const std::string_view code = TrimView(ACode, TIdTrimSet::Controls);
  if (code.empty()) return true;
  if (!IsIntegerText(ACode)) return false;
  // A code is plain decimal digits; hexadecimal spellings are not reply codes.
  return ParseDecimal(code, TIdSignRule::Signed, kLowestCode, kHighestCode).has_value();
}

TStringList& TIdReplyRFC::FormattedLines() {
  TStringList& out = ClearedFormattedBuffer();
  const int32_t code = NumericCode();
  if (code < 1) {
    out.AddStrings(Text());
  } else if (Text().Count() == 0) {
    out.Add(std::to_string(code));
  } else {
    // Code 250 with the lines "a" and "b" gives "250-a" and "250 b".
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
  SetCode(Trimmed(std::string_view(ALines[0]).substr(0, kCodeLength), TIdTrimSet::Controls));
  for (int i = 0; i < ALines.Count(); ++i) {
    const std::string& line = ALines[i];
    // "250-a" gives "a"; a line of four bytes or fewer still adds an empty entry.
    Text().Add(line.size() > kTextStart ? line.substr(kTextStart) : std::string());
  }
}

bool TIdReplyRFC::IsFinalLine(const std::string& ALine) const {
  // The length test must come first, as a bare "250" has no fourth byte to read; it ends the
  // reply.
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
  // An empty code becomes "0" here, which SetCode would refuse, so it is stored without
  // validation.
  dest->StoreCode(std::to_string(NumericCode()));
  dest->Text().Assign(Text());
}

}  // namespace brondle
