#pragma once

// Checking a download against the values it should hash to: the "/s:<algorithm>=<hex>" of the
// command line and the digest fields of the answers (Repr-Digest and Digest for the whole
// document, Content-Digest for one answer's content). The bytes are hashed as they are
// stored, on a thread of their own while the next ones arrive, so a checked download is read
// from the network once and, where one connection wrote it in order, never read back; the
// target is replaced only after every value has matched.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/DocumentClient.h"
#include "core/IdException.h"
#include "http/IdHTTPDigest.h"
#include "platform/Streams.h"

namespace brondle {

class TIdHash;

// The stored bytes are not the ones a checksum or digest field names.
BRONDLE_EXCEPTION_CLASS(EIdDigestMismatch, EIdException);

// "/s:<algorithm>=<hex>": the algorithm as HashAlgorithmOfName reads it, the value in hex of
// exactly its length.
struct TChecksumOption {
  TIdHashAlgorithm Algorithm = TIdHashAlgorithm::Sha256;
  TBytes Value;
};

enum class TChecksumOptionRead : uint8_t {
  Other,      // not this option
  Read,       // AOption holds it
  Malformed,  // "/s" in any letter case, but not a known algorithm and a value of its length
};
TChecksumOptionRead ReadChecksumOption(std::string_view AArg, TChecksumOption& AOption);

// The values one download is checked against and the hashes that check them, fed with the
// bytes in the order they are stored.
class TDigestCheck {
 public:
  explicit TDigestCheck(std::optional<TChecksumOption> AOption);
  ~TDigestCheck();
  TDigestCheck(const TDigestCheck&) = delete;
  TDigestCheck& operator=(const TDigestCheck&) = delete;

  // An answer whose body is stored from AFrom of the document on: 0 drops whatever was
  // hashed before (the document starts over), more continues it (a resumed part). The hashes
  // of the whole document are chosen where it starts: a value that a later answer brings
  // is checked by one of them where it can be, and otherwise against the stored file, read
  // back once by Verify.
  void BeginAnswer(const TDigestFields& AFields, int64_t AFrom);
  // Bytes stored at AOffset of the document.
  void Stored(int64_t AOffset, const void* AData, size_t ACount);
  // The answer's body has arrived whole: its Content-Digest, where it covers a part, is
  // checked now. Raises EIdDigestMismatch.
  void EndAnswer();
  // The document is complete: every value it must hash to is checked, where a running hash
  // did not see every byte in order against the stored file read back once. Raises
  // EIdDigestMismatch naming the algorithm, the expected value, its source and the computed
  // value; answers what was checked ("sha-256 (/s, Repr-Digest)"), empty when nothing was.
  // AReadBack reads ACount stored bytes from AFrom (null where the stored bytes cannot be
  // read back); ALength is the document's length.
  using TReadBack = std::function<std::string(int64_t AFrom, int64_t ACount)>;
  std::string Verify(const TReadBack& AReadBack, int64_t ALength);
  // From here on the bytes reach the file out of order (several connections write parts at
  // their offsets): every value of the whole document is checked against the stored file,
  // read back once by Verify, and the running hashes take no more bytes.
  void OutOfOrder();

  // Whether anything is checked at all: without a value, nothing is hashed.
  bool Active() const;

 private:
  friend class TPartDigestCheck;  // its mismatch reads as one of this check's
  struct TExpected {
    TIdHashAlgorithm Algorithm;
    TBytes Value;
    std::string Source;
    bool FromFile;  // checked against the stored file read back, not a running hash
  };
  struct TRunning;
  class TWorker;
  TRunning* Whole(TIdHashAlgorithm AAlgorithm);
  void Expect(const TIdExpectedDigest& AValue, const std::string& ASource, bool AFromFile);
  static TRunning* ReRead(const std::vector<std::unique_ptr<TRunning>>& AHashes, TIdHashAlgorithm AAlgorithm);
  static void Check(const TExpected& AExpected, const TBytes& AComputed);

  std::optional<TChecksumOption> FOption;
  std::vector<TExpected> FExpected;               // values for the whole document
  std::vector<std::unique_ptr<TRunning>> FWhole;  // hashes from the document's first byte
  std::optional<TExpected> FPartExpected;         // a resumed answer's Content-Digest
  std::unique_ptr<TRunning> FPart;                // its hash, from the answer's first byte
  bool FOutOfOrder = false;
  int64_t FNext = 0;  // the offset the next stored byte must have
  // Hashes the stored bytes beside the thread that stores them; made with the first byte to
  // hash, and destroyed first, before the hashes it feeds.
  std::unique_ptr<TWorker> FWorker;
};

// The Content-Digest of one part's answer, for a part fetched on a connection of its own:
// its bytes are hashed on that connection's thread as they arrive, and checked once the
// answer has ended whole (an answer left early, its part taken over, proves nothing).
class TPartDigestCheck {
 public:
  // Nothing is checked where AFields name no value of an algorithm we support.
  explicit TPartDigestCheck(const TDigestFields& AFields);
  ~TPartDigestCheck();
  TPartDigestCheck(const TPartDigestCheck&) = delete;
  TPartDigestCheck& operator=(const TPartDigestCheck&) = delete;

  void Update(const void* AData, size_t ACount);
  // Raises EIdDigestMismatch when the bytes given do not hash to the value.
  void Check();

 private:
  std::optional<TIdExpectedDigest> FExpected;
  std::unique_ptr<TIdHash> FHash;
};

// The target as the HTTP client writes it, with every stored byte handed to a digest check
// at the offset where it landed.
class TDigestingStream : public TStream {
 public:
  TDigestingStream(TStream& ATarget, TDigestCheck& ACheck) : FTarget(ATarget), FCheck(ACheck) {}

  int64_t Read(void* ABuffer, int64_t ACount) override { return FTarget.Read(ABuffer, ACount); }
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  void WriteRuns(const TByteRun* ARuns, size_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return FTarget.Seek(AOffset, AOrigin); }
  int64_t Size() override { return FTarget.Size(); }
  void SetSize(int64_t ANewSize) override { FTarget.SetSize(ANewSize); }

 private:
  TStream& FTarget;
  TDigestCheck& FCheck;
};

}  // namespace brondle
