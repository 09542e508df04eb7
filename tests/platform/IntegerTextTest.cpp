/*
 * Checks the strict number readers with tables of texts, limits and wanted results. A text is
 * taken whole or refused: blanks, stray characters, missing digits and values outside the caller's
 * limits give nullopt instead of a partial or clamped number. The signed reader gets a sign rule
 * and a range, the unsigned one a base and an upper limit. Each table row runs under a trace that
 * shows its text, so a failure names its row.
 */
#include "platform/IntegerText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace brondle {
namespace {

// The lowest value has a magnitude one larger than kMax. A reader that built the positive number
// first and negated it afterwards would overflow on "-9223372036854775808", which the table
// requires to be read.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr TIdSignRule kSigned = TIdSignRule::Signed;
constexpr TIdSignRule kDigits = TIdSignRule::DigitsOnly;

struct DecimalCase {
  const char* text;
  TIdSignRule sign;
  int64_t min;
  int64_t max;
  // nullopt means the text must be refused, which keeps a refusal apart from a valid 0.
  std::optional<int64_t> want;
};

const DecimalCase kDecimal[] = {
    {"0", kDigits, kMin, kMax, 0},
    {"000123", kDigits, kMin, kMax, 123},
    {"9223372036854775807", kDigits, kMin, kMax, kMax},
    {"9223372036854775808", kDigits, kMin, kMax, std::nullopt},
    {"99999999999999999999999", kDigits, kMin, kMax, std::nullopt},
    {"-9223372036854775808", kSigned, kMin, kMax, kMin},
    {"-9223372036854775809", kSigned, kMin, kMax, std::nullopt},
    {"+42", kSigned, kMin, kMax, 42},
    {"-0", kSigned, kMin, kMax, 0},
    {"+42", kDigits, kMin, kMax, std::nullopt},
    {"-1", kDigits, kMin, kMax, std::nullopt},
    {"", kSigned, kMin, kMax, std::nullopt},
    {"+", kSigned, kMin, kMax, std::nullopt},
    {"-", kSigned, kMin, kMax, std::nullopt},
    {"+-1", kSigned, kMin, kMax, std::nullopt},
    {"--1", kSigned, kMin, kMax, std::nullopt},
    {" 1", kSigned, kMin, kMax, std::nullopt},
    {"1 ", kSigned, kMin, kMax, std::nullopt},
    {"1a", kDigits, kMin, kMax, std::nullopt},
    {"0x10", kDigits, kMin, kMax, std::nullopt},
    // A range of the caller's: both ends belong to it.
    {"2147483647", kSigned, -2147483647, 2147483647, 2147483647},
    {"-2147483647", kSigned, -2147483647, 2147483647, -2147483647},
    {"-2147483648", kSigned, -2147483647, 2147483647, std::nullopt},
    {"2147483648", kSigned, -2147483648, 2147483647, std::nullopt},
    {"99", kSigned, 100, 999, std::nullopt},
    {"100", kSigned, 100, 999, 100},
    {"999", kSigned, 100, 999, 999},
    {"1000", kSigned, 100, 999, std::nullopt},
};

TEST(IntegerText, ReadsDecimalsByTheCallersSignAndRange) {
  for (const auto& c : kDecimal) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" in " + std::to_string(c.min) + ".." + std::to_string(c.max));
    EXPECT_EQ(ParseDecimal(c.text, c.sign, c.min, c.max), c.want);
  }
}

// The digits stand bare: a sign or a "0x" prefix is refused even where the base would suit it. max
// is inclusive, so with a limit of 255 the text "255" is read and "256" is not.
struct DigitsCase {
  const char* text;
  int base;
  uint64_t max;
  std::optional<uint64_t> want;
};

constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();

// The edge of the type is tried from both sides: sixteen f digits are exactly kUMax, while 1
// followed by sixteen zeros is 2^64, one more than fits.
const DigitsCase kDigitCases[] = {
    {"ff", 16, kUMax, 0xFF},
    {"FfFf", 16, 0xFFFF, 0xFFFF},
    {"10000", 16, 0xFFFF, std::nullopt},
    {"ffffffffffffffff", 16, kUMax, kUMax},
    {"10000000000000000", 16, kUMax, std::nullopt},
    {"0x1", 16, kUMax, std::nullopt},
    {"g", 16, kUMax, std::nullopt},
    {"-1", 16, kUMax, std::nullopt},
    {"+1", 10, kUMax, std::nullopt},
    {"255", 10, 255, 255},
    {"256", 10, 255, std::nullopt},
    {"a", 10, kUMax, std::nullopt},
    {"17", 8, kUMax, 15},
    {"8", 8, kUMax, std::nullopt},
    {"", 10, kUMax, std::nullopt},
};

TEST(IntegerText, ReadsBareDigitsOfABase) {
  for (const auto& c : kDigitCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
    EXPECT_EQ(ParseDigits(c.text, c.base, c.max), c.want);
  }
}

TEST(IntegerText, GivesHexDigitValues) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) {
    // Indexes 0 to 15 are their own values. The capitals start at index 16, so subtracting 6 gives
    // 'A' 10 and 'F', at index 21, 15.
    EXPECT_EQ(HexDigitValue(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6) << digits[i];
  }
  // The first six are the direct neighbours of the ranges 0-9, A-F and a-f, where a comparison
  // that is off by one would show. \xff is negative where char is signed, so it must not be used
  // as a table index unconverted.
  for (const char c : std::string("/:@G`g \xff")) EXPECT_EQ(HexDigitValue(c), -1) << c;
}

}  // namespace
}  // namespace brondle
