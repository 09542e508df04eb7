// The chunk decoder fed bytes: every wire is fed whole, in two pieces at every offset and a
// byte at a time, and each way must end alike: the same data, the same bytes taken, the same
// state and the same failure.
#include "http/IdHTTPChunkDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/IdException.h"
#include "support/ChunkFeeding.h"
#include "support/EveryCut.h"

using namespace brondle;
using brondle::test::EveryCut;
using brondle::test::FeedChunked;
using brondle::test::TChunkFeedResult;

namespace {

constexpr const char* kBadSize = "Invalid chunk size line.";
constexpr const char* kBadChunk = "Invalid chunk.";
constexpr const char* kLineTooLong = "Max line length exceeded.";

TIdHTTPLimits LineBound(int32_t ABytes) {
  TIdHTTPLimits limits;
  limits.MaxLineLength = ABytes;
  return limits;
}

TIdHTTPLimits TrailerBudget(int64_t ABytes) {
  TIdHTTPLimits limits;
  limits.MaxTrailerBytes = ABytes;
  return limits;
}

TIdHTTPLimits SizeDigits(int32_t ADigits) {
  TIdHTTPLimits limits;
  limits.MaxChunkSizeDigits = ADigits;
  return limits;
}

}  // namespace

TEST(ChunkDecoder, EndsAlikeHoweverTheBytesAreSplit) {
  const struct {
    const char* name;
    std::string wire;
    std::string data;
    std::string rest;  // the bytes not taken
    TIdChunkState state;
    const char* error = "";
    TIdHTTPLimits limits{};
  } cases[] = {
      {"a whole body, then the next answer", "4\r\nWiki\r\n5;a=\"b;c\"\r\npedia\r\n0;end\r\nT: v\r\n\r\nNEXT",
       "Wikipedia", "NEXT", TIdChunkState::Done},
      {"size and trailer lines ended by bare LFs", "2\nok\r\n0\nT: v\n\nNEXT", "ok", "NEXT", TIdChunkState::Done},
      {"the largest size a 64-bit length holds", "7fffffffffffffff\r\nab", "ab", "", TIdChunkState::Data},
      // Where the bytes stop, the decoder says what it waits for; a line not yet whole is
      // left for the next feed.
      {"stopped inside a size line", "2\r\nok\r\n1a;x", "ok", "1a;x", TIdChunkState::SizeLine},
      {"stopped inside the data", "5\r\nab", "ab", "", TIdChunkState::Data},
      {"stopped between the CR and LF after the data", "2\r\nok\r", "ok", "\r", TIdChunkState::DataEnd},
      {"stopped after the last size line", "0\r\n", "", "", TIdChunkState::Trailer},
      {"stopped inside a trailer line", "0\r\nT: v\r\nU: w", "", "U: w", TIdChunkState::Trailer},
      // A fault stops the decoder before the faulty element; what came before it is taken.
      {"a good chunk, then no number", "3\r\nabc\r\nzz\r\n0\r\n\r\n", "abc", "zz\r\n0\r\n\r\n", TIdChunkState::Failed,
       kBadSize},
      {"a size past the largest 64-bit length", "8000000000000000\r\nab", "", "8000000000000000\r\nab",
       TIdChunkState::Failed, kBadSize},
      {"data longer than its size", "2\r\nokXX\r\n0\r\n\r\n", "ok", "XX\r\n0\r\n\r\n", TIdChunkState::Failed,
       kBadChunk},
      {"a CR after the data, then another byte", "1\r\na\rX", "a", "\rX", TIdChunkState::Failed, kBadChunk},
      // The line bound counts up to the LF, a CR before it included, whether the LF is there yet or not.
      {"a size line at the bound", "5;abcde\r\nhello\r\n0\r\n\r\n", "hello", "", TIdChunkState::Done, "", LineBound(8)},
      {"a size line past the bound", "5;abcdef\r\nhello\r\n", "", "5;abcdef\r\nhello\r\n", TIdChunkState::Failed,
       kLineTooLong, LineBound(8)},
      {"a size line that could still end at the bound", "5;abcdef", "", "5;abcdef", TIdChunkState::SizeLine, "",
       LineBound(8)},
      {"a size line past the bound before its LF", "5;abcdefg", "", "5;abcdefg", TIdChunkState::Failed, kLineTooLong,
       LineBound(8)},
      {"a trailer line past the bound", "0\r\nT: abcde\r\n\r\n", "", "T: abcde\r\n\r\n", TIdChunkState::Failed,
       kLineTooLong, LineBound(8)},
      // The trailer budget counts each line's text and two bytes for its end, as a head's.
      {"a trailer at its budget", "0\r\nA: 1234\nB: 1\r\n\r\nNEXT", "", "NEXT", TIdChunkState::Done, "",
       TrailerBudget(15)},
      {"a trailer past its budget", "0\r\nA: 1234\nB: 1\r\n\r\nNEXT", "", "B: 1\r\n\r\nNEXT", TIdChunkState::Failed,
       "Chunk trailer too large.", TrailerBudget(14)},
      {"a lone CR in a trailer line", "0\r\nT: \rv\r\n\r\n", "", "T: \rv\r\n\r\n", TIdChunkState::Failed,
       "Invalid chunk trailer: a CR or NUL inside the line: \"T: \\x0Dv\""},
      {"a NUL in a trailer line", std::string("0\r\nT: \0v\r\n\r\n", 12), "", std::string("T: \0v\r\n\r\n", 9),
       TIdChunkState::Failed, "Invalid chunk trailer: a CR or NUL inside the line: \"T: \\x00v\""},
      {"a size within its digits", "00a\r\n0123456789\r\n0\r\n\r\n", "0123456789", "", TIdChunkState::Done, "",
       SizeDigits(3)},
      {"a size past its digits", "00a\r\n0123456789\r\n0\r\n\r\n", "", "00a\r\n0123456789\r\n0\r\n\r\n",
       TIdChunkState::Failed, kBadSize, SizeDigits(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TChunkFeedResult want{c.data, c.wire.size() - c.rest.size(), c.state, c.error};
    for (const auto& pieces : EveryCut(c.wire)) {
      SCOPED_TRACE(testing::Message() << "in " << pieces.size() << " piece(s), the first of " << pieces[0].size());
      EXPECT_EQ(FeedChunked(pieces, c.limits), want);
    }
  }
}

TEST(HTTPClient, ChunkSizeLines) {
  struct Case {
    const char* line;
    int64_t size;  // -1: a protocol failure
  };
  const Case cases[] = {
      {"1a", 26},
      {"1A;name=val", 26},
      {"5 ", 5},
      {"5\t;x", 5},
      {"0", 0},
      {"7fffffffffffffff", INT64_MAX},
      {"", -1},
      {"zz", -1},
      {";ext", -1},
      {" 5", -1},
      {"8000000000000000", -1},
      {"00000000000000001", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.size < 0) {
      EXPECT_THROW(ParseChunkSize(c.line, TIdHTTPLimits{}.MaxChunkSizeDigits), EIdException);
    } else {
      EXPECT_EQ(ParseChunkSize(c.line, TIdHTTPLimits{}.MaxChunkSizeDigits), c.size);
    }
  }
}
