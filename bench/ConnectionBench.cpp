// The connection layer's hot paths: header lines taken off the input buffer, and counted
// body reads from the buffer into a memory stream.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchIOHandler.h"
#include "net/IdBuffer.h"
#include "platform/Streams.h"

namespace brondle::bench {
namespace {

const std::string& ResponseHead() {
  static const std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Server: nginx/1.22.1\r\n"
      "Date: Tue, 15 Dec 2026 05:00:00 GMT\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Length: 1048576\r\n"
      "Last-Modified: Mon, 14 Dec 2026 22:13:51 GMT\r\n"
      "Connection: keep-alive\r\n"
      "ETag: \"6759f2af-100000\"\r\n"
      "Accept-Ranges: bytes\r\n"
      "Cache-Control: max-age=3600, must-revalidate\r\n"
      "Set-Cookie: session=4f1e9a2b7c; Path=/; HttpOnly\r\n"
      "Vary: Accept-Encoding\r\n"
      "\r\n";
  return head;
}

// Status line and header lines up to the empty line, as the HTTP client reads them.
void BM_ReadHeaderLines(benchmark::State& state) {
  TBenchIOHandler io;
  const std::string& wire = ResponseHead();
  int64_t lines = 0;
  for (auto _ : state) {
    io.Load(wire);
    for (;;) {
      std::string line = io.ReadLine();
      ++lines;
      if (line.empty()) break;
      benchmark::DoNotOptimize(line);
    }
  }
  state.SetItemsProcessed(lines);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_ReadHeaderLines);

// Many short lines arriving in full receipts: the line search and the take off the front.
void BM_ReadManyLines(benchmark::State& state) {
  std::string wire;
  for (int i = 0; i < 4096; ++i) wire += "X-Line-" + std::to_string(i) + ": some value here\r\n";
  TBenchIOHandler io;
  int64_t lines = 0;
  for (auto _ : state) {
    io.Load(wire);
    for (int i = 0; i < 4096; ++i) benchmark::DoNotOptimize(io.ReadLine());
    lines += 4096;
  }
  state.SetItemsProcessed(lines);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_ReadManyLines);

// A body of a known length read into a fresh memory stream, as a Content-Length body is.
void BM_ReadCountedBody(benchmark::State& state) {
  const std::string wire(static_cast<size_t>(state.range(0)), 'b');
  TBenchIOHandler io;
  for (auto _ : state) {
    io.Load(wire);
    TMemoryStream body;
    io.ReadToStream(body, static_cast<int64_t>(wire.size()), TIdReadEnd::AtCount);
    benchmark::DoNotOptimize(body.Memory());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadCountedBody)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(256 << 20)
    ->Unit(benchmark::kMicrosecond);

// The same into the stream the downloader keeps its body in.
void BM_ReadCountedBodyLarge(benchmark::State& state) {
  const std::string wire(static_cast<size_t>(state.range(0)), 'b');
  TBenchIOHandler io;
  for (auto _ : state) {
    io.Load(wire);
    TLargeMemoryStream body;
    io.ReadToStream(body, static_cast<int64_t>(wire.size()), TIdReadEnd::AtCount);
    benchmark::DoNotOptimize(body.Memory());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadCountedBodyLarge)->Arg(1 << 20)->Arg(16 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

// A body that ends with the connection.
void BM_ReadBodyUntilClose(benchmark::State& state) {
  const std::string wire(static_cast<size_t>(state.range(0)), 'b');
  TBenchIOHandler io;
  for (auto _ : state) {
    io.Load(wire);
    TMemoryStream body;
    io.ReadToStream(body, -1, TIdReadEnd::AtClose);
    benchmark::DoNotOptimize(body.Memory());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadBodyUntilClose)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_ReadBodyUntilCloseLarge(benchmark::State& state) {
  const std::string wire(static_cast<size_t>(state.range(0)), 'b');
  TBenchIOHandler io;
  for (auto _ : state) {
    io.Load(wire);
    TLargeMemoryStream body;
    io.ReadToStream(body, -1, TIdReadEnd::AtClose);
    benchmark::DoNotOptimize(body.Memory());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadBodyUntilCloseLarge)->Arg(16 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

// The buffer on its own: receipts appended, lines searched and taken off the front.
void BM_BufferAppendSearchTake(benchmark::State& state) {
  const std::string receipt = ResponseHead();
  for (auto _ : state) {
    TIdBuffer buffer;
    buffer.AppendText(receipt);
    for (;;) {
      const int64_t at = buffer.SearchBytes(std::string_view("\n"), 0);
      if (at < 0) break;
      std::string line = buffer.TakeText(at + 1);
      benchmark::DoNotOptimize(line);
      if (buffer.ByteCount() == 0) break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(receipt.size()));
}
BENCHMARK(BM_BufferAppendSearchTake);

}  // namespace
}  // namespace brondle::bench
