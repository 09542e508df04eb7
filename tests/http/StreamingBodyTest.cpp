// A body of any size reaches the caller's stream through one bounded input buffer, whatever
// its framing, and the work events keep counting while it arrives.

#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/IdException.h"
#include "net/IdIOHandler.h"
#include "support/ChunkedBody.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ChunkedFrames;
using brondle::test::ConnScript;
using brondle::test::ScriptedServer;

namespace {

// Far more than the bound below, so a reader that collects the body anywhere shows.
constexpr int64_t kBodyBytes = 24 * 1024 * 1024;
// The most the input buffer may hold at any time: a few hundred KiB.
constexpr int64_t kBufferBound = 512 * 1024;

uint8_t PatternByte(int64_t AAt) { return static_cast<uint8_t>((AAt * 7 + AAt / 4093) & 0xFF); }

std::string PatternBody() {
  std::string body(static_cast<size_t>(kBodyBytes), '\0');
  for (int64_t i = 0; i < kBodyBytes; ++i) body[static_cast<size_t>(i)] = static_cast<char>(PatternByte(i));
  return body;
}

// Chunk sizes that do not line up with any receive block.
std::string Chunked(const std::string& ABody) { return ChunkedFrames(ABody, {1, 70000, 333, 1 << 20, 65536, 9}); }

// Checks every byte against the pattern as it arrives, keeps none of them, and notes how
// much the connection's input buffer holds at each write.
class ProbeStream : public TStream {
 public:
  explicit ProbeStream(TIdHTTP& AHTTP) : FHTTP(AHTTP) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    const auto* p = static_cast<const uint8_t*>(ABuffer);
    for (int64_t i = 0; i < ACount; ++i) {
      if (p[i] != PatternByte(FPosition + i) && FFirstWrongByte < 0) FFirstWrongByte = FPosition + i;
    }
    FPosition += ACount;
    if (TIdBuffer* in = FHTTP.IOHandler()->InputBuffer()) {
      MaxBuffered = std::max(MaxBuffered, in->StorageLength());
    }
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    if (AOrigin == soBeginning) FPosition = AOffset;
    if (AOrigin == soCurrent) FPosition += AOffset;
    return FPosition;
  }
  int64_t Size() override { return std::max(FPosition, FSize); }
  void SetSize(int64_t ANewSize) override {
    MaxSizeAhead = std::max(MaxSizeAhead, ANewSize - FPosition);
    FSize = ANewSize;
  }

  int64_t MaxBuffered = 0;
  int64_t MaxSizeAhead = 0;
  int64_t FFirstWrongByte = -1;

 private:
  TIdHTTP& FHTTP;
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

struct FramingCase {
  const char* name;
  std::string (*head)();
  bool chunked;
};

std::string LengthHead() { return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n"; }
std::string ChunkedHead() { return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"; }
std::string UntilCloseHead() { return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"; }

}  // namespace

TEST(StreamingBody, EveryFramingPassesThroughABoundedBufferWithWorkEvents) {
  const std::string body = PatternBody();
  const FramingCase cases[] = {
      {"Content-Length", LengthHead, false},
      {"chunked", ChunkedHead, true},
      {"until close", UntilCloseHead, false},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(c.head() + (c.chunked ? Chunked(body) : body)).Close());
    TIdHTTP http;
    http.SetReadTimeout(5000);
    int64_t workEvents = 0;
    int64_t lastWork = 0;
    http.OnWork = [&](TObject*, TWorkMode AMode, int64_t ACount) {
      if (AMode != wkRead) return;
      ++workEvents;
      lastWork = ACount;
    };
    ProbeStream probe(http);
    http.GetToStream(server.BaseUrl() + "/big", probe);

    EXPECT_EQ(probe.Position(), kBodyBytes);
    EXPECT_EQ(probe.FFirstWrongByte, -1);
    EXPECT_GT(probe.MaxBuffered, 0);
    EXPECT_LE(probe.MaxBuffered, kBufferBound);
    EXPECT_LE(probe.MaxSizeAhead, IdMaxStreamPresize);
    // Progress is reported while the body arrives, not once at its end.
    EXPECT_GT(workEvents, kBodyBytes / (1024 * 1024));
    // One span for the whole body; a chunked body's count includes its framing.
    if (c.chunked) {
      EXPECT_GT(lastWork, kBodyBytes);
    } else {
      EXPECT_EQ(lastWork, kBodyBytes);
    }
  }
}

// The protocol exception carries the start of an error body; a huge one is read off the
// wire but not kept whole.
TEST(StreamingBody, AnErrorBodyIsKeptOnlyUpToItsBound) {
  const std::string body = PatternBody();
  const std::string heads[] = {"HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n",
                               "HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n"};
  for (const std::string& head : heads) {
    SCOPED_TRACE(head);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send(head + body).Close());
    TIdHTTP http;
    http.SetReadTimeout(5000);
    std::string kept;
    try {
      http.GetDocument(server.BaseUrl() + "/missing");
      ADD_FAILURE() << "no protocol exception";
    } catch (const EIdHTTPProtocolException& e) {
      kept = e.ErrorBody();
    }
    EXPECT_EQ(kept, body.substr(0, 1024 * 1024));
  }
}
