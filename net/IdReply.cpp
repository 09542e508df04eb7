#include "net/IdReply.h"

#include <cctype>
#include <limits>

#include "core/IdException.h"
#include "core/IdGlobal.h"

namespace brondle {

namespace {

// The whole text as a 32-bit integer (leading blanks and a sign allowed), or `fallback`.
int32_t IntegerOr(const std::string& s, int32_t fallback) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return fallback;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return fallback;
    v = v * 10 + (s[i] - '0');
    if (v > std::numeric_limits<int32_t>::max() + int64_t{1}) return fallback;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return fallback;
  return static_cast<int32_t>(v);
}

}  // namespace

TIdReply::TIdReply()
    : FText(std::make_unique<TStringList>()), FFormatted(std::make_unique<TStringList>()) {}

TIdReply::TIdReply(TCollection* AReplyTexts) : TIdReply() {
  FReplyTexts = AReplyTexts;
}

TIdReply::~TIdReply() = default;

void TIdReply::SetCode(const std::string& AValue) {
  EIdException::ThrowUnless(IsValidCode(AValue), Format("Reply Code is not valid: %s", AValue));
  FCode = AValue;
}

int32_t TIdReply::NumericCode() const { return IntegerOr(FCode, 0); }

bool TIdReply::IsValidCode(const std::string&) const { return true; }

TStringList& TIdReply::ClearedFormattedBuffer() {
  FFormatted->Clear();
  return *FFormatted;
}

TStringList& TIdReply::FormattedLines() { return ClearedFormattedBuffer(); }

void TIdReply::ClearReply() {
  FText->Clear();
  FCode.clear();
}

bool TIdReply::IsFinalLine(const std::string&) const { return false; }

bool TIdReply::HasContent() const { return !FCode.empty(); }

void TIdReply::SetReply(int32_t ACode, const std::string& AText) { SetReply(std::to_string(ACode), AText); }

void TIdReply::SetReply(const std::string& ACode, const std::string& AText) {
  SetCode(ACode);
  FText->SetText(AText);
}

std::string TIdReply::DisplayName() const {
  if (FText->Count() == 0) return FCode;
  return FCode + " " + (*FText)[0];
}

void TIdReply::AssignTo(TIdReply& ADest) const {
  ADest.ClearReply();
  ADest.FText->Assign(*FText);
  ADest.SetCode(FCode);
}

}  // namespace brondle
