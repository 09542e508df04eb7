// Response bodies by each framing: Content-Length, chunked and up to the close.
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzInput.h"
#include "HttpWire.h"
#include "http/IdHTTPChunkDecoder.h"
#include "platform/Streams.h"

using namespace brondle;
using namespace brondle::fuzz;

namespace {

// The data of a chunked body, decoded the plain way, one step after the other; nothing
// when the framing is broken or ends before its last chunk.
std::optional<std::string> DecodeChunked(const std::string& AWire) {
  std::string data;
  size_t at = 0;
  for (;;) {
    const size_t lf = AWire.find('\n', at);
    if (lf == std::string::npos) return std::nullopt;
    std::string line = AWire.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = lf + 1;
    int64_t size = 0;
    if (!Library([&] { size = ParseChunkSize(line, TIdHTTPLimits{}.MaxChunkSizeDigits); })) return std::nullopt;
    if (size == 0) return data;
    if (static_cast<uint64_t>(size) > AWire.size() - at) return std::nullopt;
    data.append(AWire, at, static_cast<size_t>(size));
    at += static_cast<size_t>(size);
    if (AWire.compare(at, 2, "\r\n") == 0) {
      at += 2;
    } else if (AWire.compare(at, 1, "\n") == 0) {
      at += 1;
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const uint8_t framing = in.Byte();
  const uint8_t split = in.Byte();
  const std::string length = in.Piece();  // the Content-Length value, any text
  const std::string body = in.All();

  HttpWire w(body, split);
  TIdHTTPResponse& response = w.http.Response();
  response.StatusLine = "HTTP/1.1 200 OK";
  if (framing & 1) response.HeaderLines.Add("Content-Length: " + length);
  if (framing & 2) response.HeaderLines.Add("Transfer-Encoding: chunked");
  response.ParseHeaders();
  TMemoryStream stream;
  response.BodyStream = &stream;

  const bool read = Library([&] { w.http.ProtocolWorker().ReadBody(TIdBodyReadContext{w.io, w.http}); });
  // Never more than arrived, whatever the framing claimed, and nothing allocated ahead
  // of the bytes is left behind.
  Check(stream.Size() <= static_cast<int64_t>(body.size()), "body larger than the input");
  Check(stream.Position() == stream.Size(), "body stream not at its end");
  if (!read) return 0;
  std::string got(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  if (!got.empty()) stream.Read(got.data(), static_cast<int64_t>(got.size()));
  if (framing & 2) {
    const std::optional<std::string> plain = DecodeChunked(body);
    Check(plain.has_value() && got == *plain, "chunked body differs from its plain decoding");
    return 0;
  }
  if (response.ContentLength() > 0) {
    Check(got == body.substr(0, static_cast<size_t>(response.ContentLength())),
          "length-delimited body differs from its bytes");
  } else if (!response.ContentLengthKnown) {
    Check(got == body, "close-delimited body differs from the bytes sent");
  } else {
    Check(got.empty(), "a zero or negative length read a body");
  }
  return 0;
}
