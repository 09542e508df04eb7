#include "message/IdContentDisposition.h"

#include <cstdint>

#include "message/IdProtocolText.h"
#include "message/IdURI.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace brondle {

bool IsUtf8Text(std::string_view AText) {
  size_t i = 0;
  while (i < AText.size()) {
    const auto lead = static_cast<uint8_t>(AText[i]);
    size_t length = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (AText.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(AText[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

namespace {

// attr-char of RFC 8187: what may stand unescaped in an extended value.
bool IsAttrChar(char C) {
  if (IsHttpTokenChar(C)) return C != '*' && C != '\'' && C != '%';
  return false;
}

// An extended value, charset'language'value-chars, as UTF-8 text; empty unless the charset
// is UTF-8 and the decoded bytes are UTF-8.
std::optional<std::string> DecodeExtendedValue(std::string_view AText) {
  const size_t first = AText.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = AText.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!SameTextAscii(AText.substr(0, first), "UTF-8")) return std::nullopt;
  // The language is only told apart from the name: letters, digits and dashes.
  for (const char c : AText.substr(first + 1, second - first - 1)) {
    const char lower = LowerAscii(c);
    if (!(lower >= 'a' && lower <= 'z') && !(c >= '0' && c <= '9') && c != '-') return std::nullopt;
  }
  const std::string_view chars = AText.substr(second + 1);
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == '%') {
      if (i + 2 >= chars.size() || HexDigitValue(chars[i + 1]) < 0 || HexDigitValue(chars[i + 2]) < 0) {
        return std::nullopt;
      }
      i += 2;
    } else if (!IsAttrChar(chars[i])) {
      return std::nullopt;
    }
  }
  std::string decoded = PercentDecoded(chars);
  if (!IsUtf8Text(decoded)) return std::nullopt;
  return decoded;
}

class TParameterReader {
 public:
  explicit TParameterReader(std::string_view AText) : FText(AText) {}

  bool AtEnd() const { return FPos >= FText.size(); }
  void SkipBlanks() {
    while (!AtEnd() && (FText[FPos] == ' ' || FText[FPos] == '\t')) ++FPos;
  }
  bool Take(char C) {
    if (AtEnd() || FText[FPos] != C) return false;
    ++FPos;
    return true;
  }
  bool Token(std::string& AToken) {
    const size_t start = FPos;
    while (!AtEnd() && IsHttpTokenChar(FText[FPos])) ++FPos;
    AToken.assign(FText.substr(start, FPos - start));
    return FPos > start;
  }
  // quoted-string of RFC 9110 (5.6.4), its quoted pairs undone.
  bool QuotedString(std::string& AText) {
    if (!Take('"')) return false;
    AText.clear();
    while (!AtEnd()) {
      const auto c = static_cast<unsigned char>(FText[FPos++]);
      if (c == '"') return true;
      if (c == '\\') {
        if (AtEnd()) return false;
        const auto quoted = static_cast<unsigned char>(FText[FPos++]);
        if ((quoted < 0x20 && quoted != '\t') || quoted == 0x7F) return false;
        AText += static_cast<char>(quoted);
      } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return false;
      } else {
        AText += static_cast<char>(c);
      }
    }
    return false;
  }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

}  // namespace

std::optional<std::string> ContentDispositionFileName(std::string_view AValue) {
  TParameterReader reader(AValue);
  reader.SkipBlanks();
  std::string type;
  if (!reader.Token(type)) return std::nullopt;
  std::optional<std::string> plain;
  std::optional<std::string> extended;
  bool sawPlain = false;
  bool sawExtended = false;
  reader.SkipBlanks();
  while (!reader.AtEnd()) {
    if (!reader.Take(';')) return std::nullopt;
    reader.SkipBlanks();
    std::string name;
    if (!reader.Token(name)) return std::nullopt;
    reader.SkipBlanks();
    if (!reader.Take('=')) return std::nullopt;
    reader.SkipBlanks();
    // An extended value is made of token characters ("%" and "'" among them) and is never
    // quoted; its own grammar is judged when it is decoded.
    std::string value;
    if (!reader.Token(value) && (name.back() == '*' || !reader.QuotedString(value))) return std::nullopt;
    reader.SkipBlanks();
    if (SameTextAscii(name, "filename")) {
      if (sawPlain) return std::nullopt;
      sawPlain = true;
      plain = value;
    } else if (SameTextAscii(name, "filename*")) {
      if (sawExtended) return std::nullopt;
      sawExtended = true;
      extended = DecodeExtendedValue(value);
    }
  }
  if (extended) return extended;
  return plain;
}

}  // namespace brondle
