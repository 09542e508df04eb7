/*
 * Turns untrusted text into a single file name by rewriting it rather than rejecting it.
 * FileNameFromAnswer picks the source, the header value first and the URL path second, and passes
 * each candidate through SafeFileName. That function replaces bytes, trims the ends, guards device
 * names and cuts the length, in that order, as each step works on what the one before it left.
 */
#include "message/IdSafeFileName.h"

#include <cstdint>

#include "message/IdContentDisposition.h"
#include "message/IdURI.h"
#include "platform/AsciiText.h"

namespace brondle {

namespace {

bool IsReplacedByte(unsigned char C) {
  return C < 0x20 || C == 0x7F || std::string_view("/\\<>:\"|?*").find(static_cast<char>(C)) != std::string_view::npos;
}

// The length of the well-formed UTF-8 character at AText[AIndex], 0 when it is broken.
size_t Utf8CharLength(std::string_view AText, size_t AIndex) {
  const auto lead = static_cast<uint8_t>(AText[AIndex]);
  const size_t length = lead < 0x80             ? 1
                        : (lead & 0xE0) == 0xC0 ? 2
                        : (lead & 0xF0) == 0xE0 ? 3
                        : (lead & 0xF8) == 0xF0 ? 4
                                                : 0;
  // The caller keeps AIndex below the size, so the subtraction cannot wrap.
  if (length == 0 || AText.size() - AIndex < length) return 0;
  return IsUtf8Text(AText.substr(AIndex, length)) ? length : 0;
}

bool IsReservedDeviceName(std::string_view AName) {
  const std::string_view stem = AName.substr(0, AName.find('.'));
  // Blanks before the first dot are ignored, so "CON .txt" counts as CON.
  const std::string_view base = TrimRightView(stem, TIdTrimSet::Space);
  for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
    if (SameTextAscii(base, device)) return true;
  }
  if (base.size() == 4 && base[3] >= '0' && base[3] <= '9') {
    return SameTextAscii(base.substr(0, 3), "COM") || SameTextAscii(base.substr(0, 3), "LPT");
  }
  return false;
}

// Cuts ANAme to IdMaxSafeFileNameBytes, keeping a short extension, never inside a character.
std::string Bounded(const std::string& AName) {
  if (AName.size() <= IdMaxSafeFileNameBytes) return AName;
  constexpr size_t kKeptExtension = 16;
  const size_t dot = AName.rfind('.');
  std::string extension;
  // The 16 bytes include the dot; a longer extension is cut like the rest of the name.
  if (dot != std::string::npos && dot > 0 && AName.size() - dot <= kKeptExtension) extension = AName.substr(dot);
  // A 250-byte name ending in ".pdf" keeps 196 bytes plus those 4. AName[keep] exists, since the
  // name is longer than the limit here.
  size_t keep = IdMaxSafeFileNameBytes - extension.size();
  // Back over continuation bytes, so the cut falls before a character's first byte.
  while (keep > 0 && (static_cast<uint8_t>(AName[keep]) & 0xC0) == 0x80) --keep;
  return AName.substr(0, keep) + extension;
}

}  // namespace

std::string SafeFileName(std::string_view AName) {
  std::string name;
  name.reserve(AName.size());
  for (size_t i = 0; i < AName.size();) {
    const size_t length = Utf8CharLength(AName, i);
    // A broken sequence is replaced byte by byte: E2 82 41 becomes "__A".
    if (length == 0 || (length == 1 && IsReplacedByte(static_cast<unsigned char>(AName[i])))) {
      name += '_';
      ++i;
    } else {
      name.append(AName.substr(i, length));
      i += length;
    }
  }
  const auto isDotOrBlank = [](char C) { return C == '.' || C == ' '; };
  size_t start = 0;
  while (start < name.size() && isDotOrBlank(name[start])) ++start;
  size_t end = name.size();
  while (end > start && isDotOrBlank(name[end - 1])) --end;
  // "../../.bashrc" is ".._.._.bashrc" by now and leaves here as "_.._.bashrc".
  name = name.substr(start, end - start);
  // Done before the cut, so the added byte counts towards the limit.
  if (IsReservedDeviceName(name)) name.insert(0, "_");
  name = Bounded(name);
  // A cut can leave a dot or blank at the end again.
  while (!name.empty() && isDotOrBlank(name.back())) name.pop_back();
  return name;
}

std::string FileNameFromAnswer(std::string_view AContentDisposition, std::string_view AUrlPath) {
  if (!AContentDisposition.empty()) {
    if (const auto proposed = ContentDispositionFileName(AContentDisposition)) {
      std::string name = SafeFileName(*proposed);
      if (!name.empty()) return name;
    }
  }
  const size_t slash = AUrlPath.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? AUrlPath : AUrlPath.substr(slash + 1);
  // Decoded only after the split, so "a%2Fb" stays one segment and becomes "a_b". A path ending in
  // "/" gives an empty segment, hence the default name.
  std::string name = SafeFileName(PercentDecoded(segment));
  return name.empty() ? std::string(IdDefaultFileName) : name;
}

}  // namespace brondle
