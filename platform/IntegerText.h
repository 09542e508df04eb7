#pragma once
// The one integer reader of the library. Every format it reads states its own rules (may a
// sign stand before the digits, which range is a value, what an overflow means), and those
// rules are written out at each call rather than folded into a private copy of the loop.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace brondle {

// The value of a hexadecimal digit (either case), -1 for any other byte.
constexpr int HexDigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The whole of AText as digits of ABase (8, 10 or 16; hex digits in either case) whose value
// is at most AMax. No sign, no blank, no "0x": an empty text, any other byte or a larger
// value gives nullopt. Leading zeros are digits like any other.
std::optional<uint64_t> ParseDigits(std::string_view AText, int ABase = 10,
                                    uint64_t AMax = std::numeric_limits<uint64_t>::max());

// Whether a '+' or '-' may stand before the digits.
enum class TIdSignRule : uint8_t { DigitsOnly, Signed };

// The whole of AText as a decimal integer from AMin to AMax: with TIdSignRule::Signed one
// '+' or '-' may come first. Anything else (an empty text, a blank, a sign the rule forbids,
// a value out of the range, however many digits it has) gives nullopt.
std::optional<int64_t> ParseDecimal(std::string_view AText, TIdSignRule ASign,
                                    int64_t AMin = std::numeric_limits<int64_t>::min(),
                                    int64_t AMax = std::numeric_limits<int64_t>::max());

}  // namespace brondle
