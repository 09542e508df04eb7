#include "http/IdHTTPBodyReader.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/IdComponent.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPProtocol.h"
#include "http/IdSSL.h"
#include "message/IdGlobalProtocols.h"
#include "message/IdHeaderList.h"
#include "net/IdIOHandler.h"
#include "platform/IntegerText.h"
#include "platform/Streams.h"

namespace brondle {

namespace {

constexpr size_t kMaxChunkSizeDigits = 16;
constexpr const char* kInvalidChunkSize = "Invalid chunk size line.";
constexpr const char* kBodyCutShort = "Connection closed before the whole body was received.";
constexpr const char* kBodyCutShortNoNotify =
    "Connection closed without TLS close_notify: the body may have been cut short.";
constexpr const char* kInvalidChunk = "Invalid chunk.";
constexpr const char* kInvalidContentLength = "Invalid Content-Length: not one decimal length.";
constexpr const char* kTrailerTooLarge = "Chunk trailer too large.";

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

// Chunk data ends with CR LF or a bare LF, nothing else: data longer than its size line
// says is a broken or hostile framing, not something to cut quietly.
void ReadChunkDataEnd(TIdIOHandler& AIO) {
  TBytes one;
  AIO.ReadByteRun(one, 1, false);
  if (one[0] == '\r') AIO.ReadByteRun(one, 1, false);
  EIdMalformedResponse::ThrowWhen(one[0] != '\n', kInvalidChunk);
}

}  // namespace

int64_t ParseChunkSize(std::string_view ALine) {
  const std::string_view digits = ALine.substr(0, ALine.find_first_of("; \t"));
  EIdException::ThrowWhen(digits.size() > kMaxChunkSizeDigits, kInvalidChunkSize);
  // Body sizes are signed.
  const std::optional<uint64_t> value = ParseDigits(digits, 16, INT64_MAX);
  EIdException::ThrowUnless(value.has_value(), kInvalidChunkSize);
  return static_cast<int64_t>(*value);
}

// A body cut short by the peer is a failure, never a shorter document.
void TIdHTTPBodyReader::ReadExactly(TStream& AStream, int64_t ACount) {
  const int64_t start = AStream.Position();
  try {
    FIO.ReadToStream(AStream, ACount, false);
  } catch (const EIdConnClosedGracefully&) {
    EIdException::ThrowNew(kBodyCutShort);
  }
  EIdException::ThrowWhen(AStream.Position() - start < ACount, kBodyCutShort);
}

// The chunked reader knows at every step what it waits for: a size line, the data of a
// chunk, the line end after the data, or a trailer line. A peer that stops sending leaves
// it in one of these; a framing fault raises out of it.
void TIdHTTPBodyReader::ReadChunked(TStream& AStream) {
  FWork.ReportStatus(stInfo1, std::string("Chunk Started"));
  TIdIOHandler& io = FIO;
  enum class TChunkState { SizeLine, Data, DataEnd, Trailer, Done };
  TChunkState state = TChunkState::SizeLine;
  int64_t size = 0;
  int64_t trailerBytes = 0;
  while (state != TChunkState::Done) {
    switch (state) {
      case TChunkState::SizeLine:
        size = ParseChunkSize(io.ReadLine());
        state = size > 0 ? TChunkState::Data : TChunkState::Trailer;
        break;
      case TChunkState::Data:
        ReadExactly(AStream, size);
        state = TChunkState::DataEnd;
        break;
      case TChunkState::DataEnd:
        ReadChunkDataEnd(io);
        state = TChunkState::SizeLine;
        break;
      case TChunkState::Trailer:
        // The body is complete; trailer lines up to the empty line are read and dropped,
        // within the bound of a head, and a peer that closes instead of sending them loses
        // nothing.
        try {
          const std::string line = io.ReadLine();
          if (line.empty()) {
            state = TChunkState::Done;
          } else {
            trailerBytes += static_cast<int64_t>(line.size()) + 2;
            EIdMalformedResponse::ThrowWhen(trailerBytes > IdMaxResponseHeadBytes, kTrailerTooLarge);
          }
        } catch (const EIdConnClosedGracefully&) {
          state = TChunkState::Done;
        }
        break;
      case TChunkState::Done:
        break;
    }
  }
}

// The one place where a body without framing ends: at the peer's close, which ReadToStream
// turns into a normal end. Over TLS only close_notify tells the end of the body from an
// attacker's cut.
void TIdHTTPBodyReader::ReadUntilClose(TStream& AStream) {
  FIO.ReadToStream(AStream, -1, true);
  auto* secure = dynamic_cast<TIdSSLIOHandlerSocketBase*>(&FIO);
  EIdException::ThrowWhen(secure && secure->PeerClosedWithoutNotify(), kBodyCutShortNoNotify);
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
        case TBodyFraming::Chunked:
          ReadChunked(AStream);
          break;
        case TBodyFraming::Length:
          ReadExactly(AStream, length);
          break;
        case TBodyFraming::UntilClose:
          ReadUntilClose(AStream);
          break;
      }
    } catch (...) {
      FWork.FinishWork(wkRead);
      throw;
    }
    FWork.FinishWork(wkRead);
  }
}

}  // namespace brondle
