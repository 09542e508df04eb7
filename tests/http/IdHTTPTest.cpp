// The component's answers as a caller gets them: bodies of every framing and none, ranges,
// work events, the cookies it keeps and the compressor it is given.
#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cookies/IdCookieManager.h"
#include "core/IdException.h"
#include "http/IdZLibCompressorBase.h"
#include "http/RecordingInflater.h"
#include "http/ScriptedAnswers.h"
#include "platform/Streams.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using namespace brondle::test;

// Interim answers count as heads too: the 100 and the 103 arrive ahead of the final 200 on the
// same connection, each with its own cookie, and the next request must carry all three in the
// order they came.
TEST(HTTPClient, CookiesOfEveryHeadAreSentWithTheNextRequest) {
  ScriptedServer server;
  server.AddConnection(
      Answer("HTTP/1.1 100 Continue\r\nSet-Cookie: a=1\r\n\r\n"
             "HTTP/1.1 103 Early Hints\r\nSet-Cookie: b=2\r\n\r\n" +
             Reply("200 OK", "Set-Cookie: c=3\r\n", "first")));
  server.AddConnection(Answer(Reply("200 OK", "", "second")));
  Client client;
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/dir/first.html"), "first");
  // A relative reference is resolved against the document fetched before it: "second.html?x=1"
  // after "/dir/first.html" asks for "/dir/second.html?x=1".
  EXPECT_EQ(client.http.GetDocument("second.html?x=1"), "second");
  const std::string second = server.Received(1);
  EXPECT_EQ(RequestLine(second), "GET /dir/second.html?x=1 HTTP/1.1");
  EXPECT_TRUE(HasHeader(second, "Cookie: a=1; b=2; c=3")) << second;
  // The test hands over no cookie manager, so the one that kept these cookies is the component's
  // own.
  EXPECT_TRUE(client.http.OwnsCookieManager());
}

// A manager set from outside stays the caller's. Once it is destroyed, the component must answer
// null, since a kept pointer would dangle and the next request would reach through it.
TEST(HTTPClient, CookieManagerDestroyedElsewhereIsForgotten) {
  Client client;
  auto manager = std::make_unique<TIdCookieManager>();
  client.http.SetCookieManager(manager.get());
  EXPECT_EQ(client.http.CookieManager(), manager.get());
  manager.reset();
  EXPECT_EQ(client.http.CookieManager(), nullptr);
}

// Both scripts keep the connection open after the head and send no body. A client that went by the
// framing headers would wait for bytes that never come, so the request's method and the status
// code have to decide first.
TEST(HTTPClient, AnswersWithoutBodyReadNothing) {
  {
    SCOPED_TRACE("HEAD with a length");
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n").KeepOpen());
    Client client;
    TStringStream result;
    client.http.RunRequest(mkHead, server.BaseUrl() + "/h", nullptr, &result, {});
    EXPECT_EQ(result.DataString(), "");
    // The length a HEAD answer announces stays readable in the record, though none of those 100
    // bytes is waited for.
    EXPECT_EQ(client.http.Response().ContentLength(), 100);
  }
  {
    SCOPED_TRACE("304 with chunked framing");
    ScriptedServer server;
    server.AddConnection(
        ConnScript().AwaitHead().Send("HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n").KeepOpen());
    Client client;
    // Starts as a marker, so that the empty string checked below shows the body was really set and
    // not merely left alone.
    std::string body = "untouched";
    EXPECT_EQ(CodeOf([&] { client.http.GetDocument(server.BaseUrl() + "/h"); }, nullptr, &body), 304);
    EXPECT_EQ(body, "");
  }
}

// 5000000000 is past 2^32; cut to 32 bits it would read 705032704. The peer closes after nine
// bytes, so the read fails, yet the record keeps the announced length.
TEST(HTTPClient, LengthBeyond32BitsIsKeptAndACutBodyFails) {
  ScriptedServer server;
  server.AddConnection(Answer("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\nonly this"));
  Client client;
  EXPECT_THROW(client.http.GetDocument(server.BaseUrl() + "/big"), EIdBodyCutShort);
  EXPECT_EQ(client.http.Response().ContentLength(), 5000000000);
}

