// The worker reads an answer off whatever handler it is handed: the head up to its empty line
// (saying whether the peer closed inside it), then the body by its framing.
#include "http/IdHTTPProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "support/EveryCut.h"
#include "support/MemoryIOHandler.h"

using namespace brondle;
using brondle::test::EveryCut;

namespace {

// What reading a head off AWire, delivered in AReceipts, came to: the failure's class and
// message, or nothing.
struct HeadRead {
  std::string error;  // "" when the head was whole
  bool closedGracefully = false;
};

HeadRead ReadHead(TIdHTTPProtocol& AWorker, test::TMemoryIOHandler& AIO) {
  try {
    AWorker.ReadResponseHead(AIO, TIdHTTPLimits{});
  } catch (const EIdConnClosedGracefully& e) {
    return {e.what(), true};
  } catch (const EIdMalformedResponse& e) {
    return {e.what(), false};
  } catch (const EIdReadTimeout& e) {
    return {e.what(), false};
  }
  return {};
}

}  // namespace

// A head ends at its empty line and nowhere else: wherever the peer stops inside it (and
// however the receipts split it), the read fails and leaves the caller's stream untouched.
// Only a close before the first byte keeps the failure of a connection that simply closed.
TEST(ResponseReading, AHeadIsWholeOrTheReadFails) {
  constexpr const char* kCut = "Connection closed inside the response head.";
  const struct {
    const char* name;
    std::string wire;
    const char* error;  // nullptr: the head is whole
    int headerLines;
    const char* body;  // what the worker reads after a whole head
  } cases[] = {
      {"whole head, then the body", "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 4\r\n\r\nbody", nullptr, 2, "body"},
      {"head lines ended by bare LFs", "HTTP/1.1 200 OK\nA: 1\nContent-Length: 2\n\nok", nullptr, 2, "ok"},
      // RFC 9112, 2.2: lines that begin with a blank before the first field are dropped.
      {"blank-led lines after the status line",
       "HTTP/1.1 200 OK\r\n X-Junk: 1\r\n\tContent-Length: 9\r\nA: 1\r\n"
       "Content-Length: 2\r\n\r\nok",
       nullptr, 2, "ok"},
      {"nothing at all", "", "Connection Closed Gracefully.", 0, ""},
      {"closed inside the status line", "HTTP/1.1 20", kCut, 0, ""},
      {"closed after the status line", "HTTP/1.1 404 Not Found\r\n", kCut, 0, ""},
      {"closed inside a header line", "HTTP/1.1 200 OK\r\nX-Foo: bar", kCut, 0, ""},
      {"closed inside a header line after a length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Foo: bar", kCut, 0, ""},
      {"closed after a header line", "HTTP/1.1 200 OK\r\nA: 1\r\n", kCut, 0, ""},
      {"closed after a CR of the empty line", "HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r", kCut, 0, ""},
      // However the receipts split it, a CR inside a line is never taken for the line's end.
      {"a bare CR inside a header value", "HTTP/1.1 200 OK\r\nFoo: 1\rBar: 2\r\n\r\n",
       "Invalid response header: a CR or NUL inside the line: \"Foo: 1\\x0DBar: 2\"", 0, ""},
      {"a NUL inside a header value", std::string("HTTP/1.1 200 OK\r\nFoo: 1\0\r\n\r\n", 28),
       "Invalid response header: a CR or NUL inside the line: \"Foo: 1\\x00\"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& receipts : EveryCut(c.wire)) {
      SCOPED_TRACE(testing::Message() << "in " << receipts.size() << " receipt(s)");
      test::TMemoryIOHandler io;
      for (const std::string& r : receipts) io.AddReceipt(r);
      io.OpenHandler();
      TIdHTTP http;  // hears of the body's work; the worker never calls it otherwise
      TIdHTTPProtocol worker;
      const HeadRead read = ReadHead(worker, io);
      if (c.error) {
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.closedGracefully, c.wire.empty());
        continue;
      }
      ASSERT_EQ(read.error, "");
      EXPECT_EQ(worker.Response().HeaderLines.Count(), c.headerLines);
      TMemoryStream body;
      worker.ReadBody(body, TIdBodyReadContext{io, http});
      EXPECT_EQ(std::string(body.Memory(), static_cast<size_t>(body.Size())), c.body);
    }
  }
}

