/*
 * Answers questions about file names through POSIX calls, while expanding and joining names is
 * pure text work, apart from asking for the current directory when a name is relative. The
 * existence tests share one pattern: an empty name is false, and so is a failed stat or lstat.
 */
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/Files.h"
#include "platform/Errors.h"

namespace brondle {

namespace {

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // ERANGE means the path did not fit, so the buffer doubles and the call is repeated; another
    // error ends the loop.
    if (errno != ERANGE) {
      // Saved first, because building the exception's text could overwrite errno.
      const int err = errno;
      throw EOSError("Cannot read the current directory", err);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string ExpandFileName(std::string_view AFileName) {
  if (AFileName.empty()) return std::string();
  std::string path =
      AFileName.front() == '/' ? std::string(AFileName) : CurrentDirectory() + "/" + std::string(AFileName);
  const bool trailing = path.size() > 1 && path.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    const size_t next = path.find('/', i);
    const size_t end = next == std::string::npos ? path.size() : next;
    const std::string_view seg(path.data() + i, end - i);
    // With nothing left to pop, ".." is ignored: "/../a" becomes "/a". From /home/u, "../x/./y/"
    // becomes "/home/x/y/", its final slash restored after the loop.
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.emplace_back(seg);
    }
    i = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  // The root returns before the trailing slash is added, so "//" gives "/".
  if (out.empty()) return "/";
  if (trailing) out += "/";
  return out;
}

bool FileExists(std::string_view AFileName) {
  struct stat st {};
  return !AFileName.empty() && ::stat(std::string(AFileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view AFileName) {
  struct stat st {};
  return !AFileName.empty() && ::stat(std::string(AFileName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NameTaken(std::string_view AFileName) {
  struct stat st {};
  // Unlike stat, lstat looks at the link itself, so a dangling link is taken here though
  // FileExists denies it.
  return !AFileName.empty() && ::lstat(std::string(AFileName).c_str(), &st) == 0;
}

std::vector<std::string> DirectoryNames(std::string_view ADirectory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(std::string(ADirectory).c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string FileNameFromUtf8(std::string_view AName) { return std::string(AName); }

bool EndsWithPathSeparator(std::string_view AFileName) { return !AFileName.empty() && AFileName.back() == '/'; }

std::string JoinFileName(std::string_view ADirectory, std::string_view AName) {
  std::string joined(ADirectory);
  if (!EndsWithPathSeparator(joined)) joined += '/';
  return joined.append(AName);
}

}  // namespace brondle
