// A download checked against what it should hash to, in the downloader itself against the
// scripted server: /s, the digest fields of the answer, both at once, across a resume; the
// target is replaced only by a document that matched, and the console says what was checked.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/DigestCheck.h"
#include "app/Tovlin.h"
#include "platform/AsciiText.h"
#include "auth/IdCoderMIME.h"
#include "support/ChunkedBody.h"
#include "support/LineEnd.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"
#include "tls/IdHash.h"

using namespace brondle;
using namespace brondle::test;

namespace {

// Runs the downloader against a scripted server for a table of answers and checks what reaches the
// disk and the console. The builders turn a text into hash values, head fields, options and
// expected error lines, so the answer and the expectation come from the same documents. A table
// case starts with old content in the target and a fresh server, then compares console text,
// target, directory and number of connections. Two smaller tests cover quiet mode and the reading
// of the /s argument, the latter without a server.
const std::string kOld = "the target as it was\n";

// Both documents are 3000 bytes long, so a body swapped for the other still fits its
// Content-Length and only the hash can tell them apart.
const std::string kDoc = PatternBytes(3000, 1);
const std::string kOther = PatternBytes(3000, 2);

// Gives the raw hash bytes; Hex writes them for /s and the error text, B64 for the head fields.
TBytes Hashed(TIdHashAlgorithm AAlgorithm, const std::string& AText) {
  TIdHash hash(AAlgorithm);
  hash.Update(AText.data(), AText.size());
  return hash.Final();
}
std::string Hex(TIdHashAlgorithm AAlgorithm, const std::string& AText) { return HexText(Hashed(AAlgorithm, AText)); }
std::string B64(TIdHashAlgorithm AAlgorithm, const std::string& AText) {
  return TIdEncoderMIME().EncodeBytes(Hashed(AAlgorithm, AText));
}

constexpr auto k256 = TIdHashAlgorithm::Sha256;
constexpr auto k512 = TIdHashAlgorithm::Sha512;

// ALines is put straight before Content-Length, so it must be empty or end in a line break of its
// own.
std::string Answer(const std::string& AStatus, const std::string& ALines, const std::string& ABody) {
  return "HTTP/1.1 " + AStatus + "\r\n" + ALines + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" +
         ABody;
}
std::string Ok(const std::string& ALines, const std::string& ABody = kDoc) { return Answer("200 OK", ALines, ABody); }
// The base64 value stands between colons, as a byte sequence of a structured field does. Legacy
// writes the older form without them.
std::string Repr(TIdHashAlgorithm AAlgorithm, const std::string& AText) {
  return "Repr-Digest: " + std::string(HashAlgorithmName(AAlgorithm)) + "=:" + B64(AAlgorithm, AText) + ":\r\n";
}
std::string Content(TIdHashAlgorithm AAlgorithm, const std::string& AText) {
  return "Content-Digest: " + std::string(HashAlgorithmName(AAlgorithm)) + "=:" + B64(AAlgorithm, AText) + ":\r\n";
}
// The algorithm's name comes as text because the cases spell it both SHA-256 and sha-256.
std::string Legacy(const char* AName, TIdHashAlgorithm AAlgorithm, const std::string& AText) {
  return "Digest: " + std::string(AName) + "=" + B64(AAlgorithm, AText) + "\r\n";
}
std::string Option(const char* AName, TIdHashAlgorithm AAlgorithm, const std::string& AText) {
  return "/s:" + std::string(AName) + "=" + Hex(AAlgorithm, AText);
}
// AExpectedOf is the text whose hash was announced, AComputedOf the bytes really hashed. The
// latter differs from kDoc only in the resume cases, where a part or a mixed document is hashed.
std::string Mismatch(TIdHashAlgorithm AAlgorithm, const std::string& ASource, const std::string& AExpectedOf,
                     const std::string& AComputedOf = kDoc) {
  return "Fehler beim Download.\r\nGrund: Checksum mismatch (" + std::string(HashAlgorithmName(AAlgorithm)) + " from " +
         ASource + "): expected " + Hex(AAlgorithm, AExpectedOf) + ", computed " + Hex(AAlgorithm, AComputedOf) +
         ".\r\n";
}

struct Case {
  std::string name;
  std::vector<std::string> options;
  std::vector<std::string> answers;   // one connection each, closed after the answer
  // An empty string is not the same as none: the empty document does replace the old target, with
  // a file of 0 bytes.
  std::optional<std::string> result;  // the target afterwards; none: as it was
  std::string lines;                  // what follows the Download line ("Speichern: " + target + ... for saved)
};

// "T" in lines stands for the target's path.
std::vector<Case> Cases() {
  const std::string etag = "ETag: \"v1\"\r\n";
  const std::string half = kDoc.substr(0, 1000);
  // Announces 3000 bytes but carries 1000, so the close that follows cuts the body short and
  // brings on the retry. Its Repr-Digest covers the whole document and still counts after the
  // resume, even when the second answer brings no digest.
  const std::string firstPart = "HTTP/1.1 200 OK\r\n" + etag + Repr(k256, kDoc) + "Content-Length: 3000\r\n\r\n" + half;
  // A resume asks again for the last 500 of the 1000 bytes stored, to compare them.
  const std::string rest = kDoc.substr(500);
  // The range is fixed, so ABody must have 2500 bytes (500 to 2999). The mismatching resume sends
  // 500 bytes of kDoc and 2000 of kOther: the overlap equals what is stored, and only the hash
  // over all 3000 bytes shows the difference.
  auto part = [&](const std::string& ALines, const std::string& ABody) {
    return Answer("206 Partial Content", "Content-Range: bytes 500-2999/3000\r\n" + etag + ALines, ABody);
  };
  const std::string retry = "Neuer Versuch 1 von 5 in 1 s: Connection closed before the whole body was received.\r\n";
  // In the Geprüft line a comma joins sources that gave the same algorithm, a semicolon separates
  // algorithms, and /s comes first. The byte \201 is written in octal because a hex escape would
  // take the following f as one more digit. In the strongest-algorithm case the sha-256 value is
  // wrong on purpose: success shows that only sha-512 was compared. The field that cannot be read
  // lacks its closing colon and also holds a wrong value, so using it would fail the case.
  return {
      {"/s right", {Option("sha-256", k256, kDoc)}, {Ok("")}, kDoc, "Speichern: T\r\nGepr\201ft:   sha-256 (/s)\r\n"},
      {"/s in capitals and without the dash",
       {"/S:SHA512=" + Hex(k512, kDoc)},
       {Ok("")},
       kDoc,
       "Speichern: T\r\nGepr\201ft:   sha-512 (/s)\r\n"},
      {"/s wrong", {Option("sha256", k256, kOther)}, {Ok("")}, std::nullopt, Mismatch(k256, "/s", kOther)},
      {"Repr-Digest right",
       {},
       {Ok(Repr(k256, kDoc))},
       kDoc,
       "Speichern: T\r\nGepr\201ft:   sha-256 (Repr-Digest)\r\n"},
      {"Repr-Digest wrong", {}, {Ok(Repr(k512, kOther))}, std::nullopt, Mismatch(k512, "Repr-Digest", kOther)},
      {"Content-Digest of a 200 right",
       {},
       {Ok(Content(k512, kDoc))},
       kDoc,
       "Speichern: T\r\nGepr\201ft:   sha-512 (Content-Digest)\r\n"},
      {"Content-Digest of a 200 wrong",
       {},
       {Ok(Content(k256, kOther))},
       std::nullopt,
       Mismatch(k256, "Content-Digest", kOther)},
      {"Digest right",
       {},
       {Ok(Legacy("SHA-256", k256, kDoc))},
       kDoc,
       "Speichern: T\r\nGepr\201ft:   sha-256 (Digest)\r\n"},
      {"Digest wrong", {}, {Ok(Legacy("SHA-512", k512, kOther))}, std::nullopt, Mismatch(k512, "Digest", kOther)},
      {"the strongest algorithm of a field is the one checked",
       {},
       {Ok("Repr-Digest: sha-256=:" + B64(k256, kOther) + ":, sha-512=:" + B64(k512, kDoc) + ":\r\n")},
       kDoc,
       "Speichern: T\r\nGepr\201ft:   sha-512 (Repr-Digest)\r\n"},
      {"md5 and sha are passed over: nothing is checked",
       {},
       {Ok("Repr-Digest: md5=:AAAAAAAAAAAAAAAAAAAAAA==:, sha=:AAAAAAAAAAAAAAAAAAAAAAAAAAA=:\r\nDigest: MD5=AAAA\r\n")},
       kDoc,
       "Speichern: T\r\n"},
      {"a field that cannot be read is passed over",
       {},
       {Ok("Repr-Digest: sha-256=:" + B64(k256, kOther) + "\r\n")},
       kDoc,
       "Speichern: T\r\n"},
      {"option and field agree",
       {Option("sha-256", k256, kDoc)},
       {Ok(Repr(k256, kDoc))},
       kDoc,
       "Speichern: T\r\nGepr\201ft:   sha-256 (/s, Repr-Digest)\r\n"},
      {"option and the field's stronger algorithm",
       {Option("sha-256", k256, kDoc)},
       {Ok(Repr(k512, kDoc) + Repr(k256, kDoc))},
       kDoc,
       "Speichern: T\r\nGepr\201ft:   sha-256 (/s); sha-512 (Repr-Digest)\r\n"},
      {"option right, field wrong",
       {Option("sha-256", k256, kDoc)},
       {Ok(Repr(k512, kOther))},
       std::nullopt,
       Mismatch(k512, "Repr-Digest", kOther)},
      {"option wrong, field right",
       {Option("sha-512", k512, kOther)},
       {Ok(Repr(k256, kDoc))},
       std::nullopt,
       Mismatch(k512, "/s", kOther)},
      {"two fields that disagree",
       {},
       {Ok(Repr(k256, kDoc) + Legacy("sha-256", k256, kOther))},
       std::nullopt,
       Mismatch(k256, "Digest", kOther)},
      {"a chunked body",
       {Option("sha-512", k512, kDoc)},
       {"HTTP/1.1 200 OK\r\n" + Repr(k256, kDoc) + "Transfer-Encoding: chunked\r\n\r\n" +
        ChunkedFrames(kDoc, {1, 2, 700})},
       kDoc,
       "Speichern: T\r\nGepr\201ft:   sha-512 (/s); sha-256 (Repr-Digest)\r\n"},
      {"an empty document",
       {Option("sha-256", k256, "")},
       {Ok(Repr(k256, ""), "")},
       std::string(),
       "Speichern: T\r\nGepr\201ft:   sha-256 (/s, Repr-Digest)\r\n"},
      {"a resumed document is hashed across its attempts",
       {"/w", Option("sha-256", k256, kDoc)},
       {firstPart, part(Repr(k256, kDoc) + Content(k512, rest), rest)},
       kDoc,
       retry + "Speichern: T\r\nGepr\201ft:   sha-256 (/s, Repr-Digest)\r\n"},
      {"a resumed part whose Content-Digest does not match",
       {"/w"},
       {firstPart, part(Content(k256, kOther), rest)},
       std::nullopt,
       retry + Mismatch(k256, "Content-Digest of the part", kOther, rest)},
      {"a resumed document that does not match",
       {"/w"},
       {firstPart, part("", kDoc.substr(500, 500) + kOther.substr(1000))},
       std::nullopt,
       retry + Mismatch(k256, "Repr-Digest", kDoc, half + kOther.substr(1000))},
      {"a mismatch is not tried again",
       {"/w", Option("sha-256", k256, kOther)},
       {Ok("")},
       std::nullopt,
       Mismatch(k256, "/s", kOther)},
  };
}

}  // namespace

