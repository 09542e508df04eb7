/*
 * Checks what the gzip and deflate decoding in the base class hands to the inflater, using
 * RecordingInflater in place of real inflating. The payload is plain text, so a wrongly cut header
 * or trailer shows directly in Seen.
 */
#include "http/IdZLibCompressorBase.h"

#include <gtest/gtest.h>

#include <string>

#include "core/IdException.h"
#include "http/RecordingInflater.h"

using namespace brondle;
using brondle::test::RecordingInflater;

namespace {

const std::string kData = "DEFLATE-DATA";
const std::string kTrailer = "CRC-LEN-";  // eight bytes

// The fixed header is 3 + 1 + 6 = 10 bytes; the explicit lengths keep the zero bytes. AOptional
// must match the bits in AFlags.
std::string GzipMember(uint8_t AFlags, const std::string& AOptional) {
  return std::string("\x1f\x8b\x08", 3) + static_cast<char>(AFlags) + std::string(6, '\0') + AOptional + kData +
         kTrailer;
}

}  // namespace

TEST(ZLibCompressorBase, GzipHeaderGivesWayToAZlibHeader) {
  const struct {
    const char* name;
    uint8_t flags;
    std::string optional;
  } cases[] = {
      {"plain", 0, ""},
      {"name", 8, std::string("file.txt\0", 9)},
      {"extra, comment and header crc", 4 | 16 | 2, std::string("\x03\x00xyz", 5) + std::string("note\0", 5) + "cc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingInflater inflater;
    TStringStream stream(GzipMember(c.flags, c.optional));
    inflater.DecodeGzip(stream, 0);
    EXPECT_EQ(inflater.Seen, std::string("\x78\x9c", 2) + kData);
    EXPECT_EQ(stream.DataString(), "inflated");
  }
}

TEST(ZLibCompressorBase, TruncatedGzipFailsBeforeInflating) {
  // The second input is cut at 24 bytes: 10 of header, 13 of name and the D of the data, so no
  // zero byte ends the name.
  for (const std::string& member : {std::string("\x1f\x8b\x08\x00", 4), GzipMember(8, "no-terminator").substr(0, 24)}) {
    RecordingInflater inflater;
    TStringStream stream(member);
    EXPECT_THROW(inflater.DecodeGzip(stream, 0), EIdException);
    EXPECT_EQ(inflater.Seen, "");
  }
}

TEST(ZLibCompressorBase, DeflateSkipsATenBytePrefix) {
  RecordingInflater inflater;
  TStringStream stream("0123456789" + kData);
  inflater.DecodeDeflate(stream, 0);
  EXPECT_EQ(inflater.Seen, kData);
}
