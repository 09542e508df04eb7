#include "platform/IntegerText.h"

#include <charconv>
#include <system_error>

namespace brondle {

std::optional<uint64_t> ParseDigits(std::string_view AText, int ABase, uint64_t AMax) {
  // from_chars reads no sign for an unsigned type, skips no blank and takes no prefix, so
  // "all of the text was read" is exactly "the text is digits".
  uint64_t Value = 0;
  const char* const End = AText.data() + AText.size();
  const auto [Stop, Error] = std::from_chars(AText.data(), End, Value, ABase);
  if (AText.empty() || Error != std::errc() || Stop != End || Value > AMax) return std::nullopt;
  return Value;
}

std::optional<int64_t> ParseDecimal(std::string_view AText, TIdSignRule ASign, int64_t AMin, int64_t AMax) {
  bool Negative = false;
  if (ASign == TIdSignRule::Signed && !AText.empty() && (AText[0] == '+' || AText[0] == '-')) {
    Negative = AText[0] == '-';
    AText.remove_prefix(1);
  }
  // The magnitude is read unsigned, so the most negative value needs no special case.
  const std::optional<uint64_t> Magnitude = ParseDigits(AText, 10, uint64_t{1} << 63);
  if (!Magnitude) return std::nullopt;
  if (!Negative && *Magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  const int64_t Value = Negative ? static_cast<int64_t>(0 - *Magnitude) : static_cast<int64_t>(*Magnitude);
  if (Value < AMin || Value > AMax) return std::nullopt;
  return Value;
}

}  // namespace brondle
