// Header records parsed from received lines, and Base64 both ways.

#include <benchmark/benchmark.h>

#include <string>

#include "auth/IdCoder.h"
#include "auth/IdCoderMIME.h"
#include "core/IdGlobal.h"
#include "http/IdHTTPHeaderInfo.h"
#include "platform/Streams.h"

namespace brondle::bench {
namespace {

constexpr const char* kResponseLines[] = {
    "Server: nginx/1.22.1",
    "Date: Tue, 15 Dec 2026 05:00:00 GMT",
    "Content-Type: application/octet-stream",
    "Content-Length: 1073741824",
    "Last-Modified: Mon, 14 Dec 2026 22:13:51 GMT",
    "Expires: Wed, 16 Dec 2026 05:00:00 GMT",
    "Connection: keep-alive",
    "ETag: \"6759f2af-40000000\"",
    "Accept-Ranges: bytes",
    "Cache-Control: max-age=3600",
    "Set-Cookie: session=4f1e9a2b7c; Path=/; HttpOnly",
};

// What the HTTP client does after the header lines of each response are in.
void BM_ResponseHeadersParse(benchmark::State& state) {
  TIdResponseHeaderInfo response;
  for (auto _ : state) {
    response.HeaderLines.Clear();
    for (const char* line : kResponseLines) response.HeaderLines.Add(line);
    response.ParseHeaders();
    benchmark::DoNotOptimize(response.ContentLength());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kResponseLines)));
}
BENCHMARK(BM_ResponseHeadersParse);

// The request head the downloader sends, built from the record's properties.
void BM_RequestHeadersBuild(benchmark::State& state) {
  TIdRequestHeaderInfo request;
  request.Host = "127.0.0.1:18080";
  request.AcceptEncoding = "identity";
  for (auto _ : state) {
    request.BuildHeaders();
    benchmark::DoNotOptimize(request.HeaderLines.Count());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestHeadersBuild);

void BM_Base64Encode(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeTextOnce<TIdEncoderMIME>(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(24)->Arg(64 << 10);

void BM_Base64Decode(benchmark::State& state) {
  std::string text(static_cast<size_t>(state.range(0)), '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  const std::string encoded = EncodeTextOnce<TIdEncoderMIME>(text);
  for (auto _ : state) {
    TStringStream out;
    TIdStreamVCL adapter(out);
    TIdDecoderMIME decoder;
    decoder.BeginDecoding(&adapter);
    decoder.DecodeText(encoded, 1, -1);
    decoder.EndDecoding();
    benchmark::DoNotOptimize(out.DataString());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encoded.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(24)->Arg(64 << 10);

}  // namespace
}  // namespace brondle::bench
