#include "platform/CodePage.h"

#include <windows.h>

namespace brondle {

// The lead-byte ranges of the ANSI code page the process runs in (empty for single-byte
// code pages such as 1252).
bool IsAnsiLeadByte(uint8_t AByte) { return IsDBCSLeadByte(AByte) != FALSE; }

}  // namespace brondle
