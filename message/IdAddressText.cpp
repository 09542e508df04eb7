/*
 * Tells IPv4 addresses from domain names in host text and cuts a name at its first dot.
 */
#include "message/IdAddressText.h"

#include "core/IdGlobal.h"
#include "message/IdProtocolText.h"
#include "platform/AsciiText.h"

namespace brondle {

bool IsDottedQuad(const std::string& AText) {
  std::string rest = Trimmed(AText, TIdTrimSet::Controls);
  for (int part = 0; part < 4; ++part) {
    // A missing or unreadable part becomes -1 and fails, so "1.2.3" is refused; text after the
    // fourth part is not looked at.
    const int value = DecimalOrHexInt32(TakeToken(rest, "."), -1);
    if (value < 0 || value > 255) return false;
  }
  return true;
}

bool IsNamedDomain(const std::string& AText) {
  if (FindText(".", AText) > 0 && AText.front() == '.') return false;
  return !IsDottedQuad(AText);
}

std::string FromFirstDot(const std::string& AText) {
  const size_t dot = AText.find('.');
  return dot == std::string::npos ? AText : AText.substr(dot);
}

}  // namespace brondle
