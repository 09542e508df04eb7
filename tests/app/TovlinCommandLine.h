#pragma once

// What the tests of the built tovlin program share: its fixed lines, the request it sends by
// default, files in and out, and a fixture that runs it in a temporary directory of its own.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/ChildProcess.h"
#include "support/LineEnd.h"
#include "support/ScriptedServer.h"

namespace brondle::test {

inline const std::string kBanner = "brondleHTTP 1.00 - (c) 2026 die brondleHTTP-Entwickler" + kEol + kEol;
inline const std::string kFailed = "Fehler beim Download." + kEol;

// The GET of ATarget that tovlin sends to AServer; AHost is the Host line's value when the
// URL named the server otherwise than by its address.
inline std::string ExpectedRequest(const ScriptedServer& AServer, const std::string& ATarget,
                                   const std::string& AHost = std::string()) {
  return "GET " + ATarget + " HTTP/1.1\r\n" +
         "Host: " + (AHost.empty() ? "127.0.0.1:" + std::to_string(AServer.Port()) : AHost) +
         "\r\n"
         "Accept: text/html, */*\r\n"
         "Accept-Encoding: identity\r\n"
         "User-Agent: Mozilla/3.0 (compatible; brondleHTTP Library)\r\n"
         "\r\n";
}

// A 200 answer carrying ABody.
inline std::string Ok(const std::string& ABody) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
}

// ATemplate with every AMark in it replaced by APort: a URL or an answer written before the
// server it names had its port.
inline std::string WithPort(std::string ATemplate, int APort, const std::string& AMark = "PORT") {
  for (size_t at = ATemplate.find(AMark); at != std::string::npos; at = ATemplate.find(AMark, at)) {
    ATemplate.replace(at, AMark.size(), std::to_string(APort));
  }
  return ATemplate;
}

// In one read: a 64 MiB body taken byte by byte costs seconds in a debug build.
inline std::string ReadFile(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Empty when equal; otherwise where the bytes part, without printing a large body whole.
inline std::string FirstDifference(const std::string& AGot, const std::string& AWant) {
  if (AGot == AWant) return "";
  std::size_t at = 0;
  while (at < AGot.size() && at < AWant.size() && AGot[at] == AWant[at]) ++at;
  return "byte " + std::to_string(at) + " of " + std::to_string(AGot.size()) + " (wanted " +
         std::to_string(AWant.size()) + "): \"" + AGot.substr(at, 16) + "\" instead of \"" + AWant.substr(at, 16) +
         "\"";
}

inline void WriteFile(const std::filesystem::path& APath, const std::string& AContent) {
  std::ofstream(APath, std::ios::binary) << AContent;
}

#ifdef TOVLIN_EXE
class TovlinCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("tovlin-cli-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir_ / "locked.txt", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  ChildResult Run(const std::vector<std::string>& AArgs) { return RunChild(TOVLIN_EXE, AArgs, 20000, dir_.string()); }

  std::filesystem::path dir_;
};
#endif  // TOVLIN_EXE

}  // namespace brondle::test
