// The body reader on an in-memory connection: what the caller's stream sees of a chunked body.
#include "http/IdHTTPBodyReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IdComponent.h"
#include "http/IdHTTPLimits.h"
#include "http/IdHTTPRecords.h"
#include "platform/Streams.h"
#include "support/MemoryIOHandler.h"

using namespace brondle;

namespace {

// Counts the gathered writes, and any write that comes outside one.
class WriteCountingStream : public TMemoryStream {
 public:
  void WriteRuns(const TByteRun* ARuns, size_t ACount) override {
    ++Gathered;
    FInside = true;
    TMemoryStream::WriteRuns(ARuns, ACount);
    FInside = false;
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (!FInside) ++Single;
    return TMemoryStream::Write(ABuffer, ACount);
  }
  int Gathered = 0;
  int Single = 0;

 private:
  bool FInside = false;
};

std::string Chunks(int ACount, char AByte) {
  std::string wire;
  for (int i = 0; i < ACount; ++i) wire += "1\r\n" + std::string(1, AByte) + "\r\n";
  return wire;
}

}  // namespace

// The data of all the chunks one receipt holds reaches the stream in one gathered write (a
// file takes it in one system call); only a receipt of more chunks than one list of runs
// holds (64) costs a second.
TEST(BodyReader, TheChunksOfOneReceiptReachTheStreamInOneWrite) {
  const struct {
    const char* name;
    std::vector<std::string> receipts;
    int gathered;
  } cases[] = {
      {"ten chunks in one receipt", {Chunks(10, 'a') + "0\r\n\r\n"}, 1},
      {"a hundred chunks in one receipt", {Chunks(100, 'a') + "0\r\n\r\n"}, 2},
      {"a chunk split between two receipts", {Chunks(3, 'a') + "4\r\nab", "cd\r\n" + Chunks(3, 'b') + "0\r\n\r\n"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TMemoryIOHandler io;
    for (const std::string& r : c.receipts) io.AddReceipt(r);
    io.OpenHandler();
    TIdComponent work;
    TIdHTTPLimits limits;
    TIdHTTPResponse response;
    response.StatusLine = "HTTP/1.1 200 OK";
    response.HeaderLines.Add("Transfer-Encoding: chunked");
    WriteCountingStream body;
    TIdHTTPBodyReader(io, work, limits).ReadFramed(response, body);
    EXPECT_GT(body.Size(), 0);
    EXPECT_EQ(body.Gathered, c.gathered);
    EXPECT_EQ(body.Single, 0);
  }
}