// A range request sends its Range and If-Range lines; a 206 is appended only when it holds
// the range asked for, and one that does not (or that answers no range at all) adds nothing.
TEST(HTTPClient, APartialAnswerIsTakenOnlyForTheRangeAskedFor) {
  struct Case {
    const char* name;
    // Where the range begins; -1 asks for no range.
    int64_t rangeStart;
    std::string answer;
    const char* stream;  // nullptr: EIdHTTPRangeMismatch
  };
  const Case cases[] = {
      {"the rest of the document", 6,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-9/10\r\nContent-Length: 4\r\n\r\n6789",
       "012345"
       "6789"},
      {"a range that starts elsewhere", 6,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n0123456789", nullptr},
      {"a start written in hexadecimal", 6,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0x6-9/10\r\nContent-Length: 4\r\n\r\n6789", nullptr},
      {"a partial answer to a request for the whole document", -1,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-9/10\r\nContent-Length: 4\r\n\r\n6789", nullptr},
      {"the whole document is appended as it came: the caller decides", 6, Reply("200 OK", "", "0123456789"),
       "012345"
       "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.AddConnection(Answer(c.answer));
    Client client;
    client.http.Request().RangeStart = c.rangeStart;
    client.http.Request().IfRange = "\"v1\"";
    TStringStream stream("012345");
    // The stream is written from its position, so it is moved behind the six bytes already held; a
    // body written from 0 would overwrite them.
    stream.SetPosition(6);
    if (c.stream) {
      client.http.GetToStream(server.BaseUrl() + "/doc", stream);
    } else {
      EXPECT_THROW(client.http.GetToStream(server.BaseUrl() + "/doc", stream), EIdHTTPRangeMismatch);
    }
    EXPECT_EQ(stream.DataString(), c.stream ? c.stream : "012345");
    const std::string request = server.Received(0);
    // If-Range is set in every row, but the row without a range must not send the pair; the check
    // holds there as soon as either line is absent.
    EXPECT_EQ(HasHeader(request, "Range: bytes=6-") && HasHeader(request, "If-Range: \"v1\""), c.rangeStart >= 0);
  }
}

// A cycle that fails inside a persistent answer leaves the connection at an unknown point of
// the stream: the next request must not be sent over it, or it would read the rest of the old
// body as its answer.
TEST(HTTPClient, AFailureInsideAPersistentAnswerClosesTheConnection) {
  ScriptedServer server;
  // The pause outlasts the 200 ms read timeout, so the client gives up holding "hal", 3 of 10
  // bytes. The other 7 follow later with a complete answer, "wrong", which a reused connection
  // would run into.
  server.AddConnection(ConnScript()
                           .AwaitHead()
                           .Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal")
                           .Pause(600)
                           .Send("f body!HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwrong")
                           .KeepOpen());
  server.AddConnection(Answer(Reply("200 OK", "", "right")));
  Client client;
  client.http.SetReadTimeout(200);
  EXPECT_THROW(client.http.GetDocument(server.BaseUrl() + "/a"), EIdReadTimeout);
  // Waited for before the second request starts, which shows that the failure itself closed the
  // connection and not the request after it.
  EXPECT_TRUE(server.WaitForPeerClose(0));
  client.http.SetReadTimeout(kTestReadTimeoutMs);
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/b"), "right");
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST(HTTPClient, OneWorkSpanCoversTheWholeBodyWhateverItsFraming) {
  const struct {
    const char* name;
    std::string answer;
    int64_t announced;  // the begin's maximum
    int64_t received;   // the last running count
    bool complete = true;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 10, 10},
      // Chunk framing is counted as received: ten data bytes, three size lines, three more line ends.
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n", 0, 25},
      {"until close", "HTTP/1.1 200 OK\r\n\r\n0123456789", 0, 10},
      // A body that fails still ends its span, so a watcher is never left waiting.
      {"cut short by the close", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789", 20, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // The last six bytes come in a later send, so the count has to run on across receipts. In the
    // chunked row the cut falls between the CR and the LF that end the second chunk's data.
    server.AddConnection(ConnScript()
                             .AwaitHead()
                             .Send(c.answer.substr(0, c.answer.size() - 6))
                             .Pause(50)
                             .Send(c.answer.substr(c.answer.size() - 6))
                             .Close());
    Client client;
    std::vector<int64_t> begins, counts;
    int ends = 0;
    // Work is reported with its mode; counting wkRead alone keeps work of another mode out of the
    // figures.
    client.http.OnWorkBegin = [&](TObject*, TWorkMode m, int64_t max) {
      if (m == wkRead) begins.push_back(max);
    };
    client.http.OnWork = [&](TObject*, TWorkMode m, int64_t n) {
      if (m == wkRead) counts.push_back(n);
    };
    client.http.OnWorkEnd = [&](TObject*, TWorkMode m) { ends += m == wkRead; };
    if (c.complete) {
      EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/b"), "0123456789");
    } else {
      EXPECT_THROW(client.http.GetDocument(server.BaseUrl() + "/b"), EIdException);
    }
    // Comparing with a one-element list checks two things at once: that a single span began, and
    // with which maximum.
    EXPECT_EQ(begins, std::vector<int64_t>{c.announced});
    EXPECT_EQ(ends, 1);
    // Stops the test here when nothing was counted, because back() on an empty vector is
    // undefined.
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), c.received);
  }
}

TEST(HTTPClient, CompressorDecodesAGzipBody) {
  ScriptedServer server;
  // A gzip member with a ten-byte header, the data and an eight-byte trailer. The first piece is
  // given its length because it ends in a NUL, which would otherwise be dropped.
  const std::string member = std::string("\x1f\x8b\x08\x00", 4) + std::string(6, '\0') + "DATA" + "CRC-LEN-";
  server.AddConnection(Answer(Reply("200 OK", "Content-Encoding: gzip\r\n", member)));
  Client client;
  brondle::test::RecordingInflater inflater;
  client.http.SetCompressor(&inflater);
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/z"), "inflated");
  // The inflater is fed a zlib stream: the gzip header is replaced by the two bytes 78 9C, and the
  // trailer is not passed on.
  EXPECT_EQ(inflater.Seen, std::string("\x78\x9c", 2) + "DATA");
  EXPECT_TRUE(HasHeader(server.Received(0), "Accept-Encoding: deflate, gzip, identity"));
}
