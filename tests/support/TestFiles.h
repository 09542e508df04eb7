// Small file helpers for tests that look at what a download left on disk.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

namespace brondle::test {

inline std::string ReadWholeFile(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::filesystem::path& APath, const std::string& AContent) {
  std::ofstream(APath, std::ios::binary) << AContent;
}

// ASize bytes of every value but a few, different for each ASeed, where a byte out of place
// shows: a document for tests to cut, resume and hash.
inline std::string PatternBytes(size_t ASize, int ASeed) {
  std::string out(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) out[i] = static_cast<char>((i * 13 + static_cast<size_t>(ASeed) * 7) % 253);
  return out;
}

// The names in a directory: what a test expects to find there, and nothing else.
inline std::set<std::string> DirectoryEntries(const std::filesystem::path& ADir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(ADir)) names.insert(e.path().filename().string());
  return names;
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& APrefix) {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / (APrefix + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace brondle::test
