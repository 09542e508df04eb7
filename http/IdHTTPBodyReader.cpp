#include "http/IdHTTPBodyReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/IdComponent.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPRecords.h"
#include "http/IdSSL.h"
#include "message/IdProtocolText.h"
#include "message/IdHeaderList.h"
#include "net/IdBuffer.h"
#include "net/IdIOHandler.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"
#include "platform/Streams.h"

namespace brondle {

namespace {

constexpr const char* kInvalidChunkSize = "Invalid chunk size line.";
constexpr const char* kBodyCutShort = "Connection closed before the whole body was received.";
constexpr const char* kBodyCutShortNoNotify =
    "Connection closed without TLS close_notify: the body may have been cut short.";
constexpr const char* kInvalidChunk = "Invalid chunk.";
constexpr const char* kInvalidContentLength = "Invalid Content-Length: not one decimal length.";
constexpr const char* kTrailerTooLarge = "Chunk trailer too large.";
constexpr const char* kBareCROrNulInTrailer = "Invalid chunk trailer: a CR or NUL inside the line: ";

// How a response body is delimited (RFC 9112, 6.3): by chunks when "chunked" is the last of
// all transfer codings named on any Transfer-Encoding line; up to the close for any other
// coding; otherwise by the one length the Content-Length lines agree on, or up to the close
// when there is none.
enum class TBodyFraming { Chunked, Length, UntilClose };

TBodyFraming FramingOf(const TIdHeaderList& AHeaderLines, int64_t& ALength) {
  if (AHeaderLines.FindName("Transfer-Encoding") >= 0) {
    TStringList lines;
    AHeaderLines.CollectValues("Transfer-Encoding", &lines);
    std::string last;
    for (int i = 0; i < lines.Count(); ++i) {
      std::string rest = lines[i];
      while (!rest.empty()) {
        const std::string coding = TrimText(TakeToken(rest, ","));
        if (!coding.empty()) last = coding;
      }
    }
    return LowerCaseAscii(last) == "chunked" ? TBodyFraming::Chunked : TBodyFraming::UntilClose;
  }
  ALength = CombinedContentLength(AHeaderLines);
  EIdMalformedResponse::ThrowWhen(ALength == IdContentLengthInvalid, kInvalidContentLength);
  return ALength < 0 ? TBodyFraming::UntilClose : TBodyFraming::Length;
}

// The peer's orderly close inside a body is no end of it: the body is cut short.
template <class TStep>
void CloseCutsBody(TStep AStep) {
  try {
    AStep();
  } catch (const EIdConnClosedGracefully&) {
    EIdBodyCutShort::ThrowNew(kBodyCutShort);
  }
}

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
  size_t digits = 0;
  while (digits < ALine.size() && HexDigitValue(ALine[digits]) >= 0) ++digits;
  EIdMalformedResponse::ThrowWhen(digits == 0 || digits > static_cast<size_t>(std::max(AMaxDigits, 0)),
                                  kInvalidChunkSize);
  EIdMalformedResponse::ThrowUnless(AreChunkExtensions(ALine.substr(digits)), kInvalidChunkSize);
  // Body sizes are signed.
  const std::optional<uint64_t> value = ParseDigits(ALine.substr(0, digits), 16, INT64_MAX);
  EIdMalformedResponse::ThrowUnless(value.has_value(), kInvalidChunkSize);
  return static_cast<int64_t>(*value);
}

std::string TIdHTTPBodyReader::ReadLine() { return FIO.ReadLine("\n", TimeoutFromSetting, FLimits.MaxLineLength); }

// A body cut short by the peer is a failure, never a shorter document.
void TIdHTTPBodyReader::ReadExactly(TStream& AStream, int64_t ACount) {
  const int64_t start = AStream.Position();
  CloseCutsBody([&] { FIO.ReadToStream(AStream, ACount, TIdReadEnd::AtCount); });
  EIdBodyCutShort::ThrowWhen(AStream.Position() - start < ACount, kBodyCutShort);
}

// The chunked reader knows at every step what it waits for: a size line, the data of a
// chunk, the line end after the data, or a trailer line. A peer that stops sending leaves
// it in one of these; a framing fault raises out of it. What the input buffer already holds
// is decoded in place (DecodeBuffered); the handler reads a size line a receipt has split,
// and the trailer, and otherwise only waits for the next receipt.
void TIdHTTPBodyReader::ReadChunked(TStream& AStream) {
  FWork.ReportStatus(stInfo1, std::string("Chunk Started"));
  TIdIOHandler& io = FIO;
  TChunkState state = TChunkState::SizeLine;
  int64_t left = 0;  // the current chunk's data still to come
  int64_t trailerBytes = 0;
  while (state != TChunkState::Done) {
    if (state != TChunkState::Trailer) state = DecodeBuffered(AStream, state, left);
    switch (state) {
      case TChunkState::SizeLine:
        CloseCutsBody([&] { left = ParseChunkSize(ReadLine(), FLimits.MaxChunkSizeDigits); });
        state = left > 0 ? TChunkState::Data : TChunkState::Trailer;
        break;
      case TChunkState::Data:
        // Everything buffered is decoded: the rest of the chunk is still on its way.
        CloseCutsBody([&] { io.ReceiveMore(); });
        break;
      case TChunkState::DataEnd:
        // The line end after the data is not all here yet; it is checked once it is.
        CloseCutsBody([&] { io.ReceiveMore(); });
        break;
      case TChunkState::Trailer:
        // The body is complete; trailer lines up to the empty line are read and dropped,
        // within their bound, and a peer that closes instead of sending them loses nothing.
        try {
          const std::string line = ReadLine();
          if (line.empty()) {
            state = TChunkState::Done;
          } else {
            trailerBytes += static_cast<int64_t>(line.size()) + 2;
            EIdMalformedResponse::ThrowWhen(trailerBytes > FLimits.MaxTrailerBytes, kTrailerTooLarge);
            // Dropped unread, but read by the rule of a head line: a proxy before us may
            // have taken it for something else.
            RefuseBareCROrNul(line, kBareCROrNulInTrailer);
          }
        } catch (const EIdConnClosedGracefully&) {
          state = TChunkState::Done;
        }
        break;
      case TChunkState::Done: break;
    }
  }
}

// The data of each chunk becomes a run of the buffer's own bytes; the runs reach the stream
// in one call (a file takes them in one gathered write) before the buffer lets go of the
// bytes they lie in, which also counts them as work. A size line is taken here only when it
// is whole and within the handler's line limit, so that every line the handler's ReadLine
// would refuse or split still goes to it.
TIdHTTPBodyReader::TChunkState TIdHTTPBodyReader::DecodeBuffered(TStream& AStream, TChunkState AState, int64_t& VLeft) {
  TIdBuffer* in = FIO.InputBuffer();
  if (!in) return AState;
  const int64_t maxLine = FLimits.MaxLineLength;
  constexpr size_t kMaxRuns = 64;
  TByteRun runs[kMaxRuns];
  size_t runCount = 0;
  int64_t used = 0;  // bytes decoded from the front of the buffer
  // Taken before the write, so that a write that fails is not tried again by the handler below.
  auto release = [&] {
    const size_t count = std::exchange(runCount, 0);
    const int64_t drop = std::exchange(used, 0);
    if (count > 0) AStream.WriteRuns(runs, count);
    if (drop > 0) in->DropFront(drop);
  };
  try {
    for (bool more = true; more;) {
      const char* at = reinterpret_cast<const char*>(in->Data()) + used;
      const int64_t have = in->ByteCount() - used;
      switch (AState) {
        case TChunkState::SizeLine: {
          const auto* lf =
              have > 0 ? static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(have))) : nullptr;
          const int64_t length = lf ? lf - at : -1;
          if (length < 0 || length > maxLine) {
            more = false;
            break;
          }
          const int64_t text = length > 0 && at[length - 1] == '\r' ? length - 1 : length;
          VLeft = ParseChunkSize(std::string_view(at, static_cast<size_t>(text)), FLimits.MaxChunkSizeDigits);
          used += length + 1;
          AState = VLeft > 0 ? TChunkState::Data : TChunkState::Trailer;
          more = AState == TChunkState::Data;
          break;
        }
        case TChunkState::Data: {
          const int64_t take = std::min(VLeft, have);
          if (take == 0) {
            more = false;
            break;
          }
          runs[runCount++] = TByteRun{at, take};
          used += take;
          VLeft -= take;
          if (VLeft > 0) {
            more = false;
          } else {
            AState = TChunkState::DataEnd;
          }
          // The runs stay in the buffer until they are written; a full list is written now.
          if (runCount == kMaxRuns) release();
          break;
        }
        case TChunkState::DataEnd: {
          // Chunk data ends with CR LF exactly: data longer than its size line says, or ended
          // by a bare LF, is how two readers of one stream come to disagree on where a chunk
          // ends, never something to accept quietly. A CR whose LF has not arrived waits for
          // the next receipt.
          if (have == 0 || (have == 1 && at[0] == '\r')) {
            more = false;
            break;
          }
          EIdMalformedResponse::ThrowWhen(at[0] != '\r' || at[1] != '\n', kInvalidChunk);
          used += 2;
          AState = TChunkState::SizeLine;
          break;
        }
        case TChunkState::Trailer:
        case TChunkState::Done: more = false; break;
      }
    }
  } catch (...) {
    // The data decoded before a framing fault reaches the stream, as it would have one chunk
    // at a time.
    release();
    throw;
  }
  release();
  return AState;
}

