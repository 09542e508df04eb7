/*
 * Checks which Content-Encoding values get a decoder, and how the decoder from NewContentDecoder
 * behaves as a stream. RecordingInflater stands in for real decompression: it keeps the bytes
 * handed to it in Seen, and its output is the fixed text "inflated". Coded bytes go in through
 * WriteBuffer, and the target gets the result only after Finish.
 */
#include "http/IdContentDecoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "http/RecordingInflater.h"
#include "platform/Errors.h"
#include "support/ForwardOnlyStream.h"

using namespace brondle;
using brondle::test::ForwardOnlyStream;
using brondle::test::RecordingInflater;

TEST(ContentDecoder, OnlyGzipAndDeflateExactlyAsWrittenAreDecoded) {
  // The value is compared as a whole: case counts, a leading blank is not trimmed and a list is
  // not split, so "gzip, deflate" gives nullopt.
  const struct {
    const char* encoding;
    std::optional<TIdContentCoding> want;
  } cases[] = {
      {"gzip", TIdContentCoding::Gzip},
      {"deflate", TIdContentCoding::Deflate},
      {"", std::nullopt},
      {"identity", std::nullopt},
      {"br", std::nullopt},
      {"GZIP", std::nullopt},
      {"x-gzip", std::nullopt},
      {" gzip", std::nullopt},
      {"gzip, deflate", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    EXPECT_EQ(DecodedContentCoding(c.encoding), c.want);
  }
}

// An inflater that works in place only still decodes into a stream that cannot go back: the
// base class's decoder holds the coded body and writes the result on once it has ended.
TEST(ContentDecoder, AnInPlaceInflaterDecodesIntoAForwardOnlyStream) {
  // Ten header bytes, four of data and eight of trailer. The length 4 is needed because the
  // literal's NUL would otherwise end the string after three bytes.
  const std::string member = std::string("\x1f\x8b\x08\x00", 4) + std::string(6, '\0') + "DATA" + "CRC-LEN-";
  const struct {
    const char* name;
    TIdContentCoding coding;
    std::string body;
    std::string seen;
  } cases[] = {
      {"gzip", TIdContentCoding::Gzip, member, std::string("\x78\x9c", 2) + "DATA"},
      {"deflate", TIdContentCoding::Deflate, "0123456789DATA", "DATA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingInflater inflater;
    ForwardOnlyStream target("caller's bytes|");
    const std::unique_ptr<TIdContentDecoder> decoder = inflater.NewContentDecoder(c.coding, target);
    // Single bytes split the ten-byte header over many writes.
    for (const char ch : c.body) decoder->WriteBuffer(&ch, 1);
    EXPECT_EQ(target.Written, "caller's bytes|");
    decoder->Finish();
    EXPECT_EQ(inflater.Seen, c.seen);
    EXPECT_EQ(target.Written, "caller's bytes|inflated");
  }
}

TEST(ContentDecoder, ItsPositionCountsTheCodedBytesAndCannotBeMoved) {
  RecordingInflater inflater;
  ForwardOnlyStream target;
  const std::unique_ptr<TIdContentDecoder> decoder = inflater.NewContentDecoder(TIdContentCoding::Deflate, target);
  decoder->WriteBuffer("0123456789", 10);
  // What a body reader asks of any stream it writes: where it stands, and room ahead.
  EXPECT_EQ(decoder->Position(), 10);
  EXPECT_EQ(decoder->Size(), 10);
  // Reserving room is accepted without effect: the size stays at the 10 bytes written.
  decoder->SetSize(1 << 20);
  EXPECT_EQ(decoder->Size(), 10);
  // Setting the position where it already stands is allowed; any other target throws.
  decoder->SetPosition(10);
  char byte = 0;
  EXPECT_EQ(decoder->Read(&byte, 1), 0);
  EXPECT_THROW(decoder->SetPosition(0), EStreamError);
  EXPECT_THROW(decoder->Seek(-1, soEnd), EStreamError);
  EXPECT_EQ(decoder->Position(), 10);
}
