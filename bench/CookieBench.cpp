// Cookie filing: the cost per cookie as the store fills, and a response that floods the
// client with cookies. Filing walks no list, so the time per cookie stays flat.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cookies/IdCookieManager.h"
#include "message/IdURI.h"

namespace brondle::bench {
namespace {

// Files state.range(0) cookies spread over sites of 150 cookies each, so the store grows
// to its bound of 3,000 and keeps evicting after that.
void BM_FileCookies(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> values;
  std::vector<std::string> hosts;
  for (int i = 0; i < count; ++i) {
    values.push_back("c" + std::to_string(i) + "=v" + std::to_string(i) + "; path=/");
    hosts.push_back("www.site" + std::to_string(i / 150) + ".test");
  }
  for (auto _ : state) {
    TIdCookieManager manager;
    for (int i = 0; i < count; ++i) manager.AddSetCookie(values[static_cast<size_t>(i)], hosts[static_cast<size_t>(i)]);
    benchmark::DoNotOptimize(manager.CookieStore().Count());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FileCookies)->Arg(1000)->Arg(5000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Building the Cookie header of a request from a full store.
void BM_BuildCookieHeader(benchmark::State& state) {
  TIdCookieManager manager;
  for (int i = 0; i < 3000; ++i) {
    manager.AddSetCookie("c" + std::to_string(i) + "=v", "www.site" + std::to_string(i / 150) + ".test");
  }
  const TIdURI uri("http://www.site3.test/index.html");
  for (auto _ : state) benchmark::DoNotOptimize(manager.BuildCookieHeader(uri, false));
}
BENCHMARK(BM_BuildCookieHeader)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brondle::bench
