/*
 * Splits the missing bytes of a document among connections and tracks how far each one has got.
 * MissingRanges turns the stored ranges into gaps, the constructor makes each gap a part, and
 * Split cuts these up before connections call Take or TakeAt. An owner then repeats Claim, its
 * write and Stored, while Release reopens what it leaves behind. Throughout, Next <= Claimed <=
 * End holds, and an unowned part has Claimed equal to Next. Parts are never erased, since callers
 * hold their indexes.
 */
#include "app/PartPlan.h"

#include <algorithm>

#include "platform/AsciiText.h"
#include "platform/StringList.h"

namespace brondle {

bool AcceptsByteRanges(const TIdHeaderList& AHeaderLines) {
  TStringList values;
  AHeaderLines.CollectValues("Accept-Ranges", &values);
  for (int i = 0; i < values.Count(); ++i) {
    std::string_view rest = values[i];
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view unit = TrimView(rest.substr(0, comma), TIdTrimSet::SpaceAndTab);
      if (SameTextAscii(unit, "bytes")) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

bool PartsAllowed(int64_t ALength, std::string_view AValidator, bool AAcceptsByteRanges) {
  return ALength > 0 && !AValidator.empty() && AAcceptsByteRanges;
}

// With ALength 100 and stored [10, 30) and [50, 200), the gaps are [0, 10) and [30, 50); the last
// range is clipped to 100, so no tail follows.
std::vector<TByteRange> MissingRanges(const std::vector<TByteRange>& AStored, int64_t ALength) {
  std::vector<TByteRange> missing;
  int64_t at = 0;
  for (const TByteRange& range : AStored) {
    const int64_t from = std::min(range.From, ALength);
    if (from > at) missing.push_back({at, from});
    at = std::max(at, std::min(range.To, ALength));
  }
  if (at < ALength) missing.push_back({at, ALength});
  return missing;
}

// The floor of 1 keeps the piece size in Split above zero; with zero, its loop would never end on
// an empty part.
TPartPlan::TPartPlan(const std::vector<TByteRange>& AMissing, int64_t ASmallestPart)
    : FSmallestPart(std::max<int64_t>(ASmallestPart, 1)) {
  for (const TByteRange& range : AMissing) {
    if (range.To > range.From) Add(range.From, range.To, false);
  }
}

int TPartPlan::Add(int64_t AFirst, int64_t AEnd, bool AOwned) {
  FParts.push_back({AFirst, AFirst, AEnd, AOwned});
  return static_cast<int>(FParts.size()) - 1;
}

void TPartPlan::Split(int AConnections) {
  if (AConnections < 2) return;
  int64_t open = 0;
  for (const TPart& part : FParts) {
    if (!part.Owned) open += part.End - part.Next;
  }
  // Rounded up: 1000 open bytes for 4 connections give pieces of 250. With a smallest part of 100,
  // [0, 1000) is cut at 750, 500 and 250.
  const int64_t piece = std::max((open + AConnections - 1) / AConnections, FSmallestPart);
  // Add may move the vector's storage, so the loop indexes afresh and holds no reference; the
  // count taken here leaves out the new pieces.
  const size_t count = FParts.size();
  for (size_t i = 0; i < count; ++i) {
    if (FParts[i].Owned) continue;
    // Cut from the back, so that the part keeps its index and its front; a rest too small
    // to stand alone stays with the piece before it.
    while (FParts[i].End - FParts[i].Next >= piece + FSmallestPart) {
      const int64_t end = FParts[i].End;
      const int64_t cut = std::max(end - piece, FParts[i].Next + FSmallestPart);
      FParts[i].End = cut;
      Add(cut, end, false);
    }
  }
}

int TPartPlan::Take() {
  int best = kNone;
  for (size_t i = 0; i < FParts.size(); ++i) {
    const TPart& part = FParts[i];
    if (part.Owned || part.Next >= part.End) continue;
    // Compared by offset, because Split appends the rearmost pieces first and index order is not
    // document order.
    if (best == kNone || part.Next < FParts[static_cast<size_t>(best)].Next) best = static_cast<int>(i);
  }
  if (best != kNone) {
    FParts[static_cast<size_t>(best)].Owned = true;
    return best;
  }
  for (size_t i = 0; i < FParts.size(); ++i) {
    const TPart& part = FParts[i];
    if (!part.Owned) continue;
    if (best == kNone ||
        part.End - part.Claimed > FParts[static_cast<size_t>(best)].End - FParts[static_cast<size_t>(best)].Claimed) {
      best = static_cast<int>(i);
    }
  }
  if (best == kNone) return kNone;
  TPart& largest = FParts[static_cast<size_t>(best)];
  const int64_t unclaimed = largest.End - largest.Claimed;
  if (unclaimed < 2 * FSmallestPart) return kNone;
  // The cut lies beyond every claimed byte, so writes in flight stay with their owner: Claimed 400
  // and End 1000 give a new part [700, 1000). The owner meets its shorter end at its next Claim.
  const int64_t middle = largest.Claimed + unclaimed / 2;
  const int64_t end = largest.End;
  largest.End = middle;
  return Add(middle, end, true);
}

int TPartPlan::TakeAt(int64_t AFirst) {
  for (size_t i = 0; i < FParts.size(); ++i) {
    TPart& part = FParts[i];
    if (!part.Owned && part.Next == AFirst && part.Next < part.End) {
      part.Owned = true;
      return static_cast<int>(i);
    }
  }
  return kNone;
}

void TPartPlan::Release(int APart) {
  TPart& part = FParts[static_cast<size_t>(APart)];
  part.Owned = false;
  // Bytes claimed but not reported through Stored will be fetched again.
  part.Claimed = part.Next;
}

int64_t TPartPlan::Claim(int APart, int64_t ACount, bool AOpenEnded) {
  TPart& part = FParts[static_cast<size_t>(APart)];
  if (AOpenEnded && part.End - part.Claimed < ACount) {
    // The part behind may be taken over while no byte of it is claimed: unowned, or owned by
    // a connection still on its way (connecting, waiting for its answer), which finds its
    // part done and takes another.
    for (TPart& after : FParts) {
      // Only an untouched part starting exactly at this end qualifies, so no byte gets two
      // writers.
      if (&after == &part || after.Next != part.End || after.Next >= after.End || after.Claimed != after.Next) continue;
      part.End = after.End;
      after.End = after.Next;  // nothing left in it: it is closed
      break;
    }
  }
  // The result can be less than ACount even after a takeover, and the caller may write only that
  // many.
  const int64_t n = std::clamp<int64_t>(part.End - part.Claimed, 0, std::max<int64_t>(ACount, 0));
  part.Claimed += n;
  return n;
}

void TPartPlan::Stored(int APart, int64_t ACount) {
  TPart& part = FParts[static_cast<size_t>(APart)];
  part.Next = std::min(part.Next + ACount, part.Claimed);
}

bool TPartPlan::Complete() const {
  return std::all_of(FParts.begin(), FParts.end(), [](const TPart& APart) { return APart.Next >= APart.End; });
}

int TPartPlan::OpenParts() const {
  return static_cast<int>(
      std::count_if(FParts.begin(), FParts.end(), [](const TPart& APart) { return APart.Next < APart.End; }));
}

std::vector<TByteRange> TPartPlan::Parts() const {
  std::vector<TByteRange> spans;
  for (const TPart& part : FParts) {
    if (part.Next < part.End) spans.push_back({part.Next, part.End});
  }
  // Missing relies on this order to merge neighbours by looking only at the last span. Spans start
  // at Next, so bytes claimed but not yet stored still count as missing.
  std::sort(spans.begin(), spans.end(), [](const TByteRange& A, const TByteRange& B) { return A.From < B.From; });
  return spans;
}

std::vector<TByteRange> TPartPlan::Missing() const {
  std::vector<TByteRange> merged;
  for (const TByteRange& span : Parts()) {
    if (!merged.empty() && merged.back().To == span.From) {
      merged.back().To = span.To;
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

}  // namespace brondle
