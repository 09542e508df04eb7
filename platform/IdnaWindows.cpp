#include "platform/Idna.h"

#include <windows.h>

#include <string>

#include "platform/SysErrorWindows.h"

namespace brondle {

namespace {

// IdnToAscii as normaliz.dll exports it (Windows Vista and later; Windows 8 and later keep
// it in kernel32 as well). It is looked up when first needed, so a system without it fails
// the one name that needs it rather than the start of the program.
using TIdnToAscii = int(WINAPI*)(DWORD AFlags, const wchar_t* AUnicode, int AUnicodeLength, wchar_t* AAscii,
                                 int AAsciiLength);

// The longest result IdnToAscii gives (a whole DNS name) with room to spare.
constexpr int kMaxAsciiResult = 512;

TIdnToAscii FindIdnToAscii() {
  static const TIdnToAscii found = [] {
    for (const char* name : {"normaliz.dll", "kernel32.dll"}) {
      HMODULE library = LoadLibraryA(name);
      if (library == nullptr) continue;
      if (FARPROC proc = GetProcAddress(library, "IdnToAscii")) {
        // Kept for the rest of the process, as every system library here.
        return reinterpret_cast<TIdnToAscii>(reinterpret_cast<void*>(proc));
      }
      FreeLibrary(library);
    }
    return TIdnToAscii(nullptr);
  }();
  return found;
}

// IDNA2008 keeps ß, ς and the two joiners as letters of their own (ß alone is "xn--zca");
// converters that still follow IDNA2003 (wine's, for one) map them away, "faß.de" to
// "fass.de", which is another domain with another owner.
bool KeepsDeviationCharacters(TIdnToAscii AIdnToAscii) {
  static const bool keeps = [AIdnToAscii] {
    wchar_t out[16];
    const int length = AIdnToAscii(0, L"\u00DF", 1, out, 16);
    return length > 0 && std::wstring(out, static_cast<size_t>(length)) == L"xn--zca";
  }();
  return keeps;
}

bool HoldsDeviationCharacter(const std::wstring& AName) {
  // ß, capital ẞ (which folds to it), final ς, ZWNJ and ZWJ.
  return AName.find_first_of(L"\u00DF\u1E9E\u03C2\u200C\u200D") != std::wstring::npos;
}

}  // namespace

bool IdnaToAscii(const std::string& AUtf8, std::string& AAscii, std::string& AError) {
  const TIdnToAscii idnToAscii = FindIdnToAscii();
  if (idnToAscii == nullptr) {
    AError = "this system offers no IdnToAscii";
    return false;
  }
  const int wideLength =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, AUtf8.data(), static_cast<int>(AUtf8.size()), nullptr, 0);
  if (wideLength <= 0) {
    AError = "the name is not UTF-8";
    return false;
  }
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, AUtf8.data(), static_cast<int>(AUtf8.size()), wide.data(),
                      wideLength);
  if (HoldsDeviationCharacter(wide) && !KeepsDeviationCharacters(idnToAscii)) {
    AError =
        "this system's IdnToAscii converts \"\xC3\x9F\", \"\xCF\x82\" and the joiners by the old IDNA2003 rules, into "
        "another name";
    return false;
  }
  wchar_t ascii[kMaxAsciiResult];
  // No flags: unassigned code points are refused, and the blank, "_" and the like are left
  // to the caller's own check of the result, the same on every system.
  const int asciiLength = idnToAscii(0, wide.data(), wideLength, ascii, kMaxAsciiResult);
  if (asciiLength <= 0) {
    AError = WindowsErrorText(GetLastError());
    return false;
  }
  AAscii.clear();
  for (int i = 0; i < asciiLength; ++i) {
    // Anything past ASCII here is a converter that did not do its work.
    if (ascii[i] == 0 || ascii[i] > 0x7F) {
      AError = "the system's IdnToAscii gave back a name that is not ASCII";
      return false;
    }
    AAscii += static_cast<char>(ascii[i]);
  }
  return true;
}

}  // namespace brondle
