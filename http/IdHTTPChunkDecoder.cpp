#include "http/IdHTTPChunkDecoder.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/IdException.h"
#include "http/IdHTTPRecords.h"
#include "message/IdProtocolText.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr const char* kInvalidChunkSize = "Invalid chunk size line.";
constexpr const char* kInvalidChunk = "Invalid chunk.";
constexpr const char* kTrailerTooLarge = "Chunk trailer too large.";
constexpr const char* kBareCROrNulInTrailer = "Invalid chunk trailer: a CR or NUL inside the line: ";

// Whether ARest, the rest of a size line after its digits, is blanks and chunk extensions
// only: *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ), and trailing blanks.
// Anything else after the size is how a front end and a back end come to disagree on where a
// chunk ends, so it is refused rather than skipped.
bool AreChunkExtensions(std::string_view ARest) {
  size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < ARest.size() && InTrimSet(ARest[i], TIdTrimSet::SpaceAndTab)) ++i;
  };
  const auto token = [&] {
    const size_t start = i;
    while (i < ARest.size() && IsHttpTokenChar(ARest[i])) ++i;
    return i > start;
  };
  // qdtext and quoted-pair of RFC 9110, 5.6.4: HTAB, SP, visible bytes and obs-text.
  const auto quotable = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return ch == '\t' || (c >= 0x20 && c != 0x7F);
  };
  const auto quoted = [&] {
    if (i >= ARest.size() || ARest[i] != '"') return false;
    for (++i; i < ARest.size(); ++i) {
      const char ch = ARest[i];
      if (ch == '"') {
        ++i;
        return true;
      }
      if (ch == '\\') {
        if (++i >= ARest.size() || !quotable(ARest[i])) return false;
      } else if (!quotable(ch)) {
        return false;
      }
    }
    return false;  // no closing quote
  };
  for (;;) {
    skipBlanks();
    if (i == ARest.size()) return true;
    if (ARest[i] != ';') return false;
    ++i;
    skipBlanks();
    if (!token()) return false;
    skipBlanks();
    if (i < ARest.size() && ARest[i] == '=') {
      ++i;
      skipBlanks();
      if (!token() && !quoted()) return false;
    }
  }
}

}  // namespace

int64_t ParseChunkSize(std::string_view ALine, int32_t AMaxDigits) {
  // Checked with plain ifs: this runs once for every chunk, and a message handed to ThrowWhen
  // would be built as a string every time.
  size_t digits = 0;
  while (digits < ALine.size() && HexDigitValue(ALine[digits]) >= 0) ++digits;
  if (digits == 0 || digits > static_cast<size_t>(std::max(AMaxDigits, 0)) ||
      !AreChunkExtensions(ALine.substr(digits))) {
    EIdMalformedResponse::ThrowNew(kInvalidChunkSize);
  }
  // Body sizes are signed.
  const std::optional<uint64_t> value = ParseDigits(ALine.substr(0, digits), 16, INT64_MAX);
  if (!value) EIdMalformedResponse::ThrowNew(kInvalidChunkSize);
  return static_cast<int64_t>(*value);
}

TIdHTTPChunkDecoder::TIdHTTPChunkDecoder(const TIdHTTPLimits& ALimits) : FLimits(ALimits) {}

void TIdHTTPChunkDecoder::RaiseFailure() const {
  if (FFailure) std::rethrow_exception(FFailure);
  EIdException::ThrowNew("The chunk decoder has not failed.");
}

// A line counts up to its LF, a CR before the LF included, and is refused once it is longer
// than the bound: when its LF lies past it, or when more bytes than the bound have come
// without one. The bound thus refuses the same lines however the bytes are split. Where a
// line ends is searched for once: the bytes already seen stay known to hold no LF.
bool TIdHTTPChunkDecoder::NextLine(std::string_view ARest, std::string_view& VText, size_t& VLength) {
  const int64_t bound = FLimits.MaxLineLength;
  const size_t lf = ARest.find('\n', std::min(FScanned, ARest.size()));
  const bool whole = lf != std::string_view::npos;
  if (static_cast<int64_t>(whole ? lf : ARest.size()) > bound) {
    EIdReadLnMaxLineLengthExceeded::ThrowNew(RSIdException::ReadLnMaxLineLengthExceeded);
  }
  if (!whole) {
    FScanned = ARest.size();
    return false;
  }
  FScanned = 0;
  VLength = lf + 1;
  VText = ARest.substr(0, lf > 0 && ARest[lf - 1] == '\r' ? lf - 1 : lf);
  return true;
}

TIdChunkStep TIdHTTPChunkDecoder::Feed(std::string_view AInput) {
  if (FState == TIdChunkState::Done || FState == TIdChunkState::Failed) return {};
  size_t at = 0;
  try {
    return Decode(AInput, at);
  } catch (const EIdException&) {
    FState = TIdChunkState::Failed;
    FFailure = std::current_exception();
    return TIdChunkStep{at, {}};
  }
}

TIdChunkStep TIdHTTPChunkDecoder::Decode(std::string_view AInput, size_t& VAt) {
  std::string_view line;
  size_t length = 0;
  for (;;) {
    const std::string_view rest = AInput.substr(VAt);
    switch (FState) {
      case TIdChunkState::SizeLine:
        if (!NextLine(rest, line, length)) return {VAt, {}};
        FLeft = ParseChunkSize(line, FLimits.MaxChunkSizeDigits);
        VAt += length;
        FState = FLeft > 0 ? TIdChunkState::Data : TIdChunkState::Trailer;
        break;
      case TIdChunkState::Data: {
        const size_t take = static_cast<size_t>(std::min<int64_t>(FLeft, static_cast<int64_t>(rest.size())));
        if (take == 0) return {VAt, {}};
        FLeft -= static_cast<int64_t>(take);
        VAt += take;
        if (FLeft == 0) FState = TIdChunkState::DataEnd;
        return {VAt, rest.substr(0, take)};
      }
      case TIdChunkState::DataEnd:
        // Chunk data ends with CR LF exactly: data longer than its size line says, or ended
        // by a bare LF, is how two readers of one stream come to disagree on where a chunk
        // ends, never something to accept quietly. A CR whose LF has not arrived waits for
        // more bytes; any other byte is a fault the moment it is there.
        if (rest.empty() || (rest.size() == 1 && rest[0] == '\r')) return {VAt, {}};
        if (rest[0] != '\r' || rest[1] != '\n') EIdMalformedResponse::ThrowNew(kInvalidChunk);
        VAt += 2;
        FState = TIdChunkState::SizeLine;
        break;
      case TIdChunkState::Trailer:
        // The body is complete; trailer lines up to the empty line are taken and dropped,
        // within their budget.
        if (!NextLine(rest, line, length)) return {VAt, {}};
        if (line.empty()) {
          VAt += length;
          FState = TIdChunkState::Done;
          return {VAt, {}};
        }
        FTrailerBytes += static_cast<int64_t>(line.size()) + 2;
        EIdMalformedResponse::ThrowWhen(FTrailerBytes > FLimits.MaxTrailerBytes, kTrailerTooLarge);
        // Dropped unread, but read by the rule of a head line: a proxy before us may have
        // taken it for something else.
        RefuseBareCROrNul(line, kBareCROrNulInTrailer);
        VAt += length;
        break;
      case TIdChunkState::Done:
      case TIdChunkState::Failed: return {VAt, {}};
    }
  }
}

}  // namespace brondle
