#include "app/DigestCheck.h"

#include <utility>

#include "platform/AsciiText.h"
#include "tls/IdHash.h"

namespace brondle {

namespace {

constexpr std::string_view kChecksumOption = "/S";
constexpr std::string_view kChecksumMark = "/S:";
constexpr const char* kOptionSource = "/s";
constexpr const char* kReprSource = "Repr-Digest";
constexpr const char* kContentSource = "Content-Digest";
constexpr const char* kLegacySource = "Digest";
constexpr const char* kPartSource = "Content-Digest of the part";
constexpr const char* kOutOfOrder = "The bytes were not stored in order: their checksum cannot be computed.";

}  // namespace

TChecksumOptionRead ReadChecksumOption(std::string_view AArg, TChecksumOption& AOption) {
  const std::string arg = UpperCaseAscii(AArg);
  if (arg == kChecksumOption) return TChecksumOptionRead::Malformed;
  if (arg.rfind(kChecksumMark, 0) != 0) return TChecksumOptionRead::Other;
  const std::string_view rest = AArg.substr(kChecksumMark.size());
  const size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return TChecksumOptionRead::Malformed;
  const auto algorithm = HashAlgorithmOfName(rest.substr(0, equals));
  const auto value = BytesOfHex(rest.substr(equals + 1));
  if (!algorithm || !value || value->size() != HashLength(*algorithm)) return TChecksumOptionRead::Malformed;
  AOption = TChecksumOption{*algorithm, *value};
  return TChecksumOptionRead::Read;
}

struct TDigestCheck::TRunning {
  explicit TRunning(TIdHashAlgorithm AAlgorithm) : Hash(AAlgorithm) {}
  TIdHash Hash;
  std::optional<TBytes> Value;  // once the hash is final
  const TBytes& Final() {
    if (!Value) Value = Hash.Final();
    return *Value;
  }
};

TDigestCheck::TDigestCheck(std::optional<TChecksumOption> AOption) : FOption(std::move(AOption)) {}

TDigestCheck::~TDigestCheck() = default;

bool TDigestCheck::Active() const { return FOption || !FExpected.empty() || FPart; }

TDigestCheck::TRunning* TDigestCheck::Whole(TIdHashAlgorithm AAlgorithm) {
  for (const auto& running : FWhole) {
    if (running->Hash.Algorithm() == AAlgorithm) return running.get();
  }
  return nullptr;
}

void TDigestCheck::Expect(const TIdExpectedDigest& AValue, const std::string& ASource) {
  FExpected.push_back({AValue.Algorithm, AValue.Value, ASource});
  if (!Whole(AValue.Algorithm)) FWhole.push_back(std::make_unique<TRunning>(AValue.Algorithm));
}

void TDigestCheck::BeginAnswer(const TDigestFields& AFields, int64_t AFrom) {
  FPart.reset();
  FPartExpected.reset();
  if (AFrom == 0) {
    FExpected.clear();
    FWhole.clear();
    FOutOfOrder = false;
    FNext = 0;
    if (FOption) Expect({FOption->Algorithm, FOption->Value}, kOptionSource);
    const std::pair<const std::optional<std::vector<TIdDigestValue>>*, const char*> sources[] = {
        {&AFields.Repr, kReprSource}, {&AFields.Content, kContentSource}, {&AFields.Legacy, kLegacySource}};
    for (const auto& [field, source] : sources) {
      if (!*field) continue;
      if (const auto strongest = StrongestDigest(**field)) Expect(*strongest, source);
    }
    return;
  }
  // A resumed part may begin before the stored end: it repeats the last stored bytes, which
  // are compared before anything is joined to them (Stored passes over them).
  if (AFrom > FNext) FOutOfOrder = true;
  // A resumed part: the whole document's values can only be checked by a hash that has run
  // from its first byte, so the strongest of those is taken.
  for (const auto& [field, source] :
       {std::pair{&AFields.Repr, kReprSource}, std::pair{&AFields.Legacy, kLegacySource}}) {
    if (!*field) continue;
    std::vector<TIdDigestValue> running;
    for (const TIdDigestValue& value : **field) {
      for (const auto& hash : FWhole) {
        if (SameTextAscii(value.Algorithm, HashAlgorithmName(hash->Hash.Algorithm()))) running.push_back(value);
      }
    }
    if (const auto strongest = StrongestDigest(running)) Expect(*strongest, source);
  }
  if (AFields.Content) {
    if (const auto strongest = StrongestDigest(*AFields.Content)) {
      FPartExpected = TExpected{strongest->Algorithm, strongest->Value, kPartSource};
      FPart = std::make_unique<TRunning>(strongest->Algorithm);
    }
  }
}

void TDigestCheck::Stored(int64_t AOffset, const void* AData, size_t ACount) {
  // The part's own hash covers all of its body; the document's hashes take each byte once.
  if (FPart) FPart->Hash.Update(AData, ACount);
  if (AOffset < FNext) {
    const size_t repeated = static_cast<size_t>(std::min<int64_t>(FNext - AOffset, static_cast<int64_t>(ACount)));
    AData = static_cast<const uint8_t*>(AData) + repeated;
    ACount -= repeated;
    AOffset += static_cast<int64_t>(repeated);
    if (ACount == 0) return;
  }
  if (AOffset != FNext) FOutOfOrder = true;
  FNext = AOffset + static_cast<int64_t>(ACount);
  if (FOutOfOrder) return;
  for (const auto& running : FWhole) running->Hash.Update(AData, ACount);
}

void TDigestCheck::Check(const TExpected& AExpected, const TBytes& AComputed) {
  if (AComputed == AExpected.Value) return;
  EIdDigestMismatch::ThrowNew(std::string("Checksum mismatch (") + HashAlgorithmName(AExpected.Algorithm) +
                              " from " + AExpected.Source + "): expected " + HexText(AExpected.Value) +
                              ", computed " + HexText(AComputed) + ".");
}

void TDigestCheck::EndAnswer() {
  if (!FPart || !FPartExpected) return;
  EIdDigestMismatch::ThrowWhen(FOutOfOrder, kOutOfOrder);
  Check(*FPartExpected, FPart->Final());
  FPart.reset();
  FPartExpected.reset();
}

std::string TDigestCheck::Verify() {
  if (FExpected.empty()) return "";
  EIdDigestMismatch::ThrowWhen(FOutOfOrder, kOutOfOrder);
  for (const TExpected& expected : FExpected) Check(expected, Whole(expected.Algorithm)->Final());
  // One entry per algorithm, with every source that named it.
  std::string checked;
  for (const auto& running : FWhole) {
    std::vector<std::string> sources;
    for (const TExpected& expected : FExpected) {
      if (expected.Algorithm != running->Hash.Algorithm()) continue;
      bool named = false;
      for (const std::string& source : sources) named = named || source == expected.Source;
      if (!named) sources.push_back(expected.Source);
    }
    checked += (checked.empty() ? "" : "; ") + std::string(HashAlgorithmName(running->Hash.Algorithm())) + " (";
    for (size_t i = 0; i < sources.size(); ++i) checked += (i > 0 ? ", " : "") + sources[i];
    checked += ")";
  }
  return checked;
}

// Where the bytes landed is read after the write: the target may start over (drop what it
// held) just before it stores the first byte of a body.
int64_t TDigestingStream::Write(const void* ABuffer, int64_t ACount) {
  const int64_t written = FTarget.Write(ABuffer, ACount);
  if (written > 0) FCheck.Stored(FTarget.Position() - written, ABuffer, static_cast<size_t>(written));
  return written;
}

void TDigestingStream::WriteRuns(const TByteRun* ARuns, size_t ACount) {
  FTarget.WriteRuns(ARuns, ACount);
  int64_t at = FTarget.Position();
  for (size_t i = 0; i < ACount; ++i) at -= ARuns[i].Count;
  for (size_t i = 0; i < ACount; ++i) {
    FCheck.Stored(at, ARuns[i].Data, static_cast<size_t>(ARuns[i].Count));
    at += ARuns[i].Count;
  }
}

}  // namespace brondle
