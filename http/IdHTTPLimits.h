#pragma once

// How much a server can make the client read or hold for one request, in one record. The
// component keeps one (TIdCustomHTTP::Limits) and hands it to whatever reads the answer: the
// head reader, the body reader, the cycle. A server that passes a bound ends the request in
// a failure (EIdMalformedResponse, or the I/O handler's own for a line); nothing grows
// without end. The defaults suit the open web; a program that talks to an odd server may
// widen one bound, or narrow it where it trusts less.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/IdGlobal.h"

namespace brondle {

struct TIdHTTPLimits {
  // One line of a response head, a chunk-size line or a trailer line, counted up to its LF
  // (a CR before the LF counts). The I/O handler's own MaxLineLength is left alone: it
  // bounds the lines that anything else reads.
  int32_t MaxLineLength = IdMaxLineLengthDefault;
  // One response head: status line and header lines, two bytes counted for each line end.
  int64_t MaxHeadBytes = 1 << 20;
  // Header lines of one response head. The byte bound alone would let a head of lines of a
  // few bytes cost ten times its size in the list that holds them; with this one the list
  // stays within a few times the head.
  int32_t MaxHeaderLines = 65536;
  // Interim (1xx) answers read before the final answer to one request.
  int32_t MaxInterimResponses = 100;
  // The trailer lines after a chunked body, counted as a head is; they are read and dropped.
  int64_t MaxTrailerBytes = 1 << 20;
  // The most of an error body the protocol exception keeps, counted after decoding when a
  // compressor decodes it; the rest is read and dropped.
  int64_t MaxErrorBodyBytes = 1 << 20;
  // Hexadecimal digits of a chunk size, leading zeros included; 16 hold any size a 64-bit
  // length can.
  int32_t MaxChunkSizeDigits = 16;
  // The read time-out (ms) while the body of a redirect is drained so the connection can
  // carry the next request; a body that takes longer costs the connection, not the redirect.
  int32_t RedirectDrainTimeoutMs = 4000;

  bool operator==(const TIdHTTPLimits&) const = default;
};

// One bound of the record, by name: what checks or walks every bound goes through the table
// below instead of listing the fields again, so a new field cannot be left out of one list.
struct TIdHTTPLimitField {
  const char* Name;
  int32_t TIdHTTPLimits::*Int32 = nullptr;
  int64_t TIdHTTPLimits::*Int64 = nullptr;

  constexpr TIdHTTPLimitField(const char* AName, int32_t TIdHTTPLimits::*AField) : Name(AName), Int32(AField) {}
  constexpr TIdHTTPLimitField(const char* AName, int64_t TIdHTTPLimits::*AField) : Name(AName), Int64(AField) {}

  int64_t Get(const TIdHTTPLimits& ALimits) const { return Int32 ? ALimits.*Int32 : ALimits.*Int64; }
  void Set(TIdHTTPLimits& ALimits, int32_t AValue) const {
    if (Int32) {
      ALimits.*Int32 = AValue;
    } else {
      ALimits.*Int64 = AValue;
    }
  }
};

// The name is the member's own spelling, so the two cannot drift apart.
#define BRONDLE_HTTP_LIMIT(Member) TIdHTTPLimitField(#Member, &TIdHTTPLimits::Member)
inline constexpr TIdHTTPLimitField IdHTTPLimitFields[] = {
    BRONDLE_HTTP_LIMIT(MaxLineLength),      BRONDLE_HTTP_LIMIT(MaxHeadBytes),
    BRONDLE_HTTP_LIMIT(MaxHeaderLines),     BRONDLE_HTTP_LIMIT(MaxInterimResponses),
    BRONDLE_HTTP_LIMIT(MaxTrailerBytes),    BRONDLE_HTTP_LIMIT(MaxErrorBodyBytes),
    BRONDLE_HTTP_LIMIT(MaxChunkSizeDigits), BRONDLE_HTTP_LIMIT(RedirectDrainTimeoutMs),
};
#undef BRONDLE_HTTP_LIMIT

namespace detail {
// Stands in for any member's value, so the record's members can be counted: the record takes
// as many of these in braces as it has members, and not one more.
struct TAnyMember {
  template <class T>
  constexpr operator T() const noexcept {
    return T{};
  }
};
template <class T, class... AMembers>
constexpr std::size_t MemberCount() {
  if constexpr (requires { T{AMembers{}..., TAnyMember{}}; }) {
    return MemberCount<T, AMembers..., TAnyMember>();
  } else {
    return sizeof...(AMembers);
  }
}
}  // namespace detail

static_assert(std::size(IdHTTPLimitFields) == detail::MemberCount<TIdHTTPLimits>(),
              "every field of TIdHTTPLimits has its row in IdHTTPLimitFields");

}  // namespace brondle
