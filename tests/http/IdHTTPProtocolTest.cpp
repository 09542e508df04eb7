// The worker reads an answer off whatever handler it is handed: the head up to its empty line
// (saying whether the peer closed inside it), then the body by its framing.
#include "http/IdHTTPProtocol.h"

#include <gtest/gtest.h>

#include <string>

#include "http/IdHTTP.h"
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
