#include "platform/CodePage.h"

namespace brondle {

// The library's text is 8-bit bytes in a single-byte code page here (the same premise the
// text search rests on): no byte ever begins a two-byte character.
bool IsAnsiLeadByte(uint8_t /*AByte*/) { return false; }

}  // namespace brondle
