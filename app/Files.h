#pragma once

#include <string>
#include <string_view>

namespace brondle {

// The absolute form of a file name: a relative name is taken against the current directory;
// "." segments and repeated separators are dropped and ".." climbs one directory (never above
// the root), without asking the file system. An empty name gives an empty result.
std::string ExpandFileName(std::string_view AFileName);

// True when the name denotes an existing file that is not a directory.
bool FileExists(std::string_view AFileName);

// At most AMaxBytes from the start of a file (fewer when the file is shorter); the rest of
// the file is never read. Throws EFOpenError when the file cannot be opened and EReadError
// when it cannot be read.
std::string ReadFileHead(const std::string& AFileName, size_t AMaxBytes);

}  // namespace brondle
