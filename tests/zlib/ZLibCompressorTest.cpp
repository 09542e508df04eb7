#include "zlib/IdZLibCompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "http/IdHTTP.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "support/ChunkedBody.h"
#include "support/ForwardOnlyStream.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ChunkedFrames;
using brondle::test::ConnScript;
using brondle::test::ForwardOnlyStream;
using brondle::test::ScriptedServer;

namespace {

// "Guten Tag! " twenty times, encoded by Python's gzip and zlib modules.
const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "Guten Tag! ";
  return s;
}();
// The encodings contain NUL bytes, so each is built with an explicit length. These lengths return
// in the HTTP tests: 34 and 16 as Content-Length, 22 as the chunk size.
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
    // Decoding starts at the stream's current position, here 15, so the prefix lies outside the
    // body.
    SetPosition(static_cast<int64_t>(kPrefix.size()));
  }
};

// Builds the same text on every run: the generator has a fixed seed and its uint32_t arithmetic
// wraps by definition. The repeated words make it compress well while the numbers vary the lines.
// The last line may overshoot ASize and is cut off by the resize.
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

// Every encoding the decoders know, and what it decodes to.
struct DecodeCase {
  const char* name;
  std::string body;
  Decoder decoder;
  std::string want;
};
const DecodeCase kDecodeCases[] = {
    {"gzip", kGzip, Decoder::Gzip, kText},
    {"two gzip members", kGzip + kGzip, Decoder::Gzip, kText + kText},
    {"zlib-wrapped deflate", kZlib, Decoder::Deflate, kText},
    {"raw deflate", kRaw, Decoder::Deflate, kText},
};

using Encoder = void (TIdZLibCompressor::*)(TStream&, TStream&, int);

// AText encoded by AEncode at the default level.
std::string Encoded(Encoder AEncode, const std::string& AText) {
  TIdZLibCompressor z;
  TStringStream plain(AText), packed;
  (z.*AEncode)(plain, packed, 6);
  return packed.DataString();
}

TIdContentCoding CodingOf(Decoder ADecoder) {
  return ADecoder == Decoder::Gzip ? TIdContentCoding::Gzip : TIdContentCoding::Deflate;
}

// AData through the decoding stage in pieces of the sizes given, in turn, onto the caller's
// bytes in a stream that cannot go back; the stage's failure, if any, as its message.
std::string ThroughTheStage(Decoder ADecoder, const std::string& AData, const std::vector<size_t>& APieces,
                            std::string* AFailure = nullptr) {
  TIdZLibCompressor z;
  ForwardOnlyStream target(kPrefix);
  const std::unique_ptr<TIdContentDecoder> decoder = z.NewContentDecoder(CodingOf(ADecoder), target);
  try {
    for (size_t at = 0, i = 0; at < AData.size(); ++i) {
      const size_t n = std::min(APieces[i % APieces.size()], AData.size() - at);
      decoder->WriteBuffer(AData.data() + at, static_cast<int64_t>(n));
      at += n;
    }
    decoder->Finish();
  } catch (const EIdZLibError& e) {
    if (!AFailure) throw;
    *AFailure = e.what();
  }
  return target.Written;
}

// The in-place decoder's failure for ABody, as its message ("" when it decodes).
std::string InPlaceFailure(Decoder ADecoder, const std::string& ABody) {
  TIdZLibCompressor z;
  BodyAfterPrefix stream(ABody);
  try {
    Decode(z, ADecoder, stream);
  } catch (const EIdZLibError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(ZLibCompressor, DecodesEveryEncodingInPlaceBehindTheCallersBytes) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    TIdZLibCompressor z;
    BodyAfterPrefix stream(c.body);
    Decode(z, c.decoder, stream);
    EXPECT_EQ(stream.DataString(), kPrefix + c.want);
  }
}

