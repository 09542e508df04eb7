#include "platform/SysErrorWindows.h"

#include <windows.h>

#include "platform/AsciiText.h"

namespace brondle {

std::string WindowsErrorText(uint32_t AErrorCode) {
  char* text = nullptr;
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, AErrorCode, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  result.resize(TrimRightView(result, TIdTrimSet::Controls).size());
  if (result.empty()) result = "Error " + std::to_string(AErrorCode);
  return result;
}

}  // namespace brondle
