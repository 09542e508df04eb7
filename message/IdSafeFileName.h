#pragma once

// A file name taken from a server's answer, made fit to be created in a directory the user
// chose: the answer may propose "../../.bashrc", a device name or a name of any length, and
// none of that may reach the disk as proposed.

#include <cstddef>
#include <string>
#include <string_view>

namespace brondle {

// Names longer than this are cut (before their extension, on a character boundary): room is
// left under the 255 bytes that file systems allow for what a downloader adds to the name
// of a partial file.
constexpr size_t IdMaxSafeFileNameBytes = 200;
// The name when the answer gives none.
constexpr const char* IdDefaultFileName = "index.html";

// AName made safe, byte for byte the same on every system: control bytes, "/", "\" and the
// bytes Windows does not allow in a name (< > : " | ? *) become "_", as do the bytes of a
// broken UTF-8 sequence; leading dots and blanks go (no hidden file, no "..") and trailing
// ones too (Windows drops them itself, so "x." would be "x" there); a name Windows reserves
// for a device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, also with an extension, any
// letter case) gets a "_" in front; a name past IdMaxSafeFileNameBytes is cut. May be empty.
std::string SafeFileName(std::string_view AName);

// The name a download into a directory stores under: the Content-Disposition value's
// proposal (empty text: none), else the last segment of AUrlPath (the final URL's path,
// after redirects, without query), percent-decoded, else IdDefaultFileName; each made safe,
// and the next source taken where one is left empty.
std::string FileNameFromAnswer(std::string_view AContentDisposition, std::string_view AUrlPath);

}  // namespace brondle
