#pragma once
// Case folding, case-blind comparison and trimming of byte text. Every parser of the library
// uses these and no copy of its own, so two parsers never disagree about what a blank is or
// how a letter folds. Text is bytes: only the ASCII letters A-Z and a-z fold, every other
// byte stays as it is.
#include <cstdint>
#include <string>
#include <string_view>

namespace brondle {

constexpr char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + ('a' - 'A')) : C; }
constexpr char UpperAscii(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - ('a' - 'A')) : C; }

// AText with the ASCII letters made lower (upper) case.
std::string LowerCaseAscii(std::string_view AText);
std::string UpperCaseAscii(std::string_view AText);

// Equality of two byte strings with the ASCII letters folded.
bool SameTextAscii(std::string_view A, std::string_view B);

// The sets of bytes a trim removes. Each caller names the set its format calls blank, and
// the sets really differ: a header value's padding is not a reply line's.
enum class TIdTrimSet : uint8_t {
  Controls,     // every byte from 0 to 32: space, tab, CR, LF and the other control bytes
  Space,        // the space alone
  SpaceAndTab,  // space and horizontal tab (HTTP's optional whitespace)
};

constexpr bool InTrimSet(char C, TIdTrimSet ASet) {
  switch (ASet) {
    case TIdTrimSet::Controls: return static_cast<unsigned char>(C) <= 0x20;
    case TIdTrimSet::Space: return C == ' ';
    case TIdTrimSet::SpaceAndTab: return C == ' ' || C == '\t';
  }
  return false;
}

constexpr std::string_view TrimLeftView(std::string_view AText, TIdTrimSet ASet) {
  while (!AText.empty() && InTrimSet(AText.front(), ASet)) AText.remove_prefix(1);
  return AText;
}

constexpr std::string_view TrimRightView(std::string_view AText, TIdTrimSet ASet) {
  while (!AText.empty() && InTrimSet(AText.back(), ASet)) AText.remove_suffix(1);
  return AText;
}

constexpr std::string_view TrimView(std::string_view AText, TIdTrimSet ASet) {
  return TrimRightView(TrimLeftView(AText, ASet), ASet);
}

inline std::string Trimmed(std::string_view AText, TIdTrimSet ASet) { return std::string(TrimView(AText, ASet)); }

}  // namespace brondle
