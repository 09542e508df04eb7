// The request and response records hold what was said on the wire and answer from it alone.
#include "http/IdHTTPRecords.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "http/IdHTTPProtocol.h"

using namespace brondle;

// The response record answers from the status line it holds, whatever was asked of it
// before: one record runs through every row, and each row asks whether a body comes and
// whether the connection persists before it asks for the code.
TEST(ResponseRecord, AnswersTheSameInAnyOrderOfCalls) {
  struct Case {
    const char* line;
    TIdHTTPMethod method;
    int32_t code;
    bool carriesBody;
    bool persists;
  };
  constexpr Case cases[] = {
      {"HTTP/1.1 204 No Content", mkGet, 204, false, true},
      {"HTTP/1.1 200 OK", mkGet, 200, true, true},
      {"HTTP/1.1 304 Not Modified", mkGet, 304, false, true},
      {"HTTP/1.1 200 OK", mkHead, 200, false, true},
      {"HTTP/1.1 101 Switching Protocols", mkGet, 101, false, false},
      {"HTTP/1.1 100 Continue", mkGet, 100, false, true},
      {"not a status line", mkGet, -1, true, false},
      {"HTTP/1.0 206 Partial Content", mkGet, 206, true, false},
  };
  TIdHTTPProtocol worker;
  TIdHTTPResponse& response = worker.Response();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    worker.Request().RequestMethod = c.method;
    response.StatusLine = c.line;
    EXPECT_EQ(response.CarriesBody(), c.carriesBody);
    EXPECT_EQ(response.ConnectionPersists(pv1_1), c.persists);
    EXPECT_EQ(response.StatusCode(), c.code);
  }
}
