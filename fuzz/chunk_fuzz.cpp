// The chunk decoder fed bytes directly. Every input must decode alike fed whole, a byte at a
// time and cut in two at every offset (at offsets the input picks, for a long one): the same
// data, the same count of bytes taken, the same state and the same failure.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "http/IdHTTPChunkDecoder.h"
#include "support/ChunkFeeding.h"

using namespace brondle;
using namespace brondle::fuzz;
using brondle::test::FeedChunked;
using brondle::test::TChunkFeedResult;

namespace {

void CheckSame(const TChunkFeedResult& AWhole, const TChunkFeedResult& ASplit, const char* AHow) {
  if (AWhole == ASplit) return;
  std::ostringstream detail;
  detail << "whole: " << AWhole << "\nsplit: " << ASplit;
  Fail(AHow, detail.str());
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

  const TChunkFeedResult whole = FeedChunked({wire}, limits);
  Check(whole.StepsKept, "a step broke its contract");
  Check(whole.Consumed <= wire.size(), "consumed more than the wire");
  Check(whole.Data.size() <= whole.Consumed, "more data than bytes taken");

  std::vector<std::string> bytewise;
  for (const char c : wire) bytewise.emplace_back(1, c);
  CheckSame(whole, FeedChunked(bytewise, limits), "a byte at a time decodes otherwise");

  const auto cutAt = [&](size_t ACut) {
    CheckSame(whole, FeedChunked({wire.substr(0, ACut), wire.substr(ACut)}, limits), "a cut in two decodes otherwise");
  };
  if (wire.size() <= 512) {
    for (size_t cut = 1; cut < wire.size(); ++cut) cutAt(cut);
  } else {
    uint32_t state = seed + 1u;
    for (int i = 0; i < 32; ++i) {
      state = state * 1103515245u + 12345u;
      cutAt(1 + (state >> 8) % (wire.size() - 1));
    }
  }
  return 0;
}
