// gzip and deflate bodies decoded in place behind a caller's bytes, as the HTTP client
// does with a compressor set.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "platform/Streams.h"
#include "zlib/IdZLibCompressor.h"

using namespace brondle;
using namespace brondle::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const bool gzip = (in.Byte() & 1) != 0;
  const std::string prefix = in.Piece();
  const std::string body = in.All();

  TIdZLibCompressor z;
  TStringStream stream(prefix + body);
  stream.SetPosition(static_cast<int64_t>(prefix.size()));
  const bool decoded = Library([&] {
    if (gzip) {
      z.DecodeGzip(stream, 0);
    } else {
      z.DecodeDeflate(stream, 0);
    }
  });
  const std::string& after = stream.DataString();
  if (!decoded) {
    Check(after == prefix + body, "a body that failed to decode was changed");
    return 0;
  }
  Check(after.compare(0, prefix.size(), prefix) == 0, "the caller's bytes before the body were changed");
  Check(stream.Position() == static_cast<int64_t>(prefix.size()), "not positioned at the decoded body");
  // The streaming decoder must agree with the in-place one.
  if (gzip) {
    TStringStream source(body), out;
    Check(Library([&] { z.DecompressGZipStream(source, out); }), "in place decoded, streaming failed");
    Check(out.DataString() == after.substr(prefix.size()), "in place and streaming decoders differ");
  }
  return 0;
}
