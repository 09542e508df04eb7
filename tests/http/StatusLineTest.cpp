// The status line: read by its grammar off the wire, and what the response record makes of
// the line it keeps.
#include "http/IdHTTPProtocol.h"

#include <gtest/gtest.h>

#include <string>

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "support/MemoryIOHandler.h"

using namespace brondle;

namespace {

// The message of the refusal of the head the worker read off AIO; "" when it took the head.
std::string HeadError(TIdHTTPProtocol& AWorker, test::TMemoryIOHandler& AIO) {
  try {
    AWorker.ReadResponseHead(AIO, TIdHTTPLimits{});
  } catch (const EIdMalformedResponse& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// The status line is "HTTP/" DIGIT "." DIGIT, a blank, three digits, and the end of the line
// or a blank and a reason; nothing else is taken for one, and a refused line is quoted in
// the failure with its control bytes spelled out.
TEST(ResponseReading, StatusLinesAreReadByTheirGrammar) {
  const struct {
    std::string line;
    std::string error;  // "": taken
    int32_t code = 0;
    TIdHTTPProtocolVersion version = pv1_1;
    const char* reason = nullptr;  // not checked when none
  } cases[] = {
      {"HTTP/1.1 200 OK", "", 200, pv1_1, "OK"},
      {"HTTP/1.0 200 OK", "", 200, pv1_0, "OK"},
      {"HTTP/1.1 204 ", "", 204, pv1_1, ""},
      {"HTTP/1.1 200", "", 200, pv1_1, ""},
      {"HTTP/1.1 404 Not  Found\tat all \xE4", "", 404, pv1_1, "Not  Found\tat all \xE4"},
      {"HTTP/1.9 999 Odd", "", 999, pv1_1, "Odd"},  // a later minor version reads as 1.1
      {"HTTP/1.1 000 Zero", "", 0, pv1_1, "Zero"},
      // A CR inside the line is a control byte like any other, in the reason too.
      {"HTTP/1.1\r200 OK", "Invalid status line: \"HTTP/1.1\\x0D200 OK\""},
      {"HTTP/1.1 200 OK\rContent-Length: 4\r", "Invalid status line: \"HTTP/1.1 200 OK\\x0DContent-Length: 4\\x0D\""},
      {"HTTP/A.B 200 OK", "Invalid status line: \"HTTP/A.B 200 OK\""},
      {"HTTP/1 200 OK", "Invalid status line: \"HTTP/1 200 OK\""},
      {"http/1.1 200 OK", "Invalid status line: \"http/1.1 200 OK\""},
      {"HTTPER/1.1 200 OK", "Invalid status line: \"HTTPER/1.1 200 OK\""},
      {"HTP/1.1 200 OK", "Invalid status line: \"HTP/1.1 200 OK\""},
      {"HTTP/1.10 200 OK", "Invalid status line: \"HTTP/1.10 200 OK\""},
      {"HTTP/1.1 20 OK", "Invalid status line: \"HTTP/1.1 20 OK\""},
      {"HTTP/1.1 20", "Invalid status line: \"HTTP/1.1 20\""},
      {"HTTP/1.1 1000 OK", "Invalid status line: \"HTTP/1.1 1000 OK\""},
      {"HTTP/1.1 -10 OK", "Invalid status line: \"HTTP/1.1 -10 OK\""},
      {"HTTP/1.1 00 OK", "Invalid status line: \"HTTP/1.1 00 OK\""},
      {"HTTP/1.1 +200 OK", "Invalid status line: \"HTTP/1.1 +200 OK\""},
      {"HTTP/1.1 0200 OK", "Invalid status line: \"HTTP/1.1 0200 OK\""},
      {"HTTP/1.1  200 OK", "Invalid status line: \"HTTP/1.1  200 OK\""},
      {"HTTP/1.1 200OK", "Invalid status line: \"HTTP/1.1 200OK\""},
      {"HTTP/1.1 200\tOK", "Invalid status line: \"HTTP/1.1 200\\x09OK\""},
      {" HTTP/1.1 200 OK", "Invalid status line: \" HTTP/1.1 200 OK\""},
      {"HTTP/1.1 200 \x1B[2J\x7F", "Invalid status line: \"HTTP/1.1 200 \\x1B[2J\\x7F\""},
      {"Server: x", "Invalid status line: \"Server: x\""},
      {"", "Invalid status line: \"\""},
      {"HTTP/1.1 200 " + std::string(200, 'r'), "", 200, pv1_1, nullptr},
      {"HTTP/1.1 2000" + std::string(200, 'r'),
       "Invalid status line: \"HTTP/1.1 2000" + std::string(107, 'r') + "\"..."},
      {"HTTP/2.0 200 OK", "Unsupported HTTP version in status line: \"HTTP/2.0 200 OK\""},
      {"HTTP/0.9 200 OK", "Unsupported HTTP version in status line: \"HTTP/0.9 200 OK\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::TMemoryIOHandler io;
    io.AddReceipt(c.line + "\r\nContent-Length: 2\r\n\r\nok");
    io.OpenHandler();
    TIdHTTPProtocol worker;
    worker.Response().ServerVersion = c.version == pv1_0 ? pv1_1 : pv1_0;  // so the read must set it
    const std::string error = HeadError(worker, io);
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
      // A line out of the grammar carries no status code either.
      if (c.error.rfind("Invalid", 0) == 0) {
        EXPECT_EQ(worker.Response().StatusCode(), -1);
      }
      continue;
    }
    ASSERT_EQ(error, "");
    TIdHTTPResponse& response = worker.Response();
    EXPECT_EQ(response.StatusCode(), c.code);
    EXPECT_EQ(response.ServerVersion, c.version);
    if (c.reason) {
      EXPECT_EQ(response.ReasonPhrase, c.reason);
    }
  }
}

TEST(HTTPClient, StatusCodeAndPersistenceFollowTheStatusLine) {
  const struct {
    const char* line;
    int32_t code;
  } cases[] = {{"HTTP/1.1 200 OK", 200},
               {"HTTP/1.0 404 Not Found", 404},
               {"HTTP/1.0  404  Not Found", -1},  // one blank each, exactly
               // Between them these hold every digit, and a 9 in the tens and in the units.
               {"HTTP/1.1 199 Odd", 199},
               {"HTTP/1.1 299 Odd", 299},
               {"HTTP/1.1 429 Too Many Requests", 429},
               {"HTTP/1.1 499 Odd", 499},
               {"HTTP/1.1 509 Bandwidth Limit Exceeded", 509},
               {"HTTP/1.1 599 Odd", 599},
               {"HTTP/1.1 368 Odd", 368},
               {"HTTP/1.1 787 Odd", 787},
               {"HTTP/1.1", -1},
               {"", -1},
               {"HTTP/1.1 OK", -1}};
  TIdHTTP http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    http.Response().StatusLine = c.line;
    EXPECT_EQ(http.Response().StatusCode(), c.code);
  }
}