TEST(ZLibCompressor, ABodyThatDoesNotDecodeFailsAndStaysAsItWas) {
  std::string flipped = kGzip;
  // A gzip member here is a 10-byte header, 16 bytes of deflate data and an 8-byte trailer. Index
  // 14 therefore hits the data, and index 27 below hits the CRC, which occupies 26 to 29.
  flipped[14] = static_cast<char>(flipped[14] ^ 0x40);
  std::string badCrc = kGzip;
  badCrc[27] = static_cast<char>(badCrc[27] ^ 1);
  std::string badAdler = kZlib;
  // The zlib form ends with its Adler-32 checksum, so the last byte belongs to it and the data
  // stays intact.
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
    // Since decoding works in place, this holds only if nothing is overwritten before the whole
    // body has proved valid.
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
    // Null for the raw format, which skips the separate decompression below.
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
    // Makes sure that the decoded text is more than twice as long as its input, so decoding in
    // place has to grow the stream.
    ASSERT_LT(packed.Size(), static_cast<int64_t>(text.size()) / 2);

    BodyAfterPrefix stream(packed.DataString());
    Decode(z, c.decoder, stream);
    EXPECT_TRUE(stream.DataString() == kPrefix + text);

    if (c.decompress) {
      // Encoding left the position behind the packed data; without the rewind there would be
      // nothing to read.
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
  // The chunk size is hexadecimal: 16 stands for the 22 bytes of kZlib. In the last case kRaw
  // would decode as deflate, so only the header keeps it as received.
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
    // Declared before the client, and so destroyed after it, because the client is given a pointer
    // to it.
    TIdZLibCompressor z;
    TIdHTTP http;
    http.SetReadTimeout(5000);
    http.SetCompressor(&z);
    TStringStream stream(kPrefix);
    stream.SetPosition(static_cast<int64_t>(kPrefix.size()));
    http.GetToStream(server.BaseUrl() + "/z", stream);
    EXPECT_EQ(stream.DataString(), kPrefix + (c.decodes ? kText : c.body));
    // The request offers the encodings in every case, whatever the server then answers.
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

// The stage must not care where the body reader's writes fall: inside the gzip header,
// between the two bytes that tell zlib from raw deflate, inside the trailer, between members.
TEST(ZLibCompressor, TheDecodingStageDecodesABodySplitAnywhere) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThroughTheStage(c.decoder, c.body, {1}), kPrefix + c.want);
    for (size_t split = 1; split < c.body.size(); ++split) {
      SCOPED_TRACE(split);
      EXPECT_EQ(ThroughTheStage(c.decoder, c.body, {split, c.body.size()}), kPrefix + c.want);
    }
  }
}

// Output far larger than its input, in pieces that line up with nothing, crosses every
// boundary of the inflater's buffers. A document of exactly two output buffers, given whole,
// ends on one: the call that fills the buffer is also the one that reaches the end.
TEST(ZLibCompressor, TheDecodersDecodeLargeBodiesAndBodiesEndingOnABufferBoundary) {
  for (const size_t size : {size_t{3 * 1024 * 1024 + 123}, size_t{2 * 64 * 1024}}) {
    SCOPED_TRACE(size);
    const std::string text = Compressible(size);
    const struct {
      const char* name;
      Encoder encode;
      Decoder decoder;
    } cases[] = {
        {"gzip", &TIdZLibCompressor::CompressGZipStream, Decoder::Gzip},
        {"zlib", &TIdZLibCompressor::CompressStream, Decoder::Deflate},
        {"raw", &TIdZLibCompressor::DeflateStream, Decoder::Deflate},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string packed = Encoded(c.encode, text);
      EXPECT_TRUE(ThroughTheStage(c.decoder, packed, {1, 4093, 7, 65537, 300000}) == kPrefix + text);
      EXPECT_TRUE(ThroughTheStage(c.decoder, packed, {packed.size()}) == kPrefix + text);
      TIdZLibCompressor z;
      BodyAfterPrefix stream(packed);
      Decode(z, c.decoder, stream);
      EXPECT_TRUE(stream.DataString() == kPrefix + text);
    }
  }
}