// A handler set to split overlong lines hands the worker a line in pieces; a head line split
// so is refused whole, status line or header, and its tail is never read as a line of its own.
TEST(ResponseReading, AHeadLineSplitAtTheBoundIsRefused) {
  const char* const heads[] = {"HTTP/1.1 200 OK, and a reason too long for the bound\r\n\r\n",
                               "HTTP/1.1 200 OK\r\nX-Long: 0123456789012345678901234567890123456789\r\n\r\n"};
  for (const char* head : heads) {
    SCOPED_TRACE(head);
    test::TMemoryIOHandler io;
    io.AddReceipt(head);
    io.OpenHandler();
    io.MaxLineAction = maSplit;
    TIdHTTPLimits limits;
    limits.MaxLineLength = 30;
    TIdHTTPProtocol worker;
    try {
      worker.ReadResponseHead(io, limits);
      ADD_FAILURE() << "read without a failure";
    } catch (const EIdMalformedResponse& e) {
      EXPECT_STREQ(e.what(), "Response head line too long.");
    }
    EXPECT_EQ(worker.Response().HeaderLines.Count(), 0);
  }
}

namespace {

// The worker after a head that announces a chunked body.
void AnswerChunked(TIdHTTPProtocol& AWorker) {
  AWorker.Response().StatusLine = "HTTP/1.1 200 OK";
  AWorker.Response().HeaderLines.Add("Transfer-Encoding: chunked");
  AWorker.Response().ParseHeaders();
}

}  // namespace

