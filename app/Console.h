#pragma once

#include <string_view>

namespace brondle {

// How a console line ends here, on standard output and standard error alike: LF on POSIX
// systems, CR LF on Windows, as the system's own tools write their lines and its users read
// them back from a log.
extern const char* const kConsoleLineEnd;

// Writes the bytes of AText to standard output exactly as given (no character conversion, no
// line end added) and flushes. Returns false when the bytes could not all be written. A line
// ends with kConsoleLineEnd, which the caller writes.
bool ConsoleWrite(std::string_view AText);

// True when standard output is a terminal whose locale encodes text as UTF-8. Text that is
// bytes of another encoding would show as garbage there, so a writer may convert first.
bool ConsoleIsUtf8Terminal();

// True when standard error is a terminal (a console window on Windows): where output meant
// only for a person watching, such as a progress line, may go.
bool ConsoleErrorIsTerminal();

// Writes the bytes of AText to standard error exactly as given and flushes. Returns false
// when the bytes could not all be written.
bool ConsoleWriteError(std::string_view AText);

// True when a locale name such as "de_DE.UTF-8" or "C.utf8" names the UTF-8 codeset.
bool LocaleNameIsUtf8(std::string_view ALocaleName);

}  // namespace brondle
