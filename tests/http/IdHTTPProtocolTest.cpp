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
#include "support/MemoryIOHandler.h"

using namespace brondle;

TEST(ResponseReading, TheHeadEndsAtItsEmptyLineOrWhereThePeerClosed) {
  const struct {
    const char* name;
    const char* wire;
    bool whole;  // the head ended with its empty line
    const char* statusLine;
    int headerLines;
    const char* body;  // what the worker reads after a whole head
  } cases[] = {
      {"whole head, then the body", "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 4\r\n\r\nbody", true, "HTTP/1.1 200 OK",
       2, "body"},
      {"closed after a header line", "HTTP/1.1 200 OK\r\nA: 1\r\n", false, "HTTP/1.1 200 OK", 1, ""},
      {"closed after the status line", "HTTP/1.1 404 Not Found\r\n", false, "HTTP/1.1 404 Not Found", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TMemoryIOHandler io;
    io.AddBytewise(c.wire);  // every line and the body arrive a byte at a time
    io.OpenHandler();
    TIdHTTP http;  // the records' owner; the worker never calls it
    TIdHTTPProtocol worker(&http);
    EXPECT_EQ(worker.ReadResponseHead(io), c.whole);
    EXPECT_EQ(worker.Response().StatusLine, c.statusLine);
    EXPECT_EQ(worker.Response().HeaderLines.Count(), c.headerLines);
    if (!c.whole) continue;
    TMemoryStream body;
    worker.Response().StatusCode();  // as the cycle does before it decides on the body
    worker.ReadBody(body, TIdBodyReadContext{io, http});
    EXPECT_EQ(std::string(body.Memory(), static_cast<size_t>(body.Size())), c.body);
  }
}

namespace {

// The wire cut into receipts every way that matters to a reader: whole, in two at every
// offset, and a byte at a time.
std::vector<std::vector<std::string>> EveryCut(const std::string& AWire) {
  std::vector<std::vector<std::string>> ways{{AWire}};
  for (size_t cut = 1; cut < AWire.size(); ++cut) ways.push_back({AWire.substr(0, cut), AWire.substr(cut)});
  std::vector<std::string> bytewise;
  for (const char c : AWire) bytewise.emplace_back(1, c);
  ways.push_back(bytewise);
  return ways;
}

// The worker after a head that announces a chunked body.
void AnswerChunked(TIdHTTPProtocol& AWorker) {
  AWorker.Response().StatusLine = "HTTP/1.1 200 OK";
  AWorker.Response().HeaderLines.Add("Transfer-Encoding: chunked");
  AWorker.Response().ParseHeaders();
  AWorker.Response().StatusCode();  // as the cycle does before it decides on the body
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
  const struct {
    const char* name;
    std::string wire;   // the body as framed, then "NEXT"
    std::string body;   // what the stream gets
    const char* error;  // or the failure, with the body left unchecked
    int32_t maxLine = IdMaxLineLengthDefault;
  } cases[] = {
      {"extensions and a trailer", "3;x=y\r\nabc\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nT: v\r\n\r\nNEXT",
       "abcabcdefghijklmnopqrstuvwxyz", nullptr},
      {"bare LFs", "2\nok\n3\n!!!\n0\n\nNEXT", "ok!!!", nullptr},
      {"a hundred chunks of one byte", manySmall + "0\r\n\r\nNEXT", manySmallBody, nullptr},
      // The line limit counts a size line's CR: "5;", 13 bytes and the CR are at it.
      {"size line at the line limit", "2\r\nok\r\n5;" + std::string(13, 'e') + "\r\nhello\r\n0\r\n\r\nNEXT",
       "okhello", nullptr, 16},
      {"size line past the line limit", "2\r\nok\r\n5;" + std::string(14, 'e') + "\r\nhello\r\n0\r\n\r\nNEXT", "",
       "Max line length exceeded.", 16},
      {"data longer than its size", "2\r\nokXX\r\n0\r\n\r\nNEXT", "", "Invalid chunk."},
      {"data ended by CR CR LF", "2\r\nok\r\r\n0\r\n\r\nNEXT", "", "Invalid chunk."},
      {"no number in the size line", "2\r\nok\r\nzz\r\n0\r\n\r\nNEXT", "", "Invalid chunk size line."},
      {"closed inside the data", "5\r\nab", "", "Connection closed before the whole body was received."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& receipts : EveryCut(c.wire)) {
      SCOPED_TRACE(testing::Message() << "in " << receipts.size() << " receipt(s)");
      test::TMemoryIOHandler io;
      for (const std::string& r : receipts) io.AddReceipt(r);
      io.OpenHandler();
      io.MaxLineLength = c.maxLine;
      TIdHTTP http;
      int64_t worked = 0;
      io.SetWorkForwardTo(&http);
      http.OnWork = [&](TObject*, TWorkMode, int64_t ACount) { worked = ACount; };
      TIdHTTPProtocol worker(&http);
      AnswerChunked(worker);
      TMemoryStream body;
      if (c.error) {
        try {
          worker.ReadBody(body, TIdBodyReadContext{io, http});
          ADD_FAILURE() << "read without a failure";
        } catch (const EIdException& e) {
          EXPECT_STREQ(e.what(), c.error);
        }
        continue;
      }
      worker.ReadBody(body, TIdBodyReadContext{io, http});
      EXPECT_EQ(std::string(body.Memory(), static_cast<size_t>(body.Size())), c.body);
      EXPECT_EQ(worked, static_cast<int64_t>(c.wire.size()) - 4);
      TBytes rest;
      io.ReadByteRun(rest, 4, false);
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
  TIdHTTPProtocol worker(&http);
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    test::TMemoryIOHandler io;
    io.AddReceipt(std::string(c.head) + "Content-Length: 0\r\n\r\n");
    io.OpenHandler();
    TIdHTTP http;  // the records' owner; persistence never asks it
    TIdHTTPProtocol worker(&http);
    ASSERT_TRUE(worker.ReadResponseHead(io));
    worker.Response().StatusCode();
    io.CloseHandler();  // what the connection does later is not the record's to know
    EXPECT_EQ(worker.Response().ConnectionPersists(c.sent), c.persists);
  }
}
