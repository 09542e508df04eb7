#pragma once

// How the downloader names a failure on one line: in the reason after a failed download and
// in the line that announces the next attempt, for the whole download as for one of its parts.

#include <exception>
#include <string>

namespace brondle {

// The failure's message on one line (the status line of an HTTP error, the socket error,
// the file error, ...); its class name when it has none.
std::string FailureMessage(const std::exception& AFailure);

}  // namespace brondle
