#include <windows.h>

#include <string>
#include <vector>

#include "app/Files.h"
#include "platform/Errors.h"

namespace brondle {

std::string ExpandFileName(std::string_view AFileName) {
  if (AFileName.empty()) return std::string();
  const std::string name(AFileName);
  // The system resolves drive-relative and current-directory names and folds "." and "..";
  // it asks for more room when the first buffer is too small.
  std::vector<char> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetFullPathNameA(name.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) {
      const DWORD err = GetLastError();
      throw EOSError("Cannot expand the file name \"" + name + "\"", static_cast<int>(err));
    }
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(n + 1);
  }
}

bool FileExists(std::string_view AFileName) {
  if (AFileName.empty()) return false;
  const DWORD attributes = GetFileAttributesA(std::string(AFileName).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(std::string_view AFileName) {
  if (AFileName.empty()) return false;
  const DWORD attributes = GetFileAttributesA(std::string(AFileName).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The attributes of a link are its own, so a link that points nowhere is found too.
bool NameTaken(std::string_view AFileName) {
  return !AFileName.empty() && GetFileAttributesA(std::string(AFileName).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> DirectoryNames(std::string_view ADirectory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(JoinFileName(ADirectory, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string_view name(found.cFileName);
    if (name != "." && name != "..") names.emplace_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

std::string FileNameFromUtf8(std::string_view AName) {
  if (AName.empty()) return std::string();
  const int wideLength = MultiByteToWideChar(CP_UTF8, 0, AName.data(), static_cast<int>(AName.size()), nullptr, 0);
  if (wideLength <= 0) return std::string(AName.size(), '_');
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, AName.data(), static_cast<int>(AName.size()), wide.data(), wideLength);
  // No best fit: a character the code page lacks must not turn into a look-alike such as a
  // separator or a dot.
  const int length =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr, 0, "_", nullptr);
  if (length <= 0) return std::string(AName.size(), '_');
  std::string name(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, name.data(), length, "_", nullptr);
  return name;
}

bool EndsWithPathSeparator(std::string_view AFileName) {
  return !AFileName.empty() && (AFileName.back() == '/' || AFileName.back() == '\\');
}

std::string JoinFileName(std::string_view ADirectory, std::string_view AName) {
  std::string joined(ADirectory);
  if (!EndsWithPathSeparator(joined)) joined += '\\';
  return joined.append(AName);
}

}  // namespace brondle
