#include "app/PartAnswer.h"

#include <optional>
#include <string>

#include "core/IdException.h"
#include "platform/AsciiText.h"

namespace brondle {

namespace {

// What the part says its document is: its entity tag when it sends one, else its date.
std::string ValidatorNamed(const TIdResponseHeaderInfo& AResponse) {
  if (AResponse.HeaderLines.FindName("ETag") >= 0) return Trimmed(AResponse.ETag, TIdTrimSet::SpaceAndTab);
  return Trimmed(AResponse.HeaderLines.ValueOf("Last-Modified"), TIdTrimSet::SpaceAndTab);
}

}  // namespace

TPartFit CheckPartAnswer(int32_t AStatus, const TIdRequestHeaderInfo& ARequest, const TIdResponseHeaderInfo& AResponse,
                         std::string_view AValidator, int64_t ALength) {
  if (AStatus == 200) return TPartFit::WholeDocument;
  if (AStatus != 206) return TPartFit::OtherRange;
  try {
    CheckPartialAnswer(ARequest, AResponse);
  } catch (const EIdHTTPRangeMismatch&) {
    return TPartFit::OtherRange;
  }
  // One Content-Range line, as the check above has made sure.
  const std::optional<TIdContentRange> range = ParseContentRange(AResponse.HeaderLines.ValueOf("Content-Range"));
  if (!range || range->CompleteLength != ALength) return TPartFit::OtherDocument;
  const std::string named = ValidatorNamed(AResponse);
  if (!named.empty() && named != AValidator) return TPartFit::OtherDocument;
  return TPartFit::Fits;
}

}  // namespace brondle
