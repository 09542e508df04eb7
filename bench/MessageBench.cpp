// The message model's hot paths: header-list look-ups, URI parsing and HTTP dates.

#include <benchmark/benchmark.h>

#include <string>

#include "message/IdHttpDate.h"
#include "message/IdHeaderList.h"
#include "message/IdURI.h"

namespace brondle::bench {
namespace {

void FillResponseHeaders(TIdHeaderList& AList) {
  AList.Add("Server: nginx/1.22.1");
  AList.Add("Date: Tue, 15 Dec 2026 05:00:00 GMT");
  AList.Add("Content-Type: text/html; charset=utf-8");
  AList.Add("Content-Length: 1048576");
  AList.Add("Last-Modified: Mon, 14 Dec 2026 22:13:51 GMT");
  AList.Add("Connection: keep-alive");
  AList.Add("ETag: \"6759f2af-100000\"");
  AList.Add("Accept-Ranges: bytes");
  AList.Add("Cache-Control: max-age=3600,");
  AList.Add("  must-revalidate");
  AList.Add("Set-Cookie: session=4f1e9a2b7c; Path=/; HttpOnly");
  AList.Add("Vary: Accept-Encoding");
}

// The names the response record asks for when it parses its lines: some present, some
// not, one with a continuation line.
constexpr const char* kLookups[] = {
    "Content-Type", "Content-Length", "Content-Encoding",  "Content-Language", "Content-Range",
    "Date",         "Expires",        "Last-Modified",     "Connection",       "Proxy-Connection",
    "Location",     "Server",         "Transfer-Encoding", "Cache-Control",    "WWW-Authenticate",
};

void BM_HeaderListValueOf(benchmark::State& state) {
  TIdHeaderList list;
  FillResponseHeaders(list);
  for (auto _ : state) {
    for (const char* name : kLookups) benchmark::DoNotOptimize(list.ValueOf(name));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kLookups)));
}
BENCHMARK(BM_HeaderListValueOf);

void BM_HeaderListSetValue(benchmark::State& state) {
  for (auto _ : state) {
    TIdHeaderList list;
    list.SetValue("Host", "www.example.com");
    list.SetValue("Accept", "text/html, */*");
    list.SetValue("Accept-Encoding", "identity");
    list.SetValue("User-Agent", "Mozilla/3.0 (compatible; brondleHTTP Library)");
    list.SetValue("Accept", "text/html, */*");
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_HeaderListSetValue);

constexpr const char* kUris[] = {
    "http://www.example.com/",
    "http://user:secret@www.example.com:8080/dir/sub/page.html?q=1&r=two#frag",
    "http://[::1]:8080/index.html",
    "http://127.0.0.1:18080/big.bin",
};

void BM_UriParse(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const char* uri : kUris) {
      TIdURI parsed(uri);
      benchmark::DoNotOptimize(parsed.Host);
    }
  }
  for (const char* uri : kUris) bytes += static_cast<int64_t>(std::char_traits<char>::length(uri));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kUris)));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_UriParse);

void BM_UriCompose(benchmark::State& state) {
  TIdURI parsed(kUris[1]);
  for (auto _ : state) benchmark::DoNotOptimize(parsed.ComposeUri(IncludeUserInfo));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UriCompose);

// The three date forms a server may send.
constexpr const char* kDates[] = {
    "Sun, 06 Nov 1994 08:49:37 GMT",
    "Sunday, 06-Nov-94 08:49:37 GMT",
    "Sun Nov  6 08:49:37 1994",
};

void BM_HttpDateToLocal(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* date : kDates) benchmark::DoNotOptimize(HttpDateToLocal(date));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kDates)));
}
BENCHMARK(BM_HttpDateToLocal);

void BM_FormatHttpDate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FormatHttpDate(34643.3679));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatHttpDate);

}  // namespace
}  // namespace brondle::bench
