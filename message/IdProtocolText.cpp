/*
 * Reads integers, tests token characters and searches text for the message parsers, without
 * keeping state. The integer readers split sign, base and digits, convert the digits as an
 * unsigned magnitude and apply the sign last; failure at a step gives an empty result. Text
 * positions are 1-based, with 0 for no match.
 */
#include "message/IdProtocolText.h"

#include <climits>

#include "core/IdGlobal.h"
#include "platform/AsciiText.h"
#include "platform/CodePage.h"
#include "platform/IntegerText.h"

namespace brondle {

std::string TrimText(std::string_view AText) { return Trimmed(AText, TIdTrimSet::Controls); }

std::optional<int64_t> ReadDecimalOrHexInt64(std::string_view AText) {
  const std::optional<TIdIntegerSyntax> parts = SplitIntegerText(TrimLeftView(AText, TIdTrimSet::SpaceAndTab));
  if (!parts) return std::nullopt;
  const std::optional<uint64_t> magnitude = ParseDigits(parts->Digits, parts->Base, parts->MagnitudeLimit());
  if (!magnitude) return std::nullopt;
  // Wraps the most negative value's magnitude onto itself, which is that value.
  return parts->Negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
}

std::optional<int32_t> ReadDecimalOrHexInt32(std::string_view AText) {
  const std::optional<int64_t> value = ReadDecimalOrHexInt64(AText);
  // The 64-bit reader does the parsing, so a value such as 2147483648 is read there and rejected
  // here.
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*value);
}

bool IsHttpTokenChar(char AChar) {
  const auto c = static_cast<unsigned char>(AChar);
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(AChar) != std::string_view::npos;
}

int FindLast(const std::string& ASub, const std::string& AText, int AStart) {
  const int textLen = static_cast<int>(AText.size());
  const int subLen = static_cast<int>(ASub.size());
  if (subLen == 0) return 0;
  int start = AStart == -1 ? textLen : AStart;
  // A match cannot start later than this: 5 bytes of text and a 2-byte ASub give 4. An ASub longer
  // than AText gives 0 or less, and the loop does not run.
  if (start > textLen - subLen + 1) start = textLen - subLen + 1;
  for (int pos = start; pos >= 1; --pos) {
    if (SameTextAscii(std::string_view(AText).substr(static_cast<size_t>(pos - 1), ASub.size()), ASub)) return pos;
  }
  return 0;
}

std::string RightPart(const std::string& AText, int ACount) {
  if (ACount < 0 || AText.size() < static_cast<size_t>(ACount)) return AText;
  return AText.substr(AText.size() - static_cast<size_t>(ACount));
}

bool IsLeadByte(uint8_t AByte) { return IsAnsiLeadByte(AByte); }

}  // namespace brondle
