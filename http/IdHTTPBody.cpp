// Reading a response body by its framing: a length, chunks, or up to the close.

#include <cstdint>

#include "core/IdComponent.h"
#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "http/IdSSL.h"
#include "http/IdZLibCompressorBase.h"
#include "message/IdHeaderList.h"
#include "net/IdIOHandler.h"

namespace brondle {

namespace {

constexpr size_t kMaxChunkSizeDigits = 16;
constexpr const char* kInvalidChunkSize = "Invalid chunk size line.";
constexpr const char* kBodyCutShort = "Connection closed before the whole body was received.";
constexpr const char* kBodyCutShortNoNotify =
    "Connection closed without TLS close_notify: the body may have been cut short.";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int64_t ParseChunkSize(std::string_view ALine) {
  const std::string_view digits = ALine.substr(0, ALine.find_first_of("; \t"));
  EIdException::ThrowWhen(digits.empty() || digits.size() > kMaxChunkSizeDigits, kInvalidChunkSize);
  uint64_t value = 0;
  for (const char c : digits) {
    const int v = HexValue(c);
    EIdException::ThrowWhen(v < 0, kInvalidChunkSize);
    value = (value << 4) | static_cast<uint64_t>(v);
  }
  // Sixteen digits fit in 64 bits, but body sizes are signed.
  EIdException::ThrowWhen(value > static_cast<uint64_t>(INT64_MAX), kInvalidChunkSize);
  return static_cast<int64_t>(value);
}

// A body cut short by the peer is a failure, never a shorter document.
void TIdCustomHTTP::ReadExactly(TStream& AStream, int64_t ACount) {
  const int64_t start = AStream.Position();
  try {
    TIdStreamVCL adapter(AStream);
    IOHandler()->ReadToStream(adapter, ACount, false);
  } catch (const EIdConnClosedGracefully&) {
    EIdException::ThrowNew(kBodyCutShort);
  }
  EIdException::ThrowWhen(AStream.Position() - start < ACount, kBodyCutShort);
}

void TIdCustomHTTP::ReadChunkedBody(TIdHTTPResponse& /*AResponse*/, TStream& AStream) {
  ReportStatus(stInfo1, std::string("Chunk Started"));
  TIdIOHandler& io = *IOHandler();
  int64_t size = ParseChunkSize(io.ReadLine());
  while (size > 0) {
    ReadExactly(AStream, size);
    io.ReadLine();  // the line end after the chunk data
    size = ParseChunkSize(io.ReadLine());
  }
  // The body is complete; trailer lines up to the empty line are read and dropped, and a
  // peer that closes instead of sending them loses nothing.
  try {
    while (!io.ReadLine().empty()) {
    }
  } catch (const EIdConnClosedGracefully&) {
  }
}

void TIdCustomHTTP::ReadBody(TIdHTTPResponse& AResponse) {
  if (!AResponse.BodyStream) return;
  if (!AResponse.CarriesBody()) return;
  TStream& stream = *AResponse.BodyStream;
  const int64_t bodyStart = stream.Position();

  // Transfer-Encoding wins over Content-Length: reading such a body by its length would
  // hand chunk framing to the caller as data.
  const bool chunked = AResponse.HeaderLines.ValueOf("Transfer-Encoding").find("chunked") != std::string::npos;
  // One work span for the whole body, whatever its framing: a watcher sees one begin with the
  // length (0 when it is not known) and one running count, not a span for every chunk. The
  // count is of the bytes received, chunk framing included.
  const int64_t length = !chunked && AResponse.ContentLength() > 0 ? AResponse.ContentLength() : 0;
  if (chunked || length > 0 || !AResponse.ContentLengthKnown) {
    StartWork(wkRead, length);
    try {
      if (chunked) {
        ReadChunkedBody(AResponse, stream);
      } else if (length > 0) {
        ReadExactly(stream, length);
      } else {
        TIdStreamVCL adapter(stream);
        IOHandler()->ReadToStream(adapter, -1, true);
        // Over TLS only close_notify tells the end of the body from an attacker's cut.
        auto* secure = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler());
        EIdException::ThrowWhen(secure && secure->PeerClosedWithoutNotify(), kBodyCutShortNoNotify);
      }
    } catch (...) {
      FinishWork(wkRead);
      throw;
    }
    FinishWork(wkRead);
  }

  // The body is decoded where it starts: the caller's bytes before it are not ours, and the
  // encoding is the one of this response (inside a tunnel it differs from the component's).
  if (FCompressor) {
    const std::string& encoding = AResponse.ContentEncoding;
    if (encoding == "deflate") {
      stream.SetPosition(bodyStart);
      FCompressor->DecodeDeflate(stream, 0);
    } else if (encoding == "gzip") {
      stream.SetPosition(bodyStart);
      FCompressor->DecodeGzip(stream, 0);
    }
  }
}

}  // namespace brondle
