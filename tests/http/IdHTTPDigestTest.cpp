#include "http/IdHTTPDigest.h"

#include <gtest/gtest.h>

#include <string>

#include "message/IdHeaderList.h"

using namespace brondle;

namespace {

// "abc" and "" under SHA-256, in Base64, for values of the right length.
constexpr const char* kAbc256 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
constexpr const char* kAbc512 =
    "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==";

// The members as "name=hex,..." so that a row reads at a glance; "-" for a value not read.
std::string Shown(const std::optional<std::vector<TIdDigestValue>>& AValues) {
  if (!AValues) return "-";
  std::string text;
  for (const auto& v : *AValues) text += (text.empty() ? "" : ",") + v.Algorithm + "=" + HexText(v.Value);
  return text;
}

struct FieldCase {
  const char* field;
  const char* want;
};

const FieldCase kDictionary[] = {
    {"sha-256=:AAEC:", "sha-256=000102"},
    {"sha-256=:AAEC:, sha-512=:/w==:", "sha-256=000102,sha-512=ff"},
    {"sha-256=:AAEC:,sha-512=:/w==:", "sha-256=000102,sha-512=ff"},
    {"  sha-256=:AAEC:\t,\tsha-512=:/w==:", "sha-256=000102,sha-512=ff"},
    {"sha-256=:/w:", "sha-256=ff"},                            // padding left out
    {"sha-256=::", "sha-256="},                                // an empty sequence is a value
    {"sha-256=:AAEC:;foo=1;bar=\"x\";baz", "sha-256=000102"},  // parameters dropped
    {"sha-256=:AAEC:, sha-256=:/w==:", "sha-256=ff"},          // the later one stands
    {"sha-256=:AAEC:, md5=:/w==:, unixsum=30", "sha-256=000102,md5=ff"},
    {"id-sha-256=?1, x=tok/en:a, y=-1.5, z=\"a\\\"b\", flag", ""},  // other kinds skipped
    {"sha-256=:AAEC", "-"},                                         // the sequence has no end
    {"sha-256=:AA*C:", "-"},                                        // a byte outside the alphabet
    {"sha-256=:A:", "-"},                                           // one character holds no byte
    {"sha-256=:AA=A:", "-"},                                        // data after the padding
    {"sha-256=:AAE=:", "sha-256=0001"},
    {"sha-256=:AA=:", "-"},    // padding of the wrong length
    {"SHA-256=:AAEC:", "-"},   // keys are lower case
    {"sha-256=:AAEC:,", "-"},  // a comma with nothing after it
    {"sha-256=:AAEC: sha-512=:/w==:", "-"},
    {"sha-256=(:AAEC:)", "-"},          // inner lists are not part of these fields
    {"sha-256=1234567890123456", "-"},  // an integer of 16 digits
    {"", "-"},
    {"sha-256=\"open", "-"},
    {"sha-256=?2", "-"},
};

TEST(DigestDictionary, ReadsByteSequencesByTheStructuredFieldGrammar) {
  for (const auto& c : kDictionary) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(Shown(ParseDigestDictionary(c.field)), c.want);
  }
}

TEST(DigestDictionary, EveryCutOfAGoodValueIsReadAsItsOwnTextOrNotAtAll) {
  // The value arrives whole inside a head line, but a cut value must never pass for the
  // whole: each prefix either breaks the grammar or is a dictionary of its own members.
  const std::string field = std::string("sha-512=:") + kAbc512 + ":;p=1, sha-256=:" + kAbc256 + ":";
  const auto whole = ParseDigestDictionary(field);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 2u);
  for (size_t cut = 0; cut < field.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const auto part = ParseDigestDictionary(field.substr(0, cut));
    if (!part) continue;
    ASSERT_LE(part->size(), 1u);
    if (part->empty()) continue;
    // The only cut that reads is one that ends after the first member, and gives it whole.
    EXPECT_EQ((*part)[0].Algorithm, "sha-512");
    EXPECT_EQ((*part)[0].Value, (*whole)[0].Value);
  }
}

TEST(DigestDictionary, AFieldOfTooManyMembersIsNotRead) {
  std::string field;
  for (size_t i = 0; i < IdMaxDigestMembers; ++i) field += (i ? ", a" : "a") + std::to_string(i) + "=:AA==:";
  EXPECT_TRUE(ParseDigestDictionary(field));
  EXPECT_FALSE(ParseDigestDictionary(field + ", b=:AA==:"));
  EXPECT_FALSE(ParseLegacyDigest(field + ",b=AA=="));
}