// Chunked framing is decoded the same wherever the receipts split it: the data, the failure
// of a broken framing, the work counted (every byte of the framing), and the bytes behind
// the body, which stay for the next answer. The first size line is read before anything is
// buffered; the lines behind it are decoded where the receipts left them.
TEST(ResponseReading, ChunkedBodiesDecodeTheSameWhereverTheReceiptsSplitThem) {
  std::string manySmall;  // more chunks than one receipt's list of runs holds
  std::string manySmallBody;
  for (int i = 0; i < 100; ++i) {
    manySmall += "1\r\n" + std::string(1, static_cast<char>('a' + i % 26)) + "\r\n";
    manySmallBody += static_cast<char>('a' + i % 26);
  }
  constexpr const char* kBadSize = "Invalid chunk size line.";
  constexpr const char* kBadChunk = "Invalid chunk.";
  const struct {
    const char* name;
    std::string wire;   // the body as framed, then "NEXT"
    std::string body;   // what the stream gets (up to the failure, for a failing row)
    const char* error;  // or the failure
    int32_t maxLine = IdMaxLineLengthDefault;
    int64_t workAtLeast = 0;  // a failing row: the framed bytes counted before the failure
  } cases[] = {
      {"extensions and a trailer", "3;x=y\r\nabc\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nT: v\r\n\r\nNEXT",
       "abcabcdefghijklmnopqrstuvwxyz", nullptr},
      // Size and trailer lines may end in a bare LF; chunk data may not.
      {"size and trailer lines ended by bare LFs", "2\nok\r\n3\n!!!\r\n0\nT: v\n\nNEXT", "ok!!!", nullptr},
      {"a hundred chunks of one byte", manySmall + "0\r\n\r\nNEXT", manySmallBody, nullptr},
      // The line limit counts a size line's CR: "5;", 13 bytes and the CR are at it.
      {"size line at the line limit", "2\r\nok\r\n5;" + std::string(13, 'e') + "\r\nhello\r\n0\r\n\r\nNEXT", "okhello",
       nullptr, 16},
      {"size line past the line limit", "2\r\nok\r\n5;" + std::string(14, 'e') + "\r\nhello\r\n0\r\n\r\nNEXT", "ok",
       "Max line length exceeded.", 16},
      {"trailer line past the line limit", "2\r\nok\r\n0\r\nT: " + std::string(14, 'v') + "\r\n\r\nNEXT", "ok",
       "Max line length exceeded.", 16},
      // What may follow the digits of a size line: blanks, and extensions with or without a
      // value, a token or a quoted string, with blanks around ";" and "=".
      {"size lines with trailing blanks", "2 \t\r\naa\r\n0  \r\n\r\nNEXT", "aa", nullptr},
      {"extensions without values", "2;a\r\naa\r\n1 ; b ;c\r\nb\r\n0;end\r\n\r\nNEXT", "aab", nullptr},
      {"extensions with token values", "2;a=1;b = x-y\r\naa\r\n0 ;c=\t!#$%&'*+-.^_`|~\r\n\r\nNEXT", "aa", nullptr},
      {"an extension with a quoted value", "2;q=\"x; y=\\\"z\\\\\" ;r=\"\"\r\naa\r\n0\r\n\r\nNEXT", "aa", nullptr},
      {"upper-case hex digits and leading zeros", "00A\r\n0123456789\r\n0000\r\n\r\nNEXT", "0123456789", nullptr},
      // After the digits nothing else: junk, a sign, a prefix, a broken extension.
      {"junk after the size", "2 xyz\r\naa\r\n0 junk\r\n\r\nNEXT", "", kBadSize},
      {"junk after the last size", "2\r\naa\r\n0 junk\r\n\r\nNEXT", "aa", kBadSize},
      {"a blank before the size", " 2\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"a sign before the size", "+2\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"a 0x before the size", "0x2\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"an empty size line", "\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"an extension without a name", "2;\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"an extension with an empty value", "2;a=\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"an extension name with a blank inside", "2;a b\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"an unclosed quoted value", "2;q=\"x\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"text after a quoted value", "2;q=\"x\"y\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"a control byte in a quoted value", "2;q=\"\x01\"\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"a lone CR in the size line", "2\r;a\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      {"a lone CR in a trailer line", "2\r\naa\r\n0\r\nT: \rv\r\n\r\nNEXT", "aa",
       "Invalid chunk trailer: a CR or NUL inside the line: \"T: \\x0Dv\""},
      {"seventeen digits", "00000000000000002\r\naa\r\n0\r\n\r\nNEXT", "", kBadSize},
      // Chunk data ends with CR LF exactly.
      {"data longer than its size", "2\r\nokXX\r\n0\r\n\r\nNEXT", "ok", kBadChunk},
      {"data followed by a bare LF", "1\r\na\n0\r\n\r\nNEXT", "a", kBadChunk},
      {"data followed by a lone CR", "1\r\na\r0\r\n\r\nNEXT", "a", kBadChunk},
      {"data followed by junk", "1\r\na;\r\n0\r\n\r\nNEXT", "a", kBadChunk},
      {"data ended by CR CR LF", "2\r\nok\r\r\n0\r\n\r\nNEXT", "ok", kBadChunk},
      // The good chunk before a broken one reaches the stream and counts as work: its size
      // line, data and line end are 8 bytes.
      {"a good chunk, then no number in the size line", "3\r\nabc\r\nzz\r\n0\r\n\r\nNEXT", "abc", kBadSize,
       IdMaxLineLengthDefault, 8},
      {"closed inside the data", "5\r\nab", "ab", "Connection closed before the whole body was received.",
       IdMaxLineLengthDefault, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& receipts : EveryCut(c.wire)) {
      SCOPED_TRACE(testing::Message() << "in " << receipts.size() << " receipt(s)");
      test::TMemoryIOHandler io;
      for (const std::string& r : receipts) io.AddReceipt(r);
      io.OpenHandler();
      TIdHTTP http;
      int64_t worked = 0;
      io.SetWorkForwardTo(&http);
      http.OnWork = [&](TObject*, TWorkMode, int64_t ACount) { worked = ACount; };
      TIdHTTPProtocol worker;
      AnswerChunked(worker);
      TMemoryStream body;
      TIdHTTPLimits limits;
      limits.MaxLineLength = c.maxLine;
      const TIdBodyReadContext context{io, http, nullptr, limits};
      if (c.error) {
        try {
          worker.ReadBody(body, context);
          ADD_FAILURE() << "read without a failure";
        } catch (const EIdException& e) {
          EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(std::string(body.Memory(), static_cast<size_t>(body.Size())), c.body);
        EXPECT_GE(worked, c.workAtLeast);
        continue;
      }
      worker.ReadBody(body, context);
      EXPECT_EQ(std::string(body.Memory(), static_cast<size_t>(body.Size())), c.body);
      EXPECT_EQ(worked, static_cast<int64_t>(c.wire.size()) - 4);
      TBytes rest;
      io.ReadByteRun(rest, 4, TIdTakeMode::Overwrite);
      EXPECT_EQ(std::string(rest.begin(), rest.end()), "NEXT");
    }
  }
}

// A caller's stream that refuses the body's bytes ends the read with its own failure, and is
// asked once: nothing writes the refused bytes a second time on the way out.
TEST(ResponseReading, AStreamThatRefusesTheBodyIsAskedOnce) {
  class RefusingStream : public TMemoryStream {
   public:
    int64_t Write(const void*, int64_t) override {
      ++Calls;
      throw EWriteError("refused");
    }
    int Calls = 0;
  };
  // More chunks in one receipt than one list of runs holds: the first list is written while
  // the buffer is still being decoded.
  std::string wire = "1\r\n-\r\n";
  for (int i = 0; i < 100; ++i) wire += "1\r\nx\r\n";
  test::TMemoryIOHandler io;
  io.AddReceipt(wire + "0\r\n\r\n");
  io.OpenHandler();
  TIdHTTP http;
  TIdHTTPProtocol worker;
  AnswerChunked(worker);
  RefusingStream body;
  EXPECT_THROW(worker.ReadBody(body, TIdBodyReadContext{io, http}), EWriteError);
  EXPECT_EQ(body.Calls, 1);
}

// Whether an answer lets its connection carry another request, by what it says alone.
TEST(ResponseReading, PersistenceFollowsTheAnswersVersionAndConnectionOptions) {
  const struct {
    const char* head;
    TIdHTTPProtocolVersion sent;
    bool persists;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", pv1_1, true},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n", pv1_1, false},
      {"HTTP/1.1 200 OK\r\nConnection: Upgrade, CLOSE\r\n", pv1_1, false},
      {"HTTP/1.1 200 OK\r\nConnection: te\r\nConnection:\tclose \r\n", pv1_1, false},
      {"HTTP/1.1 200 OK\r\nProxy-Connection: close\r\n", pv1_1, false},
      {"HTTP/1.1 200 OK\r\nConnection: closed\r\n", pv1_1, true},
      {"HTTP/1.0 200 OK\r\n", pv1_1, false},
      {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n", pv1_1, true},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\n", pv1_1, false},
      // A request sent as HTTP/1.0 stays open only when the answer says keep-alive.
      {"HTTP/1.1 200 OK\r\n", pv1_0, false},
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n", pv1_0, true},
      {"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: x\r\n", pv1_1, false},
      {"HTTP/2.0 200 OK\r\nConnection: keep-alive\r\n", pv1_1, false},
      {"ICY 200 OK\r\n", pv1_1, false},
      // A later minor version is read as 1.1.
      {"HTTP/1.2 200 OK\r\n", pv1_1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    test::TMemoryIOHandler io;
    io.AddReceipt(std::string(c.head) + "Content-Length: 0\r\n\r\n");
    io.OpenHandler();
    TIdHTTPProtocol worker;
    const bool otherProtocol = std::string_view(c.head).rfind("HTTP/1.", 0) != 0;
    try {
      worker.ReadResponseHead(io, TIdHTTPLimits{});
      EXPECT_FALSE(otherProtocol) << "read without a failure";
    } catch (const EIdMalformedResponse&) {
      // The reader refuses a status line of another protocol; its record, which keeps the
      // line, still keeps no connection open.
      EXPECT_TRUE(otherProtocol);
    }
    io.CloseHandler();  // what the connection does later is not the record's to know
    EXPECT_EQ(worker.Response().ConnectionPersists(c.sent), c.persists);
  }
}