TEST(TovlinDigest, ReplacesTheTargetOnlyWithADocumentThatMatchesEveryValue) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("tovlin-digest-");
    const auto target = scratch.Path() / "doc.bin";
    // The old content makes a target left alone distinguishable from one that was replaced.
    WriteWholeFile(target, kOld);
    ScriptedServer server;
    for (const std::string& answer : c.answers) server.AddConnection(ConnScript().AwaitHead().Send(answer).Close());

    std::string out;
    TTovlinEnvironment env = DefaultTovlinEnvironment();
    // Lines arrive without their end; adding \r\n here lets the expected texts be the same on all
    // systems.
    env.WriteLine = [&](const std::string& ALine) { out += ALine + "\r\n"; };
    env.ConsoleText = nullptr;
    env.WriteTerminal = [&](std::string_view AText) {
      // The reason comes on the terminal only; the progress line is left out.
      if (AText.rfind("Grund: ", 0) == 0) out += std::string(AText.substr(0, AText.size() - kEol.size())) + "\r\n";
    };
    env.ReadTimeoutMs = kServerWaitMs;
    // The announced wait of 1 s before a retry takes no time here.
    env.Sleep = [](int) {};
    std::vector<std::string> args = {server.BaseUrl() + "/doc", target.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The result is 0 after a mismatch too, so success and failure show only in the text and the
    // files checked below.
    EXPECT_EQ(RunTovlin(args, env), 0);

    std::string lines = c.lines;
    // "Speichern: " has 11 characters, so the T to be replaced is at offset 11 from the match,
    // also when a retry line comes first. Mismatch texts have no such line and stay as they are.
    if (const size_t at = lines.find("Speichern: T"); at != std::string::npos)
      lines.replace(at + 11, 1, target.string());
    // Skips everything up to the end of the Download line; 2 is the length of "\r\n".
    const size_t afterDownload = out.find("\r\n", out.find("Download:  ")) + 2;
    EXPECT_EQ(out.substr(afterDownload), lines);
    // Comparing inside EXPECT_TRUE keeps 3000 bytes of pattern out of a failure message.
    EXPECT_TRUE(ReadWholeFile(target) == c.result.value_or(kOld));
    // No partial or record file may stay behind, not even after a mismatch.
    EXPECT_EQ(DirectoryEntries(scratch.Path()), std::set<std::string>{"doc.bin"});
    // Shows that a mismatch under /w leads to no further request, and that a resume takes exactly
    // two.
    EXPECT_EQ(server.ConnectionCount(), c.answers.size());
  }
}

