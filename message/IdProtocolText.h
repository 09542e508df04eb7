#pragma once

// Small readers and tests of protocol text shared by the message parsers: the trim of header
// values, the decimal-or-hex integer that dates and a few header values are read with, the
// token characters of HTTP, and the searches of URI parsing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brondle {

// Drops leading and trailing blanks, a blank being any byte up to 32 (spaces and control
// characters).
std::string TrimText(std::string_view AText);

// An integer written as leading blanks, an optional sign, then decimal digits or hexadecimal
// ones after "$" or "0x"; nothing may follow. Empty when the text is not such a number or
// the value does not fit. Numbers that a grammar gives as DIGITs are read with ParseDecimal
// (platform/IntegerText.h) instead: this form is for the tolerant readers that accept it.
std::optional<int64_t> ReadDecimalOrHexInt64(std::string_view AText);
std::optional<int32_t> ReadDecimalOrHexInt32(std::string_view AText);
// The same with ADefault for a text that is no such number.
inline int32_t DecimalOrHexInt32(std::string_view AText, int32_t ADefault) {
  return ReadDecimalOrHexInt32(AText).value_or(ADefault);
}

// Whether AChar may stand in a token (tchar of RFC 9110, 5.6.2): a header name, a coding,
// a chunk extension's name.
bool IsHttpTokenChar(char AChar);

// Last position (1-based, 0 = none) at or before AStart where AText continues with
// ASub ignoring case; AStart -1 means the end of the text.
int FindLast(const std::string& ASub, const std::string& AText, int AStart = -1);
// The last ACount bytes, or the whole text when it is shorter or ACount is negative.
std::string RightPart(const std::string& AText, int ACount);
// Whether the byte begins a two-byte character of the system's 8-bit code page.
bool IsLeadByte(uint8_t AByte);

}  // namespace brondle
