#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brondle {

// The absolute form of a file name: a relative name is taken against the current directory;
// "." segments and repeated separators are dropped and ".." climbs one directory (never above
// the root), without asking the file system. An empty name gives an empty result.
std::string ExpandFileName(std::string_view AFileName);

// True when the name denotes an existing file that is not a directory.
bool FileExists(std::string_view AFileName);
// True when the name denotes an existing directory (through symbolic links).
bool DirectoryExists(std::string_view AFileName);
// True when anything at all has the name: a file, a directory, a device, a symbolic link
// even where it points nowhere.
bool NameTaken(std::string_view AFileName);
// Whether the name ends in a separator of directories ("/", on Windows also "\").
bool EndsWithPathSeparator(std::string_view AFileName);
// A file name given as UTF-8 (a name taken from a server's answer) as the system's file
// functions take names: unchanged on POSIX systems, in the ANSI code page on Windows, with
// "_" for each character that code page cannot write.
std::string FileNameFromUtf8(std::string_view AName);
// ADirectory and AName joined by one separator.
std::string JoinFileName(std::string_view ADirectory, std::string_view AName);

// The names of the entries of a directory, without "." and "..", in no set order; empty when
// it cannot be read.
std::vector<std::string> DirectoryNames(std::string_view ADirectory);

// At most AMaxBytes from the start of a file (fewer when the file is shorter); the rest of
// the file is never read. Throws EFOpenError when the file cannot be opened and EReadError
// when it cannot be read.
std::string ReadFileHead(const std::string& AFileName, size_t AMaxBytes);

}  // namespace brondle
