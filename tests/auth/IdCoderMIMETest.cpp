/*
 * Checks base64 encoding and decoding against known texts and against each other. The encoder is
 * driven on whole strings and on a stream whose position carries over between calls, while the
 * decoder writes through a stream adapter into a string that is read back afterwards. The last
 * test looks at the table that turns characters into indexes.
 */
#include "auth/IdCoderMIME.h"

#include <gtest/gtest.h>

#include <string>

#include "core/IdGlobal.h"

using namespace brondle;

namespace {

struct Vector {
  const char* Plain;
  const char* Encoded;
};

// RFC 4648, section 10.
constexpr Vector kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

// ACount limits the decoded bytes, not the characters read: 4 on "Zm9vYmFy" gives the four bytes
// "foob". With -1 the whole text is decoded.
std::string Decode(const std::string& AText, int64_t ACount = -1) {
  TStringStream target;
  TIdStreamVCL adapter(target);
  TIdDecoderMIME decoder;
  decoder.BeginDecoding(&adapter);
  decoder.DecodeText(AText, 1, ACount);
  decoder.EndDecoding();
  return target.DataString();
}

}  // namespace

TEST(TIdEncoderMIME, EncodesTheRfc4648Vectors) {
  for (const Vector& v : kRfc4648) {
    SCOPED_TRACE(v.Plain);
    EXPECT_EQ(EncodeTextOnce<TIdEncoderMIME>(v.Plain), v.Encoded);
  }
}

TEST(TIdEncoderMIME, WritesLongInputOnOneLineAndEveryByteAsItIs) {
  std::string data(1000, '\0');
  // Since 7 is odd, i * 7 + 3 modulo 256 runs through all 256 byte values in the first 256 steps.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const std::string encoded = EncodeTextOnce<TIdEncoderMIME>(data);
  // 1000 bytes are 333 full groups and one byte over: 334 groups of four characters, 1336 in all.
  EXPECT_EQ(encoded.size(), 1336u);
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(Decode(encoded), data);

  // High bytes are bytes like any other: no character-set conversion first.
  EXPECT_EQ(EncodeTextOnce<TIdEncoderMIME>("\xff\xfe\x80"), "//6A");
  EXPECT_EQ(EncodeTextOnce<TIdEncoderMIME>("\xc3\xa4"), "w6Q=");
}

TEST(TIdEncoderMIME, EncodesAtMostTheGivenCountFromTheStreamPosition) {
  TIdStringStream source("foobar");
  TIdStreamVCL adapter(source);
  TIdEncoderMIME encoder;
  EXPECT_EQ(encoder.Encode(adapter, 2), "Zm8=");
  EXPECT_EQ(source.Position(), 2);
  // The stream stands at byte 2, so only "obar" is left; asking for more than that is no error.
  EXPECT_EQ(encoder.Encode(adapter, 100), "b2Jhcg==");
  EXPECT_EQ(encoder.Encode(adapter, 100), "");  // nothing left to read
}

TEST(TIdEncoderMIME, FillCharOnlyFillsTheLastGroup) {
  TIdEncoderMIME encoder;
  encoder.FillChar = '*';
  EXPECT_EQ(encoder.EncodeText("f"), "Zg**");
  EXPECT_EQ(encoder.EncodeText("fo"), "Zm8*");
  EXPECT_EQ(encoder.EncodeText("foo"), "Zm9v");
  EXPECT_EQ(encoder.CodingTable(), IdBase64CodingTable);
}

TEST(TIdDecoderMIME, ReversesTheEncoding) {
  for (const Vector& v : kRfc4648) {
    SCOPED_TRACE(v.Encoded);
    EXPECT_EQ(Decode(v.Encoded), v.Plain);
  }
  EXPECT_EQ(Decode("Zm9vYmFy", 4), "foob");
}

TEST(BuildDecodeTable, MapsEveryTableCharacterToItsIndex) {
  TIdDecodeTable table{};
  TIdDecoder4to3::BuildDecodeTable("ABA", table);
  EXPECT_EQ(table['A'], 2);  // a later duplicate wins
  EXPECT_EQ(table['B'], 1);
  EXPECT_EQ(table['C'], IdDecodeNotInTable);
  const TIdDecodeTable& base64 = IdBase64DecodeTable();
  EXPECT_EQ(base64['A'], 0);
  EXPECT_EQ(base64['/'], 63);
  EXPECT_EQ(base64['='], IdDecodeNotInTable);
}
