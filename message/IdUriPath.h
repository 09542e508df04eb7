#pragma once

// Resolving a relative URI path against the path of the current location.

#include <string>

namespace brondle {

// Resolves ARelative against ABase ("." stays, a ".." segment climbs while "..x" is a name,
// runs of separators collapse).
std::string MergeUriPath(const std::string& ABase, const std::string& ARelative, char ASeparator);

}  // namespace brondle
