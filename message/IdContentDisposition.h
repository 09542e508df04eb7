#pragma once

// The file name a Content-Disposition value proposes (RFC 6266): "filename*" in the form of
// RFC 8187 (UTF-8, percent-encoded, with an optional language) before the plain "filename",
// which a sender adds for readers that know only that. The name is returned as sent: it is
// a peer's text, and SafeFileName (message/IdSafeFileName.h) makes it fit for a disk.

#include <optional>
#include <string>
#include <string_view>

namespace brondle {

// The proposed name, its UTF-8 bytes decoded; empty when the value proposes none or breaks
// the grammar (a disposition type that is no token, a parameter without a value, a quoted
// string without its end, the same parameter twice). A "filename*" in another charset than
// UTF-8, with a broken escape, or whose bytes are not UTF-8 is passed over for "filename".
std::optional<std::string> ContentDispositionFileName(std::string_view AValue);

// Whether AText is well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF).
bool IsUtf8Text(std::string_view AText);

}  // namespace brondle
