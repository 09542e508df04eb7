/*
 * Write passes coded bytes to a subclass's Decode, whose output goes through Deliver; the flag
 * Deliver sets lets Write tell a target failure, rethrown at once, from a coding fault, kept for
 * Finish.
 */
#include "http/IdContentDecoder.h"

#include "platform/Errors.h"

namespace brondle {

std::optional<TIdContentCoding> DecodedContentCoding(std::string_view AContentEncoding) {
  if (AContentEncoding == "deflate") return TIdContentCoding::Deflate;
  if (AContentEncoding == "gzip") return TIdContentCoding::Gzip;
  return std::nullopt;
}

int64_t TIdContentDecoder::Read(void*, int64_t) { return 0; }

int64_t TIdContentDecoder::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  if (!FFault) {
    try {
      Decode(static_cast<const uint8_t*>(ABuffer), static_cast<size_t>(ACount));
    } catch (...) {
      if (FTargetFailed) throw;
      FFault = std::current_exception();
    }
  }
  // Dropped bytes count too, so after a fault the writer still sees full writes.
  FTaken += ACount;
  return ACount;
}

int64_t TIdContentDecoder::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  // Current position and end coincide: after 10 bytes, offset 0 from either gives 10.
  const int64_t to = AOrigin == soBeginning ? AOffset : FTaken + AOffset;
  if (to != FTaken) throw EStreamError("A decoding stage cannot seek");
  return FTaken;
}

void TIdContentDecoder::SetSize(int64_t) {}

void TIdContentDecoder::Finish() {
  // A kept fault skips End, so the first fault is the one reported.
  if (FFault) std::rethrow_exception(FFault);
  End();
}

void TIdContentDecoder::Deliver(const void* AData, size_t ACount) {
  if (ACount == 0) return;
  try {
    FTarget.WriteBuffer(AData, static_cast<int64_t>(ACount));
  } catch (...) {
    FTargetFailed = true;
    throw;
  }
}

}  // namespace brondle