// The one place where a body without framing ends: at the peer's close, which ReadToStream
// turns into a normal end. Over TLS only close_notify tells the end of the body from an
// attacker's cut.
void TIdHTTPBodyReader::ReadUntilClose(TStream& AStream) {
  FIO.ReadToStream(AStream, -1, TIdReadEnd::AtClose);
  auto* secure = dynamic_cast<TIdSSLIOHandlerSocketBase*>(&FIO);
  EIdBodyCutShort::ThrowWhen(secure && secure->PeerClosedWithoutNotify(), kBodyCutShortNoNotify);
}

void TIdHTTPBodyReader::ReadFramed(TIdHTTPResponse& AResponse, TStream& AStream) {
  if (!AResponse.CarriesBody()) return;
  // Transfer-Encoding wins over Content-Length: reading such a body by its length would
  // hand chunk framing to the caller as data.
  int64_t length = -1;
  const TBodyFraming framing = FramingOf(AResponse.HeaderLines, length);
  // One work span for the whole body, whatever its framing: a watcher sees one begin with the
  // length (0 when it is not known) and one running count, not a span for every chunk. The
  // count is of the bytes received, chunk framing included.
  if (framing != TBodyFraming::Length || length > 0) {
    try {
      // Inside the guard: a watcher that refuses the body (no room for its length) still
      // gets its span closed.
      FWork.StartWork(wkRead, framing == TBodyFraming::Length ? length : 0);
      switch (framing) {
        case TBodyFraming::Chunked: ReadChunked(AStream); break;
        case TBodyFraming::Length: ReadExactly(AStream, length); break;
        case TBodyFraming::UntilClose: ReadUntilClose(AStream); break;
      }
    } catch (...) {
      FWork.FinishWork(wkRead);
      throw;
    }
    FWork.FinishWork(wkRead);
  }
}

}  // namespace brondle
