#pragma once

#include <optional>
#include <string>

namespace brondle {

// The value of the process environment's variable named exactly AName, or nothing when it
// is not set. Letter case counts on every system: Windows itself matches names without
// regard to case, so there "http_proxy" would also find a CGI server's HTTP_PROXY (taken
// from a request's Proxy header), which a program must be able to tell apart.
std::optional<std::string> EnvironmentVariable(const std::string& AName);

}  // namespace brondle
