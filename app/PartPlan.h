#pragma once

// How one document is shared among several connections: which bytes each connection asks
// for, and who takes over when a connection runs dry. The plan only keeps the books; the
// connections, the file and the threads are the downloader's, which guards the plan with a
// lock of its own.
//
// A part is a run of bytes still to be stored, [Next, End). Its owner stores from Next on;
// bytes it has claimed for a write in flight lie in [Next, Claimed). A connection that
// finishes its part takes an unowned part, or else half of what the owner of the largest
// open part has not yet claimed: a slow connection does not hold up the end.

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/DownloadRecord.h"
#include "message/IdHeaderList.h"

namespace brondle {

// Whether the answer's Accept-Ranges lines name the bytes unit (a comma list of range
// units, read case-blind, spread over any number of lines; "none" names none).
bool AcceptsByteRanges(const TIdHeaderList& AHeaderLines);

// A document may be fetched in parts only when its length is known, a strong validator
// guards every part against a change of the document, and the server says it serves byte
// ranges. Anything else stays on one connection.
bool PartsAllowed(int64_t ALength, std::string_view AValidator, bool AAcceptsByteRanges);

// The bytes of a document of ALength bytes that AStored (in order, apart) leaves out.
std::vector<TByteRange> MissingRanges(const std::vector<TByteRange>& AStored, int64_t ALength);

// A part is split only where both halves keep at least this many bytes: each new part
// costs a request, and past a point that costs more than the bytes it saves.
inline constexpr int64_t IdSmallestPart = 64 * 1024;

class TPartPlan {
 public:
  static constexpr int kNone = -1;

  // AMissing: the bytes still to be fetched, in order and apart from one another.
  explicit TPartPlan(const std::vector<TByteRange>& AMissing, int64_t ASmallestPart = IdSmallestPart);

  // Cuts what is not owned into about AConnections parts of equal size (none smaller than
  // the smallest part), each inside one missing span, so that AConnections connections can
  // start at once.
  void Split(int AConnections);

  // A part for a connection that has none: the first unowned one, or the back half of the
  // largest part still open; kNone when nothing is left worth taking.
  int Take();
  // A part of the given first byte that no one owns (the front part a connection is
  // already reading), or kNone.
  int TakeAt(int64_t AFirst);
  // The connection gives its part up (a failure): what it did not store is open again.
  void Release(int APart);

  // Room for a write of up to ACount bytes at the part's claimed end: the bytes that may
  // be written now (0 when the part is done). AOpenEnded: the connection's answer goes on
  // past the part's end (the document's whole body, or a range to its end); it then runs on
  // into the part that begins where this one ends, as long as no byte of that one is claimed
  // (its owner, if any, finds it done).
  int64_t Claim(int APart, int64_t ACount, bool AOpenEnded = false);
  // The claimed bytes from the part's Next on, ACount of them, are on the disk.
  void Stored(int APart, int64_t ACount);

  // Where the part's owner stores next, and its end (the byte after it).
  int64_t Next(int APart) const { return FParts[static_cast<size_t>(APart)].Next; }
  int64_t End(int APart) const { return FParts[static_cast<size_t>(APart)].End; }
  // Where the part's next claim begins.
  int64_t Claimed(int APart) const { return FParts[static_cast<size_t>(APart)].Claimed; }
  bool Done(int APart) const { return Next(APart) >= End(APart); }

  // Every byte is stored.
  bool Complete() const;
  // The bytes not yet stored, in order and merged.
  std::vector<TByteRange> Missing() const;
  // Parts with bytes left, owned or not: their number, and each one's [Next, End) in order.
  int OpenParts() const;
  std::vector<TByteRange> Parts() const;

 private:
  struct TPart {
    int64_t Next = 0;
    int64_t Claimed = 0;
    int64_t End = 0;
    bool Owned = false;
  };
  int Add(int64_t AFirst, int64_t AEnd, bool AOwned);

  std::vector<TPart> FParts;  // by index; a part keeps its index for its lifetime
  int64_t FSmallestPart;
};

}  // namespace brondle