const FieldCase kLegacy[] = {
    {"SHA-256=AAEC", "SHA-256=000102"},
    {"sha-256=AAEC,SHA-512=/w==", "sha-256=000102,SHA-512=ff"},
    {" MD5=AAEC , SHA-256=/w== ", "MD5=000102,SHA-256=ff"},
    {"SHA-256=", "-"},
    {"=AAEC", "-"},
    {"SHA-256", "-"},
    {"SHA 256=AAEC", "-"},
    {"SHA-256=AA*C", "-"},
    {"SHA-256=AAEC,", "-"},
    {"SHA-256=\"AAEC\"", "-"},
};

TEST(LegacyDigest, ReadsAlgorithmAndBase64Pairs) {
  for (const auto& c : kLegacy) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(Shown(ParseLegacyDigest(c.field)), c.want);
  }
}

struct StrongestCase {
  const char* field;
  const char* algorithm;  // "" for none
};

const StrongestCase kStrongest[] = {
    {"sha-256=:AAEC:", "sha-256"},
    {"sha-256=:AAEC:, sha-512=:/w==:", "sha-512"},
    {"sha-512=:/w==:, sha-256=:AAEC:", "sha-512"},
    {"md5=:AAEC:, sha=:AAEC:", ""},  // broken algorithms count for nothing
    {"sha-256=:AAEC:, md5=:AAEC:", "sha-256"},
    {"crc32c=:AAEC:", ""},
};

TEST(StrongestDigest, TakesTheStrongestSupportedAlgorithmAndPassesOverTheRest) {
  for (const auto& c : kStrongest) {
    SCOPED_TRACE(c.field);
    const auto chosen = StrongestDigest(*ParseDigestDictionary(c.field));
    EXPECT_EQ(chosen ? HashAlgorithmName(chosen->Algorithm) : "", std::string(c.algorithm));
  }
  // Digest's names are case-blind.
  const auto legacy = StrongestDigest(*ParseLegacyDigest("SHA-256=AAEC,SHA-512=/w=="));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->Algorithm, TIdHashAlgorithm::Sha512);
  EXPECT_EQ(HexText(legacy->Value), "ff");
}

TEST(DigestField, JoinsTheLinesOfOneFieldAndReadsEachByItsOwnGrammar) {
  TIdHeaderList headers;
  headers.Add("Repr-Digest: sha-256=:AAEC:");
  headers.Add("Content-Digest: sha-256=:/w==:");
  headers.Add("repr-digest: sha-512=:/w==:");
  headers.Add("Digest: SHA-256=AAEC");
  EXPECT_EQ(Shown(ReadDigestField(headers, "Repr-Digest")), "sha-256=000102,sha-512=ff");
  EXPECT_EQ(Shown(ReadDigestField(headers, "Content-Digest")), "sha-256=ff");
  EXPECT_EQ(Shown(ReadDigestField(headers, "Digest")), "SHA-256=000102");
  headers.Add("Digest: SHA-256");  // one broken line spoils the field
  EXPECT_EQ(Shown(ReadDigestField(headers, "Digest")), "-");
  EXPECT_EQ(Shown(ReadDigestField(TIdHeaderList(), "Repr-Digest")), "-");
}

TEST(HashAlgorithm, NamesAndHexForTheCommandLine) {
  for (const char* name : {"sha-256", "SHA256", "Sha-256"})
    EXPECT_EQ(HashAlgorithmOfName(name), TIdHashAlgorithm::Sha256) << name;
  for (const char* name : {"sha-512", "SHA512"}) EXPECT_EQ(HashAlgorithmOfName(name), TIdHashAlgorithm::Sha512) << name;
  for (const char* name : {"md5", "sha-1", "sha", "sha-384", "sha--256", ""})
    EXPECT_FALSE(HashAlgorithmOfName(name)) << name;
  EXPECT_EQ(HexText(*BytesOfHex("00aBfF")), "00abff");
  for (const char* text : {"", "0", "abc", "0g", " 00"}) EXPECT_FALSE(BytesOfHex(text)) << text;
}

}  // namespace
