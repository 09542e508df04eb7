#pragma once

// Feeding the chunk decoder the way the body reader does: each piece is added behind what
// the decoder left, and what it takes is dropped from the front. The decoder's test and its
// fuzz target both feed it so, to compare the ways one wire can arrive.

#include <cstddef>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "http/IdHTTPChunkDecoder.h"
#include "http/IdHTTPLimits.h"

namespace brondle::test {

// How feeding a wire ended.
struct TChunkFeedResult {
  std::string Data;
  size_t Consumed = 0;
  TIdChunkState State = TIdChunkState::SizeLine;
  std::string Error;  // the failure's message, "" when none
  // Whether every step kept to its contract: no more taken than fed, the data inside the
  // input where the taken bytes end, and a failure exactly when the state says so.
  bool StepsKept = true;

  bool operator==(const TChunkFeedResult&) const = default;
};

inline std::ostream& operator<<(std::ostream& AOut, const TChunkFeedResult& AValue) {
  return AOut << "data \"" << AValue.Data << "\", consumed " << AValue.Consumed << ", state "
              << static_cast<int>(AValue.State) << ", error \"" << AValue.Error << "\""
              << (AValue.StepsKept ? "" : ", a step broke its contract");
}

inline TChunkFeedResult FeedChunked(const std::vector<std::string>& APieces, const TIdHTTPLimits& ALimits) {
  TIdHTTPChunkDecoder decoder(ALimits);
  TChunkFeedResult out;
  std::string pending;
  for (const std::string& piece : APieces) {
    pending += piece;
    for (;;) {
      const TIdChunkStep step = decoder.Feed(pending);
      if (step.Consumed > pending.size() ||
          (!step.Data.empty() && step.Data.data() + step.Data.size() != pending.data() + step.Consumed)) {
        out.StepsKept = false;
        return out;
      }
      out.Data.append(step.Data);
      out.Consumed += step.Consumed;
      pending.erase(0, step.Consumed);
      if (step.Data.empty()) break;
    }
  }
  out.State = decoder.State();
  if ((decoder.Failure() != nullptr) != (out.State == TIdChunkState::Failed)) out.StepsKept = false;
  if (out.State == TIdChunkState::Failed) {
    try {
      decoder.RaiseFailure();
    } catch (const EIdException& e) {
      out.Error = e.what();
    }
  }
  return out;
}

}  // namespace brondle::test
