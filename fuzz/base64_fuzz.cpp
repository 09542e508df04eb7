// Base64: any bytes survive a round trip; any text decodes without harm.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "auth/IdCoderMIME.h"
#include "core/IdGlobal.h"
#include "platform/Streams.h"

using namespace brondle;
using namespace brondle::fuzz;

namespace {

// AStart counts characters from 1 and an ACount of -1 sets no limit, as the round trip call shows.
// AWritten carries the decoder's own count out, so the caller can compare it with the bytes that
// really reached the stream.
std::string Decode(const std::string& AText, int AStart, int64_t ACount, int64_t& AWritten) {
  TMemoryStream stream;
  TIdStreamVCL target(stream);
  TIdDecoderMIME decoder;
  decoder.BeginDecoding(&target);
  AWritten = decoder.DecodeText(AText, AStart, ACount);
  decoder.EndDecoding();
  std::string out(static_cast<size_t>(stream.Size()), '\0');
  // Decoding left the position behind the last byte written, so without the rewind the read would
  // find nothing.
  stream.SetPosition(0);
  if (!out.empty()) stream.Read(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  const uint8_t startByte = in.Byte();
  const uint16_t count = static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
  const std::string data = in.All();

  const std::string encoded = EncodeTextOnce<TIdEncoderMIME>(data);
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8, and
  // no data gives 0.
  Check(encoded.size() == (data.size() + 2) / 3 * 4, "Base64 text of the wrong length", encoded);
  for (char c : encoded)
    Check(std::string_view(IdBase64CodingTable).find(c) != std::string_view::npos || c == IdBase64FillChar,
          "Base64 text outside the alphabet", encoded);
  int64_t written = 0;
  Check(Decode(encoded, 1, -1, written) == data, "Base64 round trip", encoded);

  // The raw input read as Base64, from any start and for any count.
  const int start = static_cast<int>(startByte % (data.size() + 2));
  // The top bit selects unlimited decoding; otherwise the count is 0 to 32767.
  const int64_t wanted = (count & 0x8000) ? -1 : count;
  const std::string decoded = Decode(data, start, wanted, written);
  Check(written == static_cast<int64_t>(decoded.size()), "decoder miscounts its output");
  // Without a limit only whole groups of four yield output, so 10 characters allow at most 6
  // bytes.
  const size_t ceiling = wanted < 0 ? data.size() / 4 * 3 : static_cast<size_t>(wanted);
  Check(decoded.size() <= ceiling, "decoder wrote more than it may");
  return 0;
}