// A body that does not decode fails through the stage with the in-place decoder's own
// message, wherever it was cut or damaged; the stream keeps the caller's bytes before it.
TEST(ZLibCompressor, TheDecodingStageFailsWhereTheInPlaceDecoderFails) {
  std::string flipped = kGzip;
  flipped[14] = static_cast<char>(flipped[14] ^ 0x40);
  std::string badCrc = kGzip;
  badCrc[27] = static_cast<char>(badCrc[27] ^ 1);
  struct Case {
    std::string name;
    std::string body;
    Decoder decoder;
  };
  std::vector<Case> cases = {
      {"gzip with a damaged block", flipped, Decoder::Gzip},
      {"gzip with a wrong CRC", badCrc, Decoder::Gzip},
      {"gzip followed by garbage", kGzip + "garbage", Decoder::Gzip},
      {"two zlib streams", kZlib + kZlib, Decoder::Deflate},
      {"raw deflate followed by more data", kRaw + "x", Decoder::Deflate},
      {"not compressed at all", "plain text, not deflate", Decoder::Deflate},
  };
  const struct {
    const char* name;
    const std::string& body;
    Decoder decoder;
  } whole[] = {{"gzip", kGzip, Decoder::Gzip}, {"zlib", kZlib, Decoder::Deflate}, {"raw", kRaw, Decoder::Deflate}};
  for (const auto& w : whole) {
    for (size_t cut = 0; cut < w.body.size(); ++cut) {
      cases.push_back({std::string(w.name) + " cut after " + std::to_string(cut), w.body.substr(0, cut), w.decoder});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = InPlaceFailure(c.decoder, c.body);
    ASSERT_NE(want, "");
    for (const std::vector<size_t>& pieces : {std::vector<size_t>{1}, std::vector<size_t>{c.body.size() + 1}}) {
      std::string failure;
      const std::string written = ThroughTheStage(c.decoder, c.body, pieces, &failure);
      EXPECT_EQ(failure, want);
      EXPECT_EQ(written.compare(0, kPrefix.size(), kPrefix), 0);
    }
  }
}

// A fault in the coded data does not stop the body: the body reader goes on writing, so the
// connection stays in step, and the fault is raised once the body has ended.
TEST(ZLibCompressor, AFaultInTheCodedDataIsRaisedWhenTheBodyEnds) {
  TIdZLibCompressor z;
  ForwardOnlyStream target;
  const std::unique_ptr<TIdContentDecoder> decoder = z.NewContentDecoder(TIdContentCoding::Gzip, target);
  const std::string garbage = "this is not gzip at all";
  EXPECT_EQ(decoder->Write(garbage.data(), static_cast<int64_t>(garbage.size())), static_cast<int64_t>(garbage.size()));
  EXPECT_EQ(decoder->Write(kGzip.data(), static_cast<int64_t>(kGzip.size())), static_cast<int64_t>(kGzip.size()));
  EXPECT_EQ(decoder->Position(), static_cast<int64_t>(garbage.size() + kGzip.size()));
  EXPECT_THROW(decoder->Finish(), EIdZLibError);
  EXPECT_EQ(target.Written, "");
}

namespace {

// A target that refuses every write, as a full disk does.
class FullDisk : public ForwardOnlyStream {
 public:
  int64_t Write(const void*, int64_t) override { throw EWriteError("disk full"); }
};

}  // namespace

TEST(ZLibCompressor, AFailingTargetStopsTheBodyAtOnce) {
  TIdZLibCompressor z;
  FullDisk target;
  const std::unique_ptr<TIdContentDecoder> decoder = z.NewContentDecoder(TIdContentCoding::Gzip, target);
  EXPECT_THROW(decoder->WriteBuffer(kGzip.data(), static_cast<int64_t>(kGzip.size())), EWriteError);
}

// The caller's stream is only written forward, so one that cannot seek takes a coded body as
// well as memory does, whatever the framing and however the receipts cut it; the work events
// count the bytes on the wire.
TEST(ZLibCompressor, TheHttpClientDecodesIntoAStreamThatCannotSeek) {
  const std::string big = Compressible(300000);
  const std::string bigGzip = Encoded(&TIdZLibCompressor::CompressGZipStream, big);
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    int64_t wireBytes;
    std::string want;
  };
  const Case cases[] = {
      {"gzip, by length", "Content-Encoding: gzip\r\nContent-Length: 34\r\n", kGzip, 34, kText},
      {"deflate, chunked in odd sizes", "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n",
       ChunkedFrames(kZlib, {1, 2, 3, 5}), static_cast<int64_t>(ChunkedFrames(kZlib, {1, 2, 3, 5}).size()), kText},
      {"raw deflate, until close", "Content-Encoding: deflate\r\nConnection: close\r\n", kRaw, 16, kText},
      {"large gzip, chunked", "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       ChunkedFrames(bigGzip, {4093, 1, 65537}), static_cast<int64_t>(ChunkedFrames(bigGzip, {4093, 1, 65537}).size()),
       big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.AddConnection(
        ConnScript().AwaitHead().SendInPieces("HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + c.body, 1000, 0).Close());
    TIdZLibCompressor z;
    TIdHTTP http;
    http.SetReadTimeout(5000);
    http.SetCompressor(&z);
    int64_t lastWork = -1;
    http.OnWork = [&](TObject*, TWorkMode AMode, int64_t ACount) {
      if (AMode == wkRead) lastWork = ACount;
    };
    ForwardOnlyStream stream(kPrefix);
    http.GetToStream(server.BaseUrl() + "/z", stream);
    EXPECT_TRUE(stream.Written == kPrefix + c.want);
    EXPECT_EQ(lastWork, c.wireBytes);
  }
}

TEST(ZLibCompressor, TheHttpClientFailsOnATruncatedBodyAsTheInPlaceDecoderDoes) {
  const struct {
    const char* head;
    std::string body;
    Decoder decoder;
  } cases[] = {
      {"Content-Encoding: gzip\r\nContent-Length: 20\r\n", kGzip.substr(0, 20), Decoder::Gzip},
      {"Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n", ChunkedFrames(kZlib.substr(0, 9), {4}),
       Decoder::Deflate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(std::string("HTTP/1.1 200 OK\r\n") + c.head + "\r\n" + c.body));
    TIdZLibCompressor z;
    TIdHTTP http;
    http.SetReadTimeout(5000);
    http.SetCompressor(&z);
    ForwardOnlyStream stream;
    try {
      http.GetToStream(server.BaseUrl() + "/z", stream);
      ADD_FAILURE() << "a truncated body passed";
    } catch (const EIdZLibError& e) {
      EXPECT_EQ(std::string(e.what()),
                InPlaceFailure(c.decoder, c.decoder == Decoder::Gzip ? kGzip.substr(0, 20) : kZlib.substr(0, 9)));
      EXPECT_EQ(std::string(e.what()), "Invalid compressed data: the data ends early");
    }
  }
}

// An error body is decoded on its way to the bound that keeps it: the exception holds the
// start of the decoded text, however long the whole.
TEST(ZLibCompressor, ACodedErrorBodyIsKeptDecodedUpToItsBound) {
  const std::string text = Compressible(3 * 1024 * 1024);
  const std::string packed = Encoded(&TIdZLibCompressor::CompressGZipStream, text);
  ScriptedServer server;
  server.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 404 Not Found\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                 std::to_string(packed.size()) + "\r\n\r\n" + packed)
                           .Close());
  TIdZLibCompressor z;
  TIdHTTP http;
  http.SetReadTimeout(5000);
  http.SetCompressor(&z);
  try {
    http.GetDocument(server.BaseUrl() + "/missing");
    ADD_FAILURE() << "no protocol exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 404);
    EXPECT_TRUE(e.ErrorBody() == text.substr(0, static_cast<size_t>(http.Limits().MaxErrorBodyBytes)));
  }
}
