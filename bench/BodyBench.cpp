// Response bodies through the worker, the way the client reads them once the head is in:
// chunked bodies (large chunks as servers send files, small ones as generators stream) and a
// gzip-coded body decoded into the caller's stream.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/BenchIOHandler.h"
#include "http/IdHTTP.h"
#include "platform/Streams.h"
#include "zlib/IdZLibCompressor.h"

namespace brondle::bench {
namespace {

// Bytes that compress about as well as text does, the same on every run.
std::string Document(size_t ASize) {
  std::string text;
  text.reserve(ASize);
  uint32_t state = 12345;
  while (text.size() < ASize) {
    state = state * 1103515245u + 12345u;
    text += "line " + std::to_string(state >> 20) + " of the document\n";
  }
  text.resize(ASize);
  return text;
}

std::string Chunked(const std::string& AData, size_t AChunk) {
  std::string wire;
  char size[32];
  for (size_t at = 0; at < AData.size(); at += AChunk) {
    const size_t n = std::min(AChunk, AData.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    wire += size;
    wire.append(AData, at, n);
    wire += "\r\n";
  }
  return wire + "0\r\n\r\n";
}

std::string Gzip(const std::string& AData) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(AData.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  z.avail_in = static_cast<uInt>(AData.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Reads AWire as the body of a 200 with AHeaders into a fresh memory stream, each iteration.
void ReadBody(benchmark::State& AState, const std::string& AWire, const char* AHeaders, int64_t ADecodedSize,
              bool ADecode) {
  TBenchIOHandler io;
  TIdZLibCompressor compressor;
  TIdHTTP http;
  http.SetIOHandler(&io);
  for (auto _ : AState) {
    io.Load(AWire);
    TIdHTTPResponse& response = http.Response();
    response.ResetToDefaults();
    response.StatusLine = "HTTP/1.1 200 OK";
    response.HeaderLines.Clear();
    response.HeaderLines.SetText(AHeaders);
    response.ParseHeaders();
    TMemoryStream body;
    http.ProtocolWorker().ReadBody(body, TIdBodyReadContext{io, http, ADecode ? &compressor : nullptr});
    if (body.Size() != ADecodedSize) AState.SkipWithError("the body came out with another length");
    benchmark::DoNotOptimize(body.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * ADecodedSize);
}

void BM_ReadChunkedBody(benchmark::State& state) {
  static const std::string data = Document(16 << 20);
  const std::string wire = Chunked(data, static_cast<size_t>(state.range(0)));
  ReadBody(state, wire, "Transfer-Encoding: chunked", static_cast<int64_t>(data.size()), false);
}
BENCHMARK(BM_ReadChunkedBody)->Arg(64)->Arg(4 << 10)->Arg(32 << 10)->Unit(benchmark::kMillisecond);

void BM_ReadGzipBody(benchmark::State& state) {
  static const std::string data = Document(16 << 20);
  static const std::string coded = Gzip(data);
  const std::string headers = "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(coded.size());
  ReadBody(state, coded, headers.c_str(), static_cast<int64_t>(data.size()), true);
}
BENCHMARK(BM_ReadGzipBody)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brondle::bench
