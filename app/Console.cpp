#include "app/Console.h"

#include <string>

#include "platform/AsciiText.h"

namespace brondle {

bool LocaleNameIsUtf8(std::string_view ALocaleName) {
  // The codeset sits between '.' and an optional '@modifier'; its spelling varies in case
  // and in the dash.
  const size_t dot = ALocaleName.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = ALocaleName.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string folded;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    folded.push_back(LowerAscii(c));
  }
  return folded == "utf8";
}

}  // namespace brondle
