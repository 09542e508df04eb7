// Response bodies by each framing: Content-Length, chunked and up to the close.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "HttpWire.h"
#include "platform/Streams.h"

using namespace brondle;
using namespace brondle::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const uint8_t framing = in.Byte();
  const uint8_t split = in.Byte();
  const std::string length = in.Piece();  // the Content-Length value, any text
  const std::string body = in.All();

  HttpWire w(body, split);
  TIdHTTPResponse& response = w.http.Response();
  response.StatusLine = "HTTP/1.1 200 OK";
  response.StatusCode();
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
  if (!read || (framing & 2)) return 0;
  std::string got(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  if (!got.empty()) stream.Read(got.data(), static_cast<int64_t>(got.size()));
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
