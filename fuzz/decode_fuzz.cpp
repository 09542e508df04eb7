// gzip and deflate bodies decoded in place behind a caller's bytes, and through the
// decoding stage the HTTP client puts before a caller's stream, in pieces of odd sizes: both
// must agree on what a body decodes to and on whether it decodes at all.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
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
  TStringStream staged(prefix);
  staged.SetPosition(static_cast<int64_t>(prefix.size()));
  const bool stageDecoded = Library([&] {
    const std::unique_ptr<TIdContentDecoder> decoder =
        z.NewContentDecoder(gzip ? TIdContentCoding::Gzip : TIdContentCoding::Deflate, staged);
    static constexpr size_t kPieces[] = {1, 7, 2, 13, 4096};
    for (size_t at = 0, i = 0; at < body.size(); ++i) {
      const size_t n = std::min(kPieces[i % std::size(kPieces)], body.size() - at);
      decoder->WriteBuffer(body.data() + at, static_cast<int64_t>(n));
      at += n;
    }
    decoder->Finish();
  });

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
  Check(stageDecoded == decoded, "the stage and the in-place decoder disagree on whether the body decodes");
  if (!decoded) {
    Check(after == prefix + body, "a body that failed to decode was changed");
    return 0;
  }
  Check(after.compare(0, prefix.size(), prefix) == 0, "the caller's bytes before the body were changed");
  Check(stream.Position() == static_cast<int64_t>(prefix.size()), "not positioned at the decoded body");
  Check(staged.DataString() == after, "the stage and the in-place decoder differ");
  // The stream-to-stream decoder must agree with the in-place one.
  if (gzip) {
    TStringStream source(body), out;
    Check(Library([&] { z.DecompressGZipStream(source, out); }), "in place decoded, streaming failed");
    Check(out.DataString() == after.substr(prefix.size()), "in place and streaming decoders differ");
  }
  return 0;
}
