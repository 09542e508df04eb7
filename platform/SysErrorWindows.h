#pragma once

// For the Windows bindings only (platform/ and stack/ files named *Windows*).

#include <cstdint>
#include <string>

namespace brondle {

// The system's own message for a Windows error code, without the trailing line end; a
// code the system has no text for gives "Error <code>".
std::string WindowsErrorText(uint32_t AErrorCode);

}  // namespace brondle
