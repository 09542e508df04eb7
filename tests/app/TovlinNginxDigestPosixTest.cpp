// tovlin's checks against a server that no one here wrote: nginx sends Repr-Digest,
// Content-Digest and Digest for the files it serves (add_header), right ones and wrong ones.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "auth/IdCoderMIME.h"
#include "support/LineEnd.h"
#include "support/NginxServer.h"
#include "support/TestFiles.h"
#include "tls/IdHash.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle;
using namespace brondle::test;

namespace {

TBytes Hashed(TIdHashAlgorithm AAlgorithm, const std::string& AText) {
  TIdHash hash(AAlgorithm);
  hash.Update(AText.data(), AText.size());
  return hash.Final();
}
std::string B64(TIdHashAlgorithm AAlgorithm, const std::string& AText) {
  return TIdEncoderMIME().EncodeBytes(Hashed(AAlgorithm, AText));
}

struct Served {
  const char* path;
  std::string header;  // the add_header line, "" for none
};

}  // namespace

TEST(TovlinNginx, ChecksTheDigestFieldsNginxSendsAndTheChecksumGiven) {
  const std::string nginx = FindNginx();
  if (nginx.empty()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs nginx-light)";
  std::string doc(300 * 1024 + 7, '\0');
  std::mt19937 gen(7);
  for (char& c : doc) c = static_cast<char>(gen() & 0xFF);
  const std::string other = doc.substr(1) + "x";

  using A = TIdHashAlgorithm;
  const std::vector<Served> served = {
      {"/plain.bin", ""},
      {"/repr-good.bin", "Repr-Digest \"sha-256=:" + B64(A::Sha256, doc) + ":\""},
      {"/repr-bad.bin", "Repr-Digest \"sha-512=:" + B64(A::Sha512, other) + ":\""},
      {"/content-good.bin", "Content-Digest \"sha-512=:" + B64(A::Sha512, doc) + ":\""},
      {"/content-bad.bin", "Content-Digest \"sha-256=:" + B64(A::Sha256, other) + ":\""},
      {"/legacy-good.bin", "Digest \"SHA-256=" + B64(A::Sha256, doc) + "\""},
      {"/legacy-bad.bin", "Digest \"SHA-512=" + B64(A::Sha512, other) + "\""},
      {"/md5.bin", "Digest \"MD5=" + B64(A::Sha256, other).substr(0, 24) + "\""},
  };
  // The same files once more, slowed per connection so that /p really runs its parts side
  // by side; the log tells the parts (206) apart.
  const std::vector<Served> inParts = {
      {"/parts/plain.bin", ""},
      {"/parts/repr-good.bin", served[1].header},
      {"/parts/repr-bad.bin", served[2].header},
  };
  ScratchDir scratch("tovlin-nginx-digest-");
  const fs::path dir = scratch.Path();
  std::string locations = "    access_log " + (dir / "access.log").string() + ";\n";
  for (const auto* list : {&served, &inParts}) {
    for (const Served& s : *list) {
      locations += "    location = " + std::string(s.path) + " { alias DIR/www/doc.bin;" +
                   (s.header.empty() ? "" : " add_header " + s.header + ";") +
                   (list == &inParts ? " limit_rate 256k;" : "") + " }\n";
    }
  }
  NginxServer server(nginx, locations, {{"www/doc.bin", doc}});
  ASSERT_NE(server.Port(), 0) << server.Output();

  const std::string sha256 = HexText(Hashed(A::Sha256, doc));
  const std::string wrong256 = HexText(Hashed(A::Sha256, other));
  struct Case {
    const char* path;
    std::vector<std::string> options;
    const char* checked;  // the line after Speichern; nullptr: the download fails
  };
  const Case cases[] = {
      {"/plain.bin", {"/s:sha-256=" + sha256}, "sha-256 (/s)"},
      {"/plain.bin", {"/s:SHA256=" + wrong256}, nullptr},
      {"/repr-good.bin", {}, "sha-256 (Repr-Digest)"},
      {"/repr-good.bin", {"/s:sha-256=" + sha256}, "sha-256 (/s, Repr-Digest)"},
      {"/repr-good.bin", {"/s:sha-256=" + wrong256}, nullptr},
      {"/repr-bad.bin", {}, nullptr},
      {"/repr-bad.bin", {"/s:sha-256=" + sha256}, nullptr},
      {"/content-good.bin", {}, "sha-512 (Content-Digest)"},
      {"/content-bad.bin", {}, nullptr},
      {"/legacy-good.bin", {}, "sha-256 (Digest)"},
      {"/legacy-bad.bin", {}, nullptr},
      {"/md5.bin", {}, ""},
      {"/parts/plain.bin", {"/p", "/s:sha-256=" + sha256}, "sha-256 (/s)"},
      {"/parts/plain.bin", {"/p", "/s:sha-256=" + wrong256}, nullptr},
      {"/parts/repr-good.bin", {"/p"}, "sha-256 (Repr-Digest)"},
      {"/parts/repr-bad.bin", {"/p"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.options.empty() ? "" : " " + c.options[0]));
    const fs::path target = dir / "out.bin";
    WriteWholeFile(target, "old");
    std::vector<std::string> args = {server.Url(c.path), target.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ChildResult r = RunChild(TOVLIN_EXE, args);
    EXPECT_EQ(r.exitCode, 0);
    const std::string tail = r.out.substr(r.out.find(kEol, r.out.find("Download:  ")) + kEol.size());
    if (c.checked == nullptr) {
      EXPECT_EQ(tail, "Fehler beim Download." + kEol);
      EXPECT_EQ(ReadWholeFile(target), "old");
    } else {
      EXPECT_EQ(tail, "Speichern: " + target.string() + kEol +
                          (*c.checked ? std::string("Gepr\201ft:   ") + c.checked + kEol : std::string()));
      EXPECT_TRUE(ReadWholeFile(target) == doc);
    }
    EXPECT_FALSE(fs::exists(dir / "out.bin.tovlin-partial"));
  }
  // Each /p case came in parts: nginx answered ranges of it.
  const std::string log = ReadWholeFile(dir / "access.log");
  for (const Served& s : inParts) {
    EXPECT_NE(log.find("\"GET " + std::string(s.path) + " HTTP/1.1\" 206 "), std::string::npos) << s.path << "\n"
                                                                                                << log;
  }
}

#endif  // TOVLIN_EXE
