#include "zlib/IdZLibCompressor.h"

#include <gtest/gtest.h>

#include <string>

#include "http/IdHTTP.h"
#include "platform/Streams.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::ScriptedServer;

namespace {

// "Guten Tag! " twenty times, encoded by Python's gzip and zlib modules.
const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "Guten Tag! ";
  return s;
}();
const std::string kGzip(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x73\x2f\x2d\x49\xcd\x53\x08\x49\x4c\x57\x54\x70\x1f\x6e\x4c\x00"
    "\xea\x63\x54\xe3\xdc\x00\x00\x00",
    34);
const std::string kZlib("\x78\x9c\x73\x2f\x2d\x49\xcd\x53\x08\x49\x4c\x57\x54\x70\x1f\x6e\x4c\x00\x68\xce\x46\x01", 22);
const std::string kRaw("\x73\x2f\x2d\x49\xcd\x53\x08\x49\x4c\x57\x54\x70\x1f\x6e\x4c\x00", 16);

const std::string kPrefix = "caller's bytes|";

enum class Decoder { Gzip, Deflate };

void Decode(TIdZLibCompressor& AZ, Decoder ADecoder, TStream& AStream) {
  if (ADecoder == Decoder::Gzip) {
    AZ.DecodeGzip(AStream, 0);
  } else {
    AZ.DecodeDeflate(AStream, 0);
  }
}

// The caller's bytes, then the body, positioned where the body starts.
struct BodyAfterPrefix : TStringStream {
  explicit BodyAfterPrefix(const std::string& ABody) : TStringStream(kPrefix + ABody) {
    SetPosition(static_cast<int64_t>(kPrefix.size()));
  }
};

std::string Compressible(size_t ASize) {
  std::string s;
  s.reserve(ASize);
  uint32_t x = 7;
  while (s.size() < ASize) {
    x = x * 1103515245u + 12345u;
    s += "line " + std::to_string(x % 1000) + (x & 0x100 ? " of the body\n" : " \x01\x02\x03\n");
  }
  s.resize(ASize);
  return s;
}

}  // namespace

