#pragma once

#include <cstdint>

namespace brondle {

// True when the byte begins a two-byte character in the system's ANSI code page. Systems
// whose text the library takes as single bytes have no lead bytes at all.
bool IsAnsiLeadByte(uint8_t AByte);

}  // namespace brondle
