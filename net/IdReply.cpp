#include "net/IdReply.h"

#include <limits>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

// The whole text as a 32-bit integer (leading spaces and a sign allowed), or AFallback.
int32_t IntegerOr(const std::string& AText, int32_t AFallback) {
  const std::optional<int64_t> value =
      ParseDecimal(TrimLeftView(AText, TIdTrimSet::Space), TIdSignRule::Signed, std::numeric_limits<int32_t>::min(),
                   std::numeric_limits<int32_t>::max());
  return value ? static_cast<int32_t>(*value) : AFallback;
}

}  // namespace

TIdReply::TIdReply() : FText(std::make_unique<TStringList>()), FFormatted(std::make_unique<TStringList>()) {}

TIdReply::TIdReply(TCollection* AReplyTexts) : TIdReply() { FReplyTexts = AReplyTexts; }

TIdReply::~TIdReply() = default;

void TIdReply::SetCode(const std::string& AValue) {
  // Checked before the assignment, so a refused code leaves the old one in place.
  EIdException::ThrowUnless(IsValidCode(AValue), Format("Reply Code is not valid: %s", AValue));
  FCode = AValue;
}

// Answers 0 for an empty or non-numeric code as well as for "0".
int32_t TIdReply::NumericCode() const { return IntegerOr(FCode, 0); }

bool TIdReply::IsValidCode(const std::string&) const { return true; }

TStringList& TIdReply::ClearedFormattedBuffer() {
  // The same list is handed out each time, so a new call empties what an earlier caller still
  // refers to.
  FFormatted->Clear();
  return *FFormatted;
}

TStringList& TIdReply::FormattedLines() { return ClearedFormattedBuffer(); }

void TIdReply::ClearReply() {
  FText->Clear();
  // Cleared directly, so an empty code needs no approval from IsValidCode.
  FCode.clear();
}

bool TIdReply::IsFinalLine(const std::string&) const { return false; }

bool TIdReply::HasContent() const { return !FCode.empty(); }

void TIdReply::SetReply(int32_t ACode, const std::string& AText) { SetReply(std::to_string(ACode), AText); }

void TIdReply::SetReply(const std::string& ACode, const std::string& AText) {
  // The code goes first: if it is refused, the text stays unchanged.
  SetCode(ACode);
  FText->SetText(AText);
}

std::string TIdReply::DisplayName() const {
  if (FText->Count() == 0) return FCode;
  return FCode + " " + (*FText)[0];
}

void TIdReply::AssignTo(TIdReply& ADest) const {
  // ADest must be a different object, since its text is cleared before this one's is copied.
  ADest.ClearReply();
  ADest.FText->Assign(*FText);
  ADest.SetCode(FCode);
}

}  // namespace brondle
