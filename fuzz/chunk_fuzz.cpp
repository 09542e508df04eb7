// The chunk decoder fed bytes directly. Every input must decode alike fed whole, a byte at a
// time and cut in two at every offset (at offsets the input picks, for a long one): the same
// data, the same count of bytes taken, the same state and the same failure.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "core/IdException.h"
#include "http/IdHTTPChunkDecoder.h"

using namespace brondle;
using namespace brondle::fuzz;

namespace {

struct Decoded {
  std::string data;
  size_t consumed = 0;
  TIdChunkState state = TIdChunkState::SizeLine;
  std::string error;

  bool operator==(const Decoded&) const = default;
};

// Feeds AWire in the pieces that end at ACuts (ascending offsets) and at its end, keeping
// what the decoder leaves at the front of the next feed, as the body reader does.
Decoded Feed(std::string_view AWire, const std::vector<size_t>& ACuts, const TIdHTTPLimits& ALimits) {
  TIdHTTPChunkDecoder decoder(ALimits);
  Decoded out;
  std::string pending;
  size_t from = 0;
  for (size_t i = 0; i <= ACuts.size(); ++i) {
    const size_t to = i < ACuts.size() ? ACuts[i] : AWire.size();
    pending.append(AWire.substr(from, to - from));
    from = to;
    for (;;) {
      const TIdChunkStep step = decoder.Feed(pending);
      Check(step.Consumed <= pending.size(), "took more bytes than it was fed");
      Check(step.Data.empty() || step.Data.data() + step.Data.size() == pending.data() + step.Consumed,
            "data not in the input at the end of what was taken");
      out.data.append(step.Data);
      out.consumed += step.Consumed;
      pending.erase(0, step.Consumed);
      if (step.Data.empty()) break;
    }
  }
  out.state = decoder.State();
  Check((decoder.Failure() != nullptr) == (out.state == TIdChunkState::Failed), "a failure without the state");
  if (out.state == TIdChunkState::Failed) {
    try {
      decoder.RaiseFailure();
    } catch (const EIdException& e) {
      out.error = e.what();
    }
  }
  return out;
}

void CheckSame(const Decoded& AWhole, const Decoded& ASplit, const char* AHow) {
  if (AWhole == ASplit) return;
  Fail(AHow, "whole: consumed " + std::to_string(AWhole.consumed) + ", state " +
                 std::to_string(static_cast<int>(AWhole.state)) + ", \"" + AWhole.error + "\"; split: consumed " +
                 std::to_string(ASplit.consumed) + ", state " + std::to_string(static_cast<int>(ASplit.state)) +
                 ", \"" + ASplit.error + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzInput in(AData, ASize);
  // Small bounds, so that the fuzzer reaches them.
  const uint8_t bounds = in.Byte();
  const uint8_t seed = in.Byte();
  const std::string wire = in.All();
  TIdHTTPLimits limits;
  if (bounds & 1) limits.MaxLineLength = 1 + (bounds >> 3);
  if (bounds & 2) limits.MaxTrailerBytes = 1 + (bounds >> 2);
  if (bounds & 4) limits.MaxChunkSizeDigits = 1 + (bounds >> 4);

  const Decoded whole = Feed(wire, {}, limits);
  Check(whole.consumed <= wire.size(), "consumed more than the wire");
  Check(whole.data.size() <= whole.consumed, "more data than bytes taken");
  Check(whole.state != TIdChunkState::Done || whole.consumed > 0, "done without a byte");

  std::vector<size_t> bytewise;
  for (size_t i = 1; i < wire.size(); ++i) bytewise.push_back(i);
  CheckSame(whole, Feed(wire, bytewise, limits), "a byte at a time decodes otherwise");

  if (wire.size() <= 512) {
    for (size_t cut = 1; cut < wire.size(); ++cut) CheckSame(whole, Feed(wire, {cut}, limits), "a cut in two");
  } else {
    uint32_t state = seed + 1u;
    for (int i = 0; i < 32; ++i) {
      state = state * 1103515245u + 12345u;
      CheckSame(whole, Feed(wire, {1 + (state >> 8) % (wire.size() - 1)}, limits), "a cut in two");
    }
  }
  return 0;
}