// Both /s and the field match here, so without /q a Speichern and a Geprüft line would be written.
TEST(TovlinDigest, QuietSaysNothingAfterAVerifiedDownload) {
  ScratchDir scratch("tovlin-digest-");
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send(Ok(Repr(k256, kDoc))).Close());
  std::string out;
  TTovlinEnvironment env = DefaultTovlinEnvironment();
  env.WriteLine = [&](const std::string& ALine) { out += ALine + "\r\n"; };
  env.WriteTerminal = nullptr;
  env.ReadTimeoutMs = kServerWaitMs;
  const auto target = scratch.Path() / "doc.bin";
  EXPECT_EQ(RunTovlin({server.BaseUrl() + "/doc", target.string(), "/q", Option("sha-256", k256, kDoc)}, env), 0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(ReadWholeFile(target) == kDoc);
}

TEST(ChecksumOption, ReadsAKnownAlgorithmAndAValueOfItsLength) {
  // 64 digits are the 32 bytes of SHA-256, 128 the 64 bytes of SHA-512. The capital F also tests
  // that digits are read in either case.
  const std::string hex256(64, 'a');
  const std::string hex512(128, 'F');
  struct OptionCase {
    std::string arg;
    TChecksumOptionRead read;
    const char* algorithm;  // when read
  };
  // Malformed means the argument is a /s option but unusable; Other means it is not this option at
  // all, as with /sha-256=, which lacks the colon after the s. The md5 and sha-1 values have the
  // right length for their algorithms, so it is the algorithm that is refused. The values with a g
  // or a space still have 64 characters, so the bad character decides and not the length.
  const OptionCase cases[] = {
      {"/s:sha-256=" + hex256, TChecksumOptionRead::Read, "sha-256"},
      {"/S:SHA256=" + hex256, TChecksumOptionRead::Read, "sha-256"},
      {"/s:Sha-512=" + hex512, TChecksumOptionRead::Read, "sha-512"},
      {"/s:sha512=" + hex512, TChecksumOptionRead::Read, "sha-512"},
      {"/s", TChecksumOptionRead::Malformed, ""},
      {"/S:", TChecksumOptionRead::Malformed, ""},
      {"/s:sha-256", TChecksumOptionRead::Malformed, ""},
      {"/s:sha-256=", TChecksumOptionRead::Malformed, ""},
      {"/s:md5=" + std::string(32, 'a'), TChecksumOptionRead::Malformed, ""},
      {"/s:sha-1=" + std::string(40, 'a'), TChecksumOptionRead::Malformed, ""},
      {"/s:sha-256=" + hex256.substr(1), TChecksumOptionRead::Malformed, ""},
      {"/s:sha-256=" + hex256 + "aa", TChecksumOptionRead::Malformed, ""},
      {"/s:sha-256=" + hex512, TChecksumOptionRead::Malformed, ""},
      {"/s:sha-512=" + hex256, TChecksumOptionRead::Malformed, ""},
      {"/s:sha-256=" + hex256.substr(1) + "g", TChecksumOptionRead::Malformed, ""},
      {"/s:sha-256= " + hex256.substr(1), TChecksumOptionRead::Malformed, ""},
      {"/s:=" + hex256, TChecksumOptionRead::Malformed, ""},
      {"/sha-256=" + hex256, TChecksumOptionRead::Other, ""},
      {"s:sha-256=" + hex256, TChecksumOptionRead::Other, ""},
      {"-s:sha-256=" + hex256, TChecksumOptionRead::Other, ""},
      {"/q", TChecksumOptionRead::Other, ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.arg);
    // Made anew for each case, so that no value from an earlier one can pass for a result.
    TChecksumOption option;
    const TChecksumOptionRead read = ReadChecksumOption(c.arg, option);
    EXPECT_EQ(read, c.read);
    // The option's content is checked only after a successful read.
    if (read == TChecksumOptionRead::Read) {
      EXPECT_STREQ(HashAlgorithmName(option.Algorithm), c.algorithm);
      EXPECT_EQ(option.Value.size(), HashLength(option.Algorithm));
      // HexText writes small letters, so the argument's digits are lowered before comparing: 128
      // times F must come back as 128 times f.
      EXPECT_EQ(HexText(option.Value), LowerCaseAscii(c.arg.substr(c.arg.find('=') + 1)));
    }
  }
}
