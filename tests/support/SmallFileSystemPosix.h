// A small file system of its own for tests that need a disk that fills: a tmpfs of a given
// size mounted on a fresh directory, unmounted again at the end. Mounting needs root (or the
// right to mount); where it is not allowed the test is skipped with the reason.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace brondle::test {

class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& AMountPoint, int64_t ABytes) : path_(AMountPoint) {
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + std::to_string(ABytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("cannot mount a small tmpfs to fill (") + std::strerror(errno) +
             "): needs root or the right to mount";
    }
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Path() const { return path_; }
  int64_t FreeBytes() const {
    struct statvfs st {};
    if (::statvfs(path_.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace brondle::test
