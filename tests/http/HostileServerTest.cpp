// Servers that are broken or hostile: every answer ends in a clean failure of the library's
// own kind, or in the sound acceptance, never in a crash, a hang or unbounded memory. The
// answers that press a bound run twice: with the client's default limits, and with that one
// limit moved, where the same answer now ends the other way.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "http/IdSSL.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::ScriptedServer;

namespace {

// Short enough to keep a stalled case quick, long enough for a loaded machine.
constexpr int32_t kHostileReadTimeoutMs = 3000;

// What a case must end in.
enum class Outcome { Failure, ProtocolCode, Body };

struct Expect {
  Outcome outcome;
  int code = 0;      // ProtocolCode: the status code of EIdHTTPProtocolException
  std::string text;  // Body: the document the client returns; Failure: part of the message
  std::optional<std::string> errorBody = std::nullopt;  // ProtocolCode: the body the exception keeps
};

Expect Fails(std::string AMessagePart) { return {Outcome::Failure, 0, std::move(AMessagePart)}; }
Expect RaisesCode(int ACode, std::optional<std::string> AErrorBody = std::nullopt) {
  return {Outcome::ProtocolCode, ACode, {}, std::move(AErrorBody)};
}
Expect Delivers(std::string ABody) { return {Outcome::Body, 0, std::move(ABody)}; }

struct Result {
  Outcome outcome;
  int code = 0;
  std::string body;
  std::string message;
};

Result Fetch(TIdHTTP& AHttp, const std::string& AUrl) {
  try {
    return {Outcome::Body, 0, AHttp.GetDocument(AUrl), {}};
  } catch (const EIdHTTPProtocolException& e) {
    return {Outcome::ProtocolCode, e.ReplyErrorCode(), e.ErrorBody(), e.what()};
  } catch (const EIdException& e) {
    return {Outcome::Failure, 0, {}, e.what()};
  }
}

void ExpectOutcome(const Result& AGot, const Expect& AWant) {
  SCOPED_TRACE("message: " + AGot.message);
  ASSERT_EQ(static_cast<int>(AGot.outcome), static_cast<int>(AWant.outcome));
  if (AWant.outcome == Outcome::ProtocolCode) {
    EXPECT_EQ(AGot.code, AWant.code);
    if (AWant.errorBody) {
      // Compared whole, reported short: the bodies here run to a mebibyte.
      EXPECT_EQ(AGot.body.size(), AWant.errorBody->size());
      EXPECT_TRUE(AGot.body == *AWant.errorBody);
    }
  } else if (AWant.outcome == Outcome::Body) {
    EXPECT_EQ(AGot.body, AWant.text);
  } else {
    EXPECT_NE(AGot.message.find(AWant.text), std::string::npos);
  }
}

std::string Repeat(const std::string& AText, int ACount) {
  std::string out;
  out.reserve(AText.size() * static_cast<size_t>(ACount));
  for (int i = 0; i < ACount; ++i) out += AText;
  return out;
}

std::string ManyHeaderLines(int ACount) {
  std::string out;
  for (int i = 0; i < ACount; ++i) out += "X-Line-" + std::to_string(i) + ": v\r\n";
  return out;
}

const char kTimedOut[] = "Read Timeout";
const char kClosed[] = "Closed Gracefully";
const char kBadChunkSize[] = "Invalid chunk size line.";
const char kCutShort[] = "closed before the whole body";
const char kBadLength[] = "Invalid Content-Length";
const char kBadChunk[] = "Invalid chunk.";
const char kBadStatusLine[] = "Invalid status line";
const char kHeadCut[] = "Connection closed inside the response head.";
const char kBareCROrNul[] = "Invalid response header: a CR or NUL inside the line: ";

const std::string kOkHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n";

// The bytes of the head that opens AAnswer as the client counts them: every line up to the
// empty line, two for each line end.
int64_t HeadBytes(const std::string& AAnswer) { return static_cast<int64_t>(AAnswer.find("\r\n\r\n")) + 2; }

// The one limit a case presses, moved, and what the same answer ends in then.
struct MovedLimit {
  std::function<void(TIdHTTPLimits&)> apply;
  Expect expect;
};

template <typename T>
MovedLimit Move(T TIdHTTPLimits::*AField, T AValue, Expect AExpect) {
  return {[AField, AValue](TIdHTTPLimits& ALimits) { ALimits.*AField = AValue; }, std::move(AExpect)};
}

struct HostileCase {
  const char* name;
  std::string answer;  // sent after the request head
  Expect expect;       // with the default limits
  std::optional<MovedLimit> moved = std::nullopt;
  bool stall = false;  // then keep the connection open and silent instead of closing it
};

std::vector<HostileCase> HostileAnswers() {
  const std::string bigLine = "X-Big: " + std::string(15000, 'b') + "\r\n";
  const std::string head69 = kOkHead + Repeat(bigLine, 69) + "Content-Length: 2\r\n\r\nok";
  const std::string head70 = kOkHead + Repeat(bigLine, 70) + "Content-Length: 2\r\n\r\nok";
  const std::string chunkedOk = kOkHead + "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n";
  const std::string errorBody = std::string(1 << 20, 'e') + "TAIL";
  // With the two header lines around them, 65,537 lines.
  const std::string shortLines = Repeat("a:b\r\n", 65535);
  return {
      {"nothing at all", "", Fails(kClosed)},
      {"no status line", "Server: x\r\nContent-Length: 2\r\n\r\nhi", Fails(kBadStatusLine)},
      {"status code of 100 digits", "HTTP/1.1 " + std::string(100, '7') + " Odd\r\nContent-Length: 0\r\n\r\n",
       Fails(kBadStatusLine)},
      // A status line is HTTP/1.x exactly; the caller gets the failure, never the body.
      {"status line HTTP/A.B", "HTTP/A.B 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
       Fails(kBadStatusLine)},
      {"status line in lower case", "http/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
       Fails(kBadStatusLine)},
      {"status code with a sign", "HTTP/1.1 +200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
       Fails(kBadStatusLine)},
      {"status code of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
       Fails(kBadStatusLine)},
      {"HTTP/2.0 status line", "HTTP/2.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
       Fails("Unsupported HTTP version")},
      {"HTTP/1.0 status line", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", Delivers("ok")},
      {"204 with an empty reason", "HTTP/1.1 204 \r\nConnection: close\r\n\r\n", Delivers("")},
      {"200 without a reason", "HTTP/1.1 200\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", Delivers("ok")},
      // A head ends at its empty line: bytes of a head cut short are never a document.
      {"closed inside the status line", "HTTP/1.1 2", Fails(kHeadCut)},
      {"closed inside a header line", "HTTP/1.1 200 OK\r\nX-Foo: bar", Fails(kHeadCut)},
      {"closed inside a header line after a length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Foo: bar",
       Fails(kHeadCut)},
      {"301 closed inside a header line", "HTTP/1.1 301 Moved\r\nLocation: /x\r\nX-Fo", Fails(kHeadCut)},
      {"closed after a header line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", Fails(kHeadCut)},
      {"silence inside the head", kOkHead + "X-Slow: 1\r\n", Fails(kTimedOut), std::nullopt, true},
      {"chunk size of 17 hex digits",
       kOkHead + "Transfer-Encoding: chunked\r\n\r\n" + std::string(16, '0') + "1\r\nx\r\n0\r\n\r\n",
       Fails(kBadChunkSize), Move(&TIdHTTPLimits::MaxChunkSizeDigits, 17, Delivers("x"))},
      // More digits allowed never let a size past 64 bits through.
      {"chunk size of 17 f digits", kOkHead + "Transfer-Encoding: chunked\r\n\r\n" + std::string(17, 'f') + "\r\n",
       Fails(kBadChunkSize), Move(&TIdHTTPLimits::MaxChunkSizeDigits, 17, Fails(kBadChunkSize))},
      {"chunk-size line ILLEGAL", kOkHead + "Transfer-Encoding: chunked\r\n\r\nILLEGAL\r\n", Fails(kBadChunkSize)},
      {"chunked body without its final chunk", kOkHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       Fails(kCutShort)},
      {"Content-Length 2^63-1 with 6 bytes", kOkHead + "Content-Length: 9223372036854775807\r\n\r\nabcdef",
       Fails(kCutShort)},
      // A length that is no number in range leaves the body without a frame.
      {"Content-Length 2^65", kOkHead + "Content-Length: 36893488147419103232\r\n\r\nabcdef", Fails(kBadLength)},
      {"Content-Length -6", kOkHead + "Content-Length: -6\r\n\r\nabcdef", Fails(kBadLength)},
      {"header line without a colon", kOkHead + "no colon in this line\r\nContent-Length: 2\r\n\r\nok", Delivers("ok")},
      // A CR or NUL inside a head line, and a byte outside HTAB, SP, VCHAR and obs-text in
      // the reason, make the answer invalid; the line is quoted with its control bytes spelled.
      {"NUL byte in a header value", kOkHead + std::string("X-Nul: a\0b\r\n", 12) + "Content-Length: 2\r\n\r\nok",
       Fails(std::string(kBareCROrNul) + "\"X-Nul: a\\x00b\"")},
      {"bare CR inside a header value", "HTTP/1.1 200 OK\r\nFoo: 1\rBar: 2\r\nContent-Length: 2\r\n\r\nok",
       Fails(std::string(kBareCROrNul) + "\"Foo: 1\\x0DBar: 2\"")},
      {"bare CR inside a header name", kOkHead + "X-\rCr: b\r\nContent-Length: 2\r\n\r\nok",
       Fails(std::string(kBareCROrNul) + "\"X-\\x0DCr: b\"")},
      {"bare CRs in the reason", "HTTP/1.1 200 OK\rContent-Length: 4\r\r\nEvil",
       Fails("Invalid status line: \"HTTP/1.1 200 OK\\x0DContent-Length: 4\\x0D\"")},
      {"NUL byte in the reason", "HTTP/1.1 200 O" + std::string(1, '\0') + "K\r\nContent-Length: 2\r\n\r\nok",
       Fails("Invalid status line: \"HTTP/1.1 200 O\\x00K\"")},
      {"NUL byte in a trailer line", chunkedOk + std::string("T: a\0b\r\n\r\n", 10),
       Fails("Invalid chunk trailer: a CR or NUL inside the line: \"T: a\\x00b\"")},
      {"bare CR in a trailer line", chunkedOk + "T: a\rb\r\n\r\n",
       Fails("Invalid chunk trailer: a CR or NUL inside the line: \"T: a\\x0Db\"")},
      // A line the line limit lets through still counts against the head.
      {"one header line of 1 MiB", kOkHead + "X-Big: " + std::string(1 << 20, 'b') + "\r\nContent-Length: 2\r\n\r\nok",
       Fails("Max line length exceeded"),
       Move(&TIdHTTPLimits::MaxLineLength, 2 << 20, Fails("Response head too large"))},
      // "X-Long: ", 20,000 bytes and the CR: 20,009, accepted at a limit of exactly that.
      {"one header line of 20,009 bytes",
       kOkHead + "X-Long: " + std::string(20000, 'l') + "\r\nContent-Length: 2\r\n\r\nok",
       Fails("Max line length exceeded"), Move(&TIdHTTPLimits::MaxLineLength, 20009, Delivers("ok"))},
      // 10,002 lines with the two around them.
      {"10,000 header lines", kOkHead + ManyHeaderLines(10000) + "Content-Length: 2\r\n\r\nok", Delivers("ok"),
       Move(&TIdHTTPLimits::MaxHeaderLines, 10001, Fails("Too many response header lines"))},
      {"65,537 header lines", kOkHead + shortLines + "Content-Length: 2\r\n\r\nok",
       Fails("Too many response header lines"), Move(&TIdHTTPLimits::MaxHeaderLines, 65537, Delivers("ok"))},
      {"100 interim answers",
       Repeat("HTTP/1.1 100 Continue\r\nX: y\r\n\r\n", 100) + kOkHead + "Content-Length: 5\r\n\r\nfinal",
       Delivers("final"), Move(&TIdHTTPLimits::MaxInterimResponses, 99, Fails("Too many interim responses"))},
      {"101 interim answers",
       Repeat("HTTP/1.1 100 Continue\r\nX: y\r\n\r\n", 101) + kOkHead + "Content-Length: 5\r\n\r\nfinal",
       Fails("Too many interim responses"), Move(&TIdHTTPLimits::MaxInterimResponses, 101, Delivers("final"))},
      // Each line stays under the line limit; together they pass the bound of a head, and a
      // head exactly at the bound is read.
      {"head of 70 lines of 15,000 bytes", head70, Fails("Response head too large"),
       Move(&TIdHTTPLimits::MaxHeadBytes, HeadBytes(head70), Delivers("ok"))},
      {"head of 69 lines of 15,000 bytes", head69, Delivers("ok"),
       Move(&TIdHTTPLimits::MaxHeadBytes, HeadBytes(head69) - 1, Fails("Response head too large"))},
      // Trailer lines are dropped, within a bound of their own (15,009 bytes a line).
      {"trailer of 70 lines of 15,000 bytes", chunkedOk + Repeat(bigLine, 70) + "\r\n",
       Fails("Chunk trailer too large"), Move<int64_t>(&TIdHTTPLimits::MaxTrailerBytes, 70 * 15009, Delivers("ok"))},
      {"trailer of 69 lines of 15,000 bytes", chunkedOk + Repeat(bigLine, 69) + "\r\n", Delivers("ok"),
       Move<int64_t>(&TIdHTTPLimits::MaxTrailerBytes, 69 * 15009 - 1, Fails("Chunk trailer too large"))},
      // The body of a failed answer is read whole; the exception keeps its first bytes.
      {"error body past the cap",
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: " + std::to_string(errorBody.size()) +
           "\r\n\r\n" + errorBody,
       RaisesCode(404, errorBody.substr(0, 1 << 20)),
       Move<int64_t>(&TIdHTTPLimits::MaxErrorBodyBytes, 5, RaisesCode(404, "eeeee"))},
      // Framing by RFC 9112, 6.3.
      {"Chunked in capitals beside a length",
       kOkHead + "Transfer-Encoding: Chunked\r\nContent-Length: 40\r\n\r\n2\r\nok\r\n0\r\n\r\n", Delivers("ok")},
      {"codings on two lines, chunked last",
       kOkHead + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", Delivers("ok")},
      {"chunked not the last coding: read to the close",
       kOkHead + "Transfer-Encoding: chunked, gzip\r\nContent-Length: 2\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       Delivers("2\r\nok\r\n0\r\n\r\n")},
      {"white space before a colon", kOkHead + "Transfer-Encoding : chunked\r\nContent-Length: 2\r\n\r\nok",
       Fails("white space between field name and colon")},
      {"two different Content-Length lines", kOkHead + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nokk",
       Fails(kBadLength)},
      {"different lengths in one list", kOkHead + "Content-Length: 3, 2\r\n\r\nokk", Fails(kBadLength)},
      {"identical lengths are one", kOkHead + "Content-Length: 2\r\ncontent-length: 2 , 2\r\n\r\nokEXTRA",
       Delivers("ok")},
      {"chunk data longer than its size", kOkHead + "Transfer-Encoding: chunked\r\n\r\n2\r\nokXX\r\n0\r\n\r\n",
       Fails(kBadChunk)},
      {"chunk data followed by CR CR LF", kOkHead + "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\r\n0\r\n\r\n",
       Fails(kBadChunk)},
      {"chunk data ended by bare LFs", kOkHead + "Transfer-Encoding: chunked\r\n\r\n2\nok\n0\n\n", Fails(kBadChunk)},
      {"chunk data followed by a bare LF", kOkHead + "Transfer-Encoding: chunked\r\n\r\n1\r\na\n0\r\n\r\n",
       Fails(kBadChunk)},
      // A wrong byte after chunk data is a fault of the framing the moment it is there: not a
      // body cut short by the close after it, not a wait for more.
      {"a bare LF after chunk data, then the close", kOkHead + "Transfer-Encoding: chunked\r\n\r\n1\r\na\n",
       Fails(kBadChunk)},
      {"a wrong byte after chunk data, then silence", kOkHead + "Transfer-Encoding: chunked\r\n\r\n1\r\naX",
       Fails(kBadChunk), std::nullopt, true},
      // After the last chunk's size line the body is whole; a close instead of the trailer's
      // empty line loses nothing.
      {"closed after the last chunk's size line", chunkedOk, Delivers("ok")},
      {"junk after chunk sizes", kOkHead + "Transfer-Encoding: chunked\r\n\r\n2 xyz\r\naa\r\n0 junk\r\n\r\n",
       Fails(kBadChunkSize)},
      {"silence in the middle of a body", kOkHead + "Content-Length: 10\r\n\r\nhalf", Fails(kTimedOut), std::nullopt,
       true},
  };
}

// Which limits a run of the table uses: the defaults for every case, or the one limit a case
// presses moved, for the cases that press one.
enum class LimitsRun { Defaults, Moved };

class HostileServerTable : public testing::TestWithParam<LimitsRun> {};

}  // namespace

TEST_P(HostileServerTable, EveryAnswerEndsCleanly) {
  const bool moved = GetParam() == LimitsRun::Moved;
  int ran = 0;
  for (const HostileCase& c : HostileAnswers()) {
    if (moved && !c.moved) continue;
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    ConnScript script = ConnScript().AwaitHead().Send(c.answer);
    server.AddConnection(c.stall ? script.KeepOpen() : script.Close());
    TIdHTTP http;
    http.SetReadTimeout(kHostileReadTimeoutMs);
    if (moved) {
      TIdHTTPLimits limits;
      c.moved->apply(limits);
      http.SetLimits(limits);
    }
    ExpectOutcome(Fetch(http, server.BaseUrl() + "/doc"), moved ? c.moved->expect : c.expect);
    ++ran;
  }
  EXPECT_GT(ran, 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, HostileServerTable, testing::Values(LimitsRun::Defaults, LimitsRun::Moved),
                         [](const testing::TestParamInfo<LimitsRun>& AInfo) {
                           return AInfo.param == LimitsRun::Defaults ? std::string("Defaults") : std::string("Moved");
                         });

// At the limit the cycle stops following and fails with the last answer: the caller sees
// the 302 and its Location in the response, not an endless loop nor an empty document.
TEST(HostileServer, RedirectLoopEndsAtTheLimit) {
  ScriptedServer server;
  server.SetDefaultScript(ConnScript().AwaitHead().Send(
      "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  TIdHTTP http;
  http.SetReadTimeout(kHostileReadTimeoutMs);
  http.HandleRedirects = true;
  http.RedirectMaximum = 5;
  ExpectOutcome(Fetch(http, server.BaseUrl() + "/loop"), RaisesCode(302));
  EXPECT_EQ(http.Response().StatusCode(), 302);
  EXPECT_EQ(http.Response().Location, "/loop");
  EXPECT_LE(server.ConnectionCount(), 6u);
}

namespace {

// A secure handler that leaves the bytes as they are, so a tunnel through a proxy can be
// opened against the scripted server.
class PlainSecureHandler : public TIdSSLIOHandlerSocketBase {
 public:
  using TIdSSLIOHandlerSocketBase::TIdSSLIOHandlerSocketBase;
  void StartSSL() override {}
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override { return std::make_unique<PlainSecureHandler>(); }
};

}  // namespace

TEST(HostileServer, ProxyRefusingTheTunnelWithAChunkedBodyRaises407) {
  ScriptedServer proxy;
  proxy.AddConnection(ConnScript().AwaitHead().Send(
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
      "Transfer-Encoding: chunked\r\n\r\n6\r\ndenied\r\n0\r\n\r\n"));
  TIdHTTP http;
  http.SetReadTimeout(kHostileReadTimeoutMs);
  PlainSecureHandler secure(&http);
  http.SetIOHandler(&secure);
  http.ProxyParams().SetProxyServer(proxy.Host());
  http.ProxyParams().SetProxyPort(proxy.Port());
  const Result got = Fetch(http, "https://example.invalid/doc");
  ExpectOutcome(got, RaisesCode(407));
  ASSERT_TRUE(proxy.WaitForHead(0));
  EXPECT_EQ(proxy.Received(0).rfind("CONNECT example.invalid:443 HTTP/1.", 0), 0u);
}

// The proxy's answer to CONNECT is read within the component's limits too: a status line and
// a header line of 20,009 bytes each (reason or value, and the CR) pass only once the line
// limit allows them.
TEST(HostileServer, TheProxysAnswerToConnectIsReadWithinTheLimits) {
  const std::string answer = "HTTP/1.1 407 " + std::string(20008 - 13, 'r') +
                             "\r\nX-Long: " + std::string(20008 - 8, 'l') +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "line limit 20,009" : "default limits");
    ScriptedServer proxy;
    proxy.AddConnection(ConnScript().AwaitHead().Send(answer).Close());
    TIdHTTP http;
    http.SetReadTimeout(kHostileReadTimeoutMs);
    if (moved) {
      TIdHTTPLimits limits;
      limits.MaxLineLength = 20009;
      http.SetLimits(limits);
    }
    PlainSecureHandler secure(&http);
    http.SetIOHandler(&secure);
    http.ProxyParams().SetProxyServer(proxy.Host());
    http.ProxyParams().SetProxyPort(proxy.Port());
    ExpectOutcome(Fetch(http, "https://example.invalid/doc"),
                  moved ? RaisesCode(407) : Fails("Max line length exceeded"));
  }
}