TEST(ZLibCompressor, DecodesEveryEncodingInPlaceBehindTheCallersBytes) {
  struct Case {
    const char* name;
    std::string body;
    Decoder decoder;
    std::string want;
  };
  const Case cases[] = {
      {"gzip", kGzip, Decoder::Gzip, kText},
      {"two gzip members", kGzip + kGzip, Decoder::Gzip, kText + kText},
      {"zlib-wrapped deflate", kZlib, Decoder::Deflate, kText},
      {"raw deflate", kRaw, Decoder::Deflate, kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIdZLibCompressor z;
    BodyAfterPrefix stream(c.body);
    Decode(z, c.decoder, stream);
    EXPECT_EQ(stream.DataString(), kPrefix + c.want);
  }
}

TEST(ZLibCompressor, ABodyThatDoesNotDecodeFailsAndStaysAsItWas) {
  std::string flipped = kGzip;
  flipped[14] = static_cast<char>(flipped[14] ^ 0x40);
  std::string badCrc = kGzip;
  badCrc[27] = static_cast<char>(badCrc[27] ^ 1);
  std::string badAdler = kZlib;
  badAdler.back() = static_cast<char>(badAdler.back() ^ 1);
  struct Case {
    const char* name;
    std::string body;
    Decoder decoder;
  };
  const Case cases[] = {
      {"gzip with a damaged block", flipped, Decoder::Gzip},
      {"gzip with a wrong CRC", badCrc, Decoder::Gzip},
      {"gzip cut short", kGzip.substr(0, 20), Decoder::Gzip},
      {"gzip followed by garbage", kGzip + "garbage", Decoder::Gzip},
      {"empty gzip body", "", Decoder::Gzip},
      {"zlib with a wrong checksum", badAdler, Decoder::Deflate},
      {"zlib followed by more data", kZlib + "x", Decoder::Deflate},
      {"two zlib streams", kZlib + kZlib, Decoder::Deflate},
      {"raw deflate followed by more data", kRaw + "x", Decoder::Deflate},
      {"two raw deflate streams", kRaw + kRaw, Decoder::Deflate},
      {"raw deflate cut short", kRaw.substr(0, 8), Decoder::Deflate},
      {"not compressed at all", "plain text, not deflate", Decoder::Deflate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIdZLibCompressor z;
    BodyAfterPrefix stream(c.body);
    EXPECT_THROW(Decode(z, c.decoder, stream), EIdZLibError);
    EXPECT_EQ(stream.DataString(), kPrefix + c.body);
  }
}

// Bodies far larger than the decoder's buffers, and output far larger than the input: every
// block boundary of both passes is crossed.
TEST(ZLibCompressor, LargeBodiesRoundTripThroughEveryFormat) {
  const std::string text = Compressible(3 * 1024 * 1024 + 123);
  struct Case {
    const char* name;
    void (TIdZLibCompressor::*encode)(TStream&, TStream&, int);
    Decoder decoder;
    void (TIdZLibCompressor::*decompress)(TStream&, TStream&);
  };
  const Case cases[] = {
      {"gzip", &TIdZLibCompressor::CompressGZipStream, Decoder::Gzip, &TIdZLibCompressor::DecompressGZipStream},
      {"zlib", &TIdZLibCompressor::CompressStream, Decoder::Deflate, &TIdZLibCompressor::DecompressStream},
      {"raw", &TIdZLibCompressor::DeflateStream, Decoder::Deflate, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIdZLibCompressor z;
    TStringStream plain(text);
    TStringStream packed;
    (z.*c.encode)(plain, packed, 6);
    ASSERT_LT(packed.Size(), static_cast<int64_t>(text.size()) / 2);

    BodyAfterPrefix stream(packed.DataString());
    Decode(z, c.decoder, stream);
    EXPECT_TRUE(stream.DataString() == kPrefix + text);

    if (c.decompress) {
      packed.SetPosition(0);
      TStringStream out;
      (z.*c.decompress)(packed, out);
      EXPECT_TRUE(out.DataString() == text);
    }
  }
}

TEST(ZLibCompressor, TheHttpClientDecodesTheBodyOfTheResponseItReads) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    bool decodes;
  };
  const Case cases[] = {
      {"gzip, by length", "Content-Encoding: gzip\r\nContent-Length: 34\r\n", kGzip, true},
      {"deflate, chunked", "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n",
       "16\r\n" + kZlib + "\r\n0\r\n\r\n", true},
      {"other encodings stay as received", "Content-Encoding: br\r\nContent-Length: 16\r\n", kRaw, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + c.body).Close());
    TIdZLibCompressor z;
    TIdHTTP http;
    http.SetReadTimeout(5000);
    http.SetCompressor(&z);
    TStringStream stream(kPrefix);
    stream.SetPosition(static_cast<int64_t>(kPrefix.size()));
    http.GetToStream(server.BaseUrl() + "/z", stream);
    EXPECT_EQ(stream.DataString(), kPrefix + (c.decodes ? kText : c.body));
    EXPECT_NE(server.Received(0).find("\r\nAccept-Encoding: deflate, gzip, identity\r\n"), std::string::npos);
  }
}

TEST(ZLibCompressor, TheHttpClientFailsOnACorruptBody) {
  ScriptedServer server;
  server.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 7\r\n\r\ngarbage")
                           .Close());
  TIdZLibCompressor z;
  TIdHTTP http;
  http.SetReadTimeout(5000);
  http.SetCompressor(&z);
  EXPECT_THROW(http.GetDocument(server.BaseUrl() + "/z"), EIdZLibError);
}

// Inside a CONNECT exchange the answer being read is the proxy's, not the component's last
// response: its own Content-Encoding decides.
TEST(ZLibCompressor, TheProxysAnswerIsDecodedByItsOwnEncoding) {
  ScriptedServer proxy;
  proxy.AddConnection(
      ConnScript()
          .AwaitHead()
          .Send("HTTP/1.1 403 Forbidden\r\nContent-Encoding: gzip\r\nContent-Length: 34\r\n\r\n" + kGzip)
          .Close());
  TIdZLibCompressor z;
  TIdHTTP http;
  http.SetReadTimeout(5000);
  http.SetCompressor(&z);
  http.ProxyParams().SetProxyServer("127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  try {
    http.GetDocument("https://secure.invalid/doc");
    ADD_FAILURE() << "the proxy's refusal passed";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 403);
    EXPECT_EQ(e.ErrorBody(), kText);
  }
}
