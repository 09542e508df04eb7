/*
 * Turns digest header fields into pairs of algorithm name and raw bytes, and picks the strongest
 * pair whose algorithm is known here. ReadDigestField joins a field's lines into one text and
 * hands it to the legacy parser or the dictionary parser by field name; StrongestDigest then
 * chooses among the pairs. Parsing is all or nothing: one malformed member refuses the whole
 * field, so a caller never gets the readable part of a broken one. Both parsers decode values with
 * the same Base64 routine, while the hexadecimal helpers stand apart from that path.
 */
#include "http/IdHTTPDigest.h"

#include "auth/IdCoderMIME.h"
#include "message/IdHeaderList.h"
#include "message/IdProtocolText.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"
#include "platform/StringList.h"

namespace brondle {

// In bytes, so twice as many characters in HexText. Any value but Sha512 gets the SHA-256 answer
// here, in HashAlgorithmName and in HashStrength: a new algorithm must be added to all three.
size_t HashLength(TIdHashAlgorithm AAlgorithm) { return AAlgorithm == TIdHashAlgorithm::Sha512 ? 64 : 32; }

const char* HashAlgorithmName(TIdHashAlgorithm AAlgorithm) {
  return AAlgorithm == TIdHashAlgorithm::Sha512 ? "sha-512" : "sha-256";
}

// Also takes the spellings without a hyphen, which StrongestDigest does not: it compares with
// HashAlgorithmName alone.
std::optional<TIdHashAlgorithm> HashAlgorithmOfName(std::string_view AName) {
  if (SameTextAscii(AName, "sha-256") || SameTextAscii(AName, "sha256")) return TIdHashAlgorithm::Sha256;
  if (SameTextAscii(AName, "sha-512") || SameTextAscii(AName, "sha512")) return TIdHashAlgorithm::Sha512;
  return std::nullopt;
}

// Only the order of the results matters; StrongestDigest compares them with each other.
int HashStrength(TIdHashAlgorithm AAlgorithm) { return AAlgorithm == TIdHashAlgorithm::Sha512 ? 2 : 1; }

std::string HexText(const TBytes& ABytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(ABytes.size() * 2);
  for (const uint8_t byte : ABytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// Empty text is refused like an odd length, so a result holds at least one byte: "0aff" gives 0x0A
// and 0xFF.
std::optional<TBytes> BytesOfHex(std::string_view AText) {
  if (AText.empty() || AText.size() % 2 != 0) return std::nullopt;
  TBytes bytes;
  bytes.reserve(AText.size() / 2);
  for (size_t i = 0; i < AText.size(); i += 2) {
    const int high = HexDigitValue(AText[i]);
    const int low = HexDigitValue(AText[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

namespace {

bool IsLowerAlpha(char C) { return C >= 'a' && C <= 'z'; }
bool IsAlpha(char C) { return IsLowerAlpha(LowerAscii(C)); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Base64 as a byte sequence of a structured field or a Digest value carries it: the
// alphabet, then at most two '=' of padding and nothing after them. Padding may be left
// out, but a last group of one character holds no whole byte and is refused.
std::optional<TBytes> DecodeBase64(std::string_view AText) {
  size_t data = AText.find('=');
  if (data == std::string_view::npos) data = AText.size();
  const size_t padding = AText.size() - data;
  // Here data counts the characters before the first '='. Anything but '=' from there on refuses
  // the text.
  if (padding > 2 || AText.find_first_not_of('=', data) != std::string_view::npos) return std::nullopt;
  // Padding, when present, must fill the last group of four: "QQ==" and "QQ" pass, "QQ=" does not.
  if (data % 4 == 1 || (padding > 0 && (data + padding) % 4 != 0)) return std::nullopt;
  const TIdDecodeTable& table = IdBase64DecodeTable();
  TBytes bytes;
  bytes.reserve(data * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < data; ++i) {
    const auto c = static_cast<unsigned char>(AText[i]);
    // The bound is tested first, since a byte of 0x80 or more could index past the table.
    if (c >= IdDecodeTableSize || table[c] == IdDecodeNotInTable) return std::nullopt;
    bits = bits << 6 | table[c];
    count += 6;
    // At most six bits wait between rounds, so one character completes at most one byte. For
    // "QUI=", Q (16) and U (20) make 1044 in 12 bits: 1044 >> 4 gives 65, and the low four bits,
    // 4, stay for the next character.
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<uint8_t>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  return bytes;
}

// A reader of the structured-field grammar over one value; each step answers false where
// the text breaks the grammar, and the caller then gives up on the whole value.
class TStructuredReader {
 public:
  explicit TStructuredReader(std::string_view AText) : FText(AText) {}

  bool AtEnd() const { return FPos >= FText.size(); }
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
  bool Take(char C) {
    // Peek answers '\0' at the end as well, so AtEnd is needed to tell a real NUL from no
    // character.
    if (Peek() != C || AtEnd()) return false;
    ++FPos;
    return true;
  }
  void SkipSpaces() {
    while (Peek() == ' ') ++FPos;
  }
  void SkipBlanks() {
    while (Peek() == ' ' || Peek() == '\t') ++FPos;
  }

  // A key starting with an upper-case letter is refused, not folded to lower case.
  bool Key(std::string& AKey) {
    const char first = Peek();
    if (!IsLowerAlpha(first) && first != '*') return false;
    const size_t start = FPos;
    while (!AtEnd()) {
      const char c = FText[FPos];
      if (!IsLowerAlpha(c) && !IsDigit(c) && c != '_' && c != '-' && c != '.' && c != '*') break;
      ++FPos;
    }
    AKey.assign(FText.substr(start, FPos - start));
    return true;
  }

  // A bare item; a byte sequence's bytes go to ABytes with AIsBytes set.
  bool BareItem(TBytes& ABytes, bool& AIsBytes) {
    // The first character alone picks the kind of item and is not consumed here. Each private
    // reader relies on that choice and steps over its opening character unchecked.
    AIsBytes = false;
    const char c = Peek();
    if (c == '-' || IsDigit(c)) return Number();
    if (c == '"') return String();
    if (c == '*' || IsAlpha(c)) return Token();
    if (c == ':') {
      AIsBytes = true;
      return ByteSequence(ABytes);
    }
    if (c == '?') return Boolean();
    return false;
  }

  // Parameters are checked for grammar and then discarded; one without '=' is valid.
  bool Parameters() {
    while (Take(';')) {
      SkipSpaces();
      std::string key;
      if (!Key(key)) return false;
      if (Take('=')) {
        TBytes ignored;
        bool isBytes = false;
        if (!BareItem(ignored, isBytes)) return false;
      }
    }
    return true;
  }

 private:
  // Up to 15 digits, or up to 12 before a point and one to three after it: "1.5" passes, "1." and
  // "1.2345" do not.
  bool Number() {
    Take('-');
    size_t integer = 0;
    while (IsDigit(Peek())) {
      ++FPos;
      if (++integer > 15) return false;
    }
    if (integer == 0) return false;
    if (!Take('.')) return true;
    if (integer > 12) return false;
    size_t fraction = 0;
    while (IsDigit(Peek())) {
      ++FPos;
      if (++fraction > 3) return false;
    }
    return fraction > 0;
  }
  bool String() {
    Take('"');
    while (!AtEnd()) {
      const char c = FText[FPos++];
      if (c == '"') return true;
      if (c == '\\') {
        // A backslash may escape only a quote or another backslash.
        if (!Take('"') && !Take('\\')) return false;
      } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
        return false;
      }
    }
    return false;
  }
  bool Token() {
    ++FPos;
    while (!AtEnd() && (IsHttpTokenChar(FText[FPos]) || FText[FPos] == ':' || FText[FPos] == '/')) ++FPos;
    return true;
  }
  bool ByteSequence(TBytes& ABytes) {
    Take(':');
    // A colon is not in the Base64 alphabet, so the next one must be the closing one. "::" is
    // accepted as an empty sequence.
    const size_t end = FText.find(':', FPos);
    if (end == std::string_view::npos) return false;
    const auto bytes = DecodeBase64(FText.substr(FPos, end - FPos));
    if (!bytes) return false;
    ABytes = *bytes;
    FPos = end + 1;
    return true;
  }
  bool Boolean() {
    Take('?');
    return Take('0') || Take('1');
  }

  std::string_view FText;
  size_t FPos = 0;
};

}  // namespace

std::optional<std::vector<TIdDigestValue>> ParseDigestDictionary(std::string_view AField) {
  TStructuredReader reader(AField);
  std::vector<TIdDigestValue> values;
  size_t members = 0;
  reader.SkipSpaces();
  // A blank value is refused, whereas a valid one without byte sequences gives an empty list.
  if (reader.AtEnd()) return std::nullopt;
  while (true) {
    // Counts members read, not values kept, so repeated and dropped ones use up the limit too.
    if (++members > IdMaxDigestMembers) return std::nullopt;
    std::string key;
    if (!reader.Key(key)) return std::nullopt;
    TBytes bytes;
    bool isBytes = false;
    // A key without '=' is legal and carries no bytes.
    if (reader.Take('=') && !reader.BareItem(bytes, isBytes)) return std::nullopt;
    if (!reader.Parameters()) return std::nullopt;
    // A later member of the same name stands for it, in the earlier one's place.
    auto same = values.begin();
    while (same != values.end() && same->Algorithm != key) ++same;
    if (same != values.end()) values.erase(same);
    // Items of other types are dropped only after the erase above: "a=:QQ==:, a=1" leaves no value
    // for a.
    if (isBytes) values.push_back({key, std::move(bytes)});
    reader.SkipBlanks();
    if (reader.AtEnd()) return values;
    if (!reader.Take(',')) return std::nullopt;
    // A comma with nothing after it leaves no key for the next round: the value is refused.
    reader.SkipBlanks();
  }
}

std::optional<std::vector<TIdDigestValue>> ParseLegacyDigest(std::string_view AField) {
  std::vector<TIdDigestValue> values;
  size_t members = 0;
  while (true) {
    const size_t comma = AField.find(',');
    const std::string_view member = TrimView(AField.substr(0, comma), TIdTrimSet::SpaceAndTab);
    if (++members > IdMaxDigestMembers) return std::nullopt;
    // The first '=' ends the name; later ones are padding, as in "x=QQ==".
    const size_t equals = member.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view name = member.substr(0, equals);
    for (const char c : name) {
      if (!IsHttpTokenChar(c)) return std::nullopt;
    }
    const auto bytes = DecodeBase64(member.substr(equals + 1));
    // Unlike in the dictionary form, an empty value refuses the field. Repeated names are all
    // kept, in order.
    if (!bytes || bytes->empty()) return std::nullopt;
    values.push_back({std::string(name), *bytes});
    if (comma == std::string_view::npos) return values;
    AField.remove_prefix(comma + 1);
  }
}

std::optional<std::vector<TIdDigestValue>> ReadDigestField(const TIdHeaderList& AHeaders, std::string_view AName) {
  TStringList lines;
  AHeaders.CollectValues(AName, &lines);
  // No result means either that the field is absent or that its text was refused; the caller
  // cannot tell which.
  if (lines.Count() == 0) return std::nullopt;
  // Lines of one field are one list, joined as RFC 9110 (5.3) joins them.
  std::string joined;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) joined += ", ";
    joined += TrimView(lines[i], TIdTrimSet::SpaceAndTab);
  }
  return SameTextAscii(AName, "Digest") ? ParseLegacyDigest(joined) : ParseDigestDictionary(joined);
}

std::optional<TIdExpectedDigest> StrongestDigest(const std::vector<TIdDigestValue>& AValues) {
  std::optional<TIdExpectedDigest> best;
  for (const TIdDigestValue& value : AValues) {
    for (const TIdHashAlgorithm algorithm : {TIdHashAlgorithm::Sha256, TIdHashAlgorithm::Sha512}) {
      if (!SameTextAscii(value.Algorithm, HashAlgorithmName(algorithm))) continue;
      // Strictly greater, so the first of several values for the same algorithm wins. Values with
      // unknown names are passed over.
      if (!best || HashStrength(algorithm) > HashStrength(best->Algorithm))
        best = TIdExpectedDigest{algorithm, value.Value};
    }
  }
  return best;
}

}  // namespace brondle
