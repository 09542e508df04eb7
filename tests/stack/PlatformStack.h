#pragma once

// The stack class of the system the tests run on, for tests that derive from it.

#ifdef _WIN32
#include "stack/IdStackWindows.h"
namespace brondle::testing {
using TPlatformStack = TIdStackWindows;
}
#else
#include "stack/IdStackPosix.h"
namespace brondle::testing {
using TPlatformStack = TIdStackPosix;
}
#endif

namespace brondle::testing {
// The code a closed socket fails with: Windows no longer knows the handle as a socket,
// POSIX systems call the descriptor bad.
#ifdef _WIN32
inline constexpr int kClosedSocketErrorCode = 10038;
#else
inline constexpr int kClosedSocketErrorCode = 10009;
#endif
}  // namespace brondle::testing
