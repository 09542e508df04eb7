#pragma once

// The chunked transfer coding (RFC 9112, 7.1) as a state machine fed bytes. It never reads a
// connection itself: the body reader feeds it what the input buffer holds, a test or a fuzz
// target feeds it any split of a wire it likes, and all of them see the same data, the same
// count of bytes taken and the same end.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "http/IdHTTPLimits.h"

namespace brondle {

// The size a chunk-size line (without its line end) gives, read by RFC 9112, 7.1: one to
// AMaxDigits hexadecimal digits, then optional blanks and extensions (";" a token, optionally
// "=" and a token or a quoted string, with blanks around the ";" and "="), and nothing else.
// Any other line, and a size past the largest 64-bit length, raises EIdMalformedResponse.
int64_t ParseChunkSize(std::string_view ALine, int32_t AMaxDigits);

// Where a chunked body stands between two feeds: before a size line (its extensions
// included), inside a chunk's data, before the CR LF after the data, in the trailer, at the
// end, or failed. Done and Failed are final.
enum class TIdChunkState : uint8_t { SizeLine, Data, DataEnd, Trailer, Done, Failed };

// What one feed did: how many bytes it took from the front of its input, and the chunk data
// among them (a view into the input, at its end; empty when there was none).
struct TIdChunkStep {
  size_t Consumed = 0;
  std::string_view Data;
};

class TIdHTTPChunkDecoder {
 public:
  // Lines (size and trailer lines) are bounded by ALimits.MaxLineLength, the digits of a size
  // by MaxChunkSizeDigits and the trailer by MaxTrailerBytes. The record is copied.
  explicit TIdHTTPChunkDecoder(const TIdHTTPLimits& ALimits);

  // Decodes from the front of AInput until it has chunk data to hand over, the body has
  // ended, or the input is used up. A line is taken only once it is whole: the bytes of one
  // still arriving are left unconsumed, and the next feed must begin with them. A step
  // without data therefore means the body is done, the decoder has failed, or it needs
  // more bytes than AInput holds. A fault of the framing puts the decoder into Failed, with
  // Consumed counting the bytes before the faulty element; a failed or finished decoder
  // takes nothing more.
  TIdChunkStep Feed(std::string_view AInput);

  TIdChunkState State() const { return FState; }
  // The failure that put the decoder into Failed (the same exception a line reader or a
  // framing check raises), null before.
  const std::exception_ptr& Failure() const { return FFailure; }
  [[noreturn]] void RaiseFailure() const;

 private:
  // The line at the front of ARest: its text without the LF and one CR before it, and its
  // length with the LF. False while the line is not whole; a line past the bound raises.
  bool NextLine(std::string_view ARest, std::string_view& VText, size_t& VLength);
  // Feed's steps; VAt counts what has been taken, also when a step raises.
  TIdChunkStep Decode(std::string_view AInput, size_t& VAt);

  TIdHTTPLimits FLimits;
  TIdChunkState FState = TIdChunkState::SizeLine;
  int64_t FLeft = 0;          // data of the current chunk still to come
  int64_t FTrailerBytes = 0;  // counted as a head is: each line's text and two bytes
  size_t FScanned = 0;        // bytes of a line not yet whole that are known to hold no LF
  std::exception_ptr FFailure;
};

}  // namespace brondle
