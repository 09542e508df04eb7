#include "app/FailureMessage.h"

#include <exception>
#include <string>
#include <string_view>

#include "platform/Errors.h"

namespace brondle {

std::string FailureMessage(const std::exception& AFailure) {
  // Socket errors carry their text on a second line ("Socket Error # 10061\r\nConnection
  // refused."): the reason is one line, so each line break becomes ": ".
  std::string reason;
  bool lineBreak = false;
  for (const char c : std::string_view(AFailure.what())) {
    if (c == '\r' || c == '\n') {
      lineBreak = true;
      continue;
    }
    if (lineBreak && !reason.empty()) reason += ": ";
    lineBreak = false;
    reason += c;
  }
  if (reason.empty()) reason = ClassNameOf(AFailure);
  return reason;
}

}  // namespace brondle
