// The hashes of a checked download run on a thread of their own beside the one that stores
// the bytes: what they compute must not depend on how the two interleave.
#include "app/DigestCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "tls/IdHash.h"

using namespace brondle;

namespace {

std::string Document(size_t ASize) {
  std::string out(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) out[i] = static_cast<char>((i * 31 + i / 977) % 256);
  return out;
}

TBytes Sha256(const std::string& AText) {
  TIdHash hash(TIdHashAlgorithm::Sha256);
  hash.Update(AText.data(), AText.size());
  return hash.Final();
}

}  // namespace

TEST(DigestWorker, HashesEveryStoredPieceInOrderWhateverTheirSizes) {
  // More than the worker holds at once, in pieces of every size from one byte up.
  const std::string doc = Document(9 * 1024 * 1024 + 5);
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "right value" : "wrong value");
    TBytes value = Sha256(doc);
    if (!right) value[0] ^= 1;
    TDigestCheck check(TChecksumOption{TIdHashAlgorithm::Sha256, value});
    check.BeginAnswer({}, 0);
    size_t at = 0;
    for (size_t piece = 1; at < doc.size(); piece = piece * 3 % 700001 + 1) {
      const size_t count = std::min(piece, doc.size() - at);
      check.Stored(static_cast<int64_t>(at), doc.data() + at, count);
      at += count;
    }
    if (right) {
      EXPECT_EQ(check.Verify(nullptr, static_cast<int64_t>(doc.size())), "sha-256 (/s)");
    } else {
      EXPECT_THROW(check.Verify(nullptr, static_cast<int64_t>(doc.size())), EIdDigestMismatch);
    }
  }
}

TEST(DigestWorker, AResumedPartIsHashedForItselfAndForTheDocument) {
  const std::string doc = Document(3 * 1024 * 1024);
  const size_t from = 1024 * 1024 + 17;
  TDigestFields part;
  TIdHash hash(TIdHashAlgorithm::Sha256);
  hash.Update(doc.data() + from - 100, doc.size() - from + 100);
  part.Content = std::vector<TIdDigestValue>{{"sha-256", hash.Final()}};
  TDigestCheck check(TChecksumOption{TIdHashAlgorithm::Sha256, Sha256(doc)});
  check.BeginAnswer({}, 0);
  check.Stored(0, doc.data(), from);
  // The part repeats the last 100 stored bytes before it continues.
  check.BeginAnswer(part, static_cast<int64_t>(from - 100));
  for (size_t at = from - 100; at < doc.size(); at += 65536) {
    check.Stored(static_cast<int64_t>(at), doc.data() + at, std::min<size_t>(65536, doc.size() - at));
  }
  EXPECT_NO_THROW(check.EndAnswer());
  EXPECT_EQ(check.Verify(nullptr, static_cast<int64_t>(doc.size())), "sha-256 (/s)");
}

// Dropping a check in the middle of a body (a failure, a start over) leaves no thread behind.
TEST(DigestWorker, ACheckDroppedWithBytesStillQueuedEndsCleanly) {
  const std::string doc = Document(8 * 1024 * 1024);
  for (int round = 0; round < 20; ++round) {
    TDigestCheck check(TChecksumOption{TIdHashAlgorithm::Sha512, TBytes(64, 0)});
    check.BeginAnswer({}, 0);
    check.Stored(0, doc.data(), doc.size() / 2);
    check.BeginAnswer({}, 0);  // the document starts over
    check.Stored(0, doc.data(), 4096);
  }
}
