#include "http/IdHTTPBodyReader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/IdComponent.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTPChunkDecoder.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPRecords.h"
#include "message/IdProtocolText.h"
#include "message/IdHeaderList.h"
#include "net/IdBuffer.h"
#include "net/IdIOHandler.h"
#include "platform/AsciiText.h"
#include "platform/Streams.h"

namespace brondle {

namespace {

constexpr const char* kBodyCutShort = "Connection closed before the whole body was received.";
constexpr const char* kBodyCutShortNoNotify =
    "Connection closed without TLS close_notify: the body may have been cut short.";
constexpr const char* kInvalidContentLength = "Invalid Content-Length: not one decimal length.";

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

}  // namespace

// A body cut short by the peer is a failure, never a shorter document.
void TIdHTTPBodyReader::ReadExactly(TStream& AStream, int64_t ACount) {
  const int64_t start = AStream.Position();
  CloseCutsBody([&] { FIO.ReadToStream(AStream, ACount, TIdReadEnd::AtCount); });
  EIdBodyCutShort::ThrowWhen(AStream.Position() - start < ACount, kBodyCutShort);
}

// The decoder is fed what the input buffer holds; each run of chunk data it finds stays in
// the buffer until the runs reach the stream in one call (a file takes them in one gathered
// write), and only then does the buffer let go of the bytes decoded, which also counts them
// as work. So a receipt is written once, however many chunks it holds, and a line a receipt
// has split waits in the buffer for the rest of it.
void TIdHTTPBodyReader::ReadChunked(TStream& AStream) {
  FWork.ReportStatus(stInfo1, std::string("Chunk Started"));
  TIdHTTPChunkDecoder decoder(FLimits);
  constexpr size_t kMaxRuns = 64;
  TByteRun runs[kMaxRuns];
  size_t runCount = 0;
  size_t used = 0;  // bytes decoded from the front of the buffer
  TIdBuffer* in = FIO.InputBuffer();
  // Taken before the write, so that a write that fails is not tried again on the way out.
  auto release = [&] {
    const size_t count = std::exchange(runCount, 0);
    const size_t drop = std::exchange(used, 0);
    if (count > 0) AStream.WriteRuns(runs, count);
    if (drop > 0) in->DropFront(static_cast<int64_t>(drop));
  };
  try {
    for (;;) {
      const TIdChunkStep step = decoder.Feed(in ? in->View().substr(used) : std::string_view());
      used += step.Consumed;
      if (!step.Data.empty()) {
        runs[runCount++] = TByteRun{step.Data.data(), static_cast<int64_t>(step.Data.size())};
        // The runs stay in the buffer until they are written; a full list is written now.
        if (runCount == kMaxRuns) release();
        continue;
      }
      const TIdChunkState state = decoder.State();
      if (state == TIdChunkState::Done) break;
      // The data decoded before a framing fault reaches the stream, as it would have one
      // chunk at a time.
      release();
      if (state == TIdChunkState::Failed) decoder.RaiseFailure();
      if (!FIO.ReceiveMoreOrClose()) {
        // After the last chunk the body is whole: a peer that closes instead of sending the
        // trailer's end loses nothing.
        if (state == TIdChunkState::Trailer) break;
        EIdBodyCutShort::ThrowNew(kBodyCutShort);
      }
      in = FIO.InputBuffer();
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

// The one place where a body without framing ends: at the peer's close, which ReadToStream
// turns into a normal end. Over TLS only close_notify tells the end of the body from an
// attacker's cut.
void TIdHTTPBodyReader::ReadUntilClose(TStream& AStream) {
  FIO.ReadToStream(AStream, -1, TIdReadEnd::AtClose);
  EIdBodyCutShort::ThrowWhen(FIO.PeerClosedWithoutNotify(), kBodyCutShortNoNotify);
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
