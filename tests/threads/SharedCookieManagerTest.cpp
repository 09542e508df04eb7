// What may be shared between threads, shown under load: every thread has its own component,
// and all of them share one cookie manager and the process's socket stack. This file also
// builds as a test program of its own under ThreadSanitizer (scripts/test), which reports any
// access the sharing leaves unguarded.
#include "cookies/IdCookieManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/IdHTTP.h"
#include "message/IdURI.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::ScriptedServer;

namespace {

constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 200;
// Each connection carries this many requests; the last answer on it closes it, so the threads
// also connect while the others are in the middle of their requests.
constexpr int kAnswersPerConnection = 50;

std::string Answer(int AIndex) {
  const std::string body = "answer " + std::to_string(AIndex);
  const bool last = AIndex + 1 == kAnswersPerConnection;
  return "HTTP/1.1 200 OK\r\nSet-Cookie: c" + std::to_string(AIndex) + "=v; Path=/\r\n" +
         (last ? "Connection: close\r\n" : "") + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

size_t CountText(const std::string& AText, const std::string& APart) {
  size_t count = 0;
  for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + APart.size())) ++count;
  return count;
}

}  // namespace

TEST(Threads, ComponentsOfTheirOwnShareOneCookieManager) {
  ScriptedServer server;
  ConnScript serving;
  for (int i = 0; i < kAnswersPerConnection; ++i) serving.AwaitHead().Send(Answer(i));
  server.SetDefaultScript(serving);

  TIdCookieManager cookies;
  std::atomic<int> wrong{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        TIdHTTP http;
        http.SetReadTimeout(brondle::test::kServerWaitMs);
        http.HTTPOptions |= hoReuseConnection;
        http.SetCookieManager(&cookies);
        for (int i = 0; i < kRequestsPerThread; ++i) {
          const std::string url = server.BaseUrl() + "/t" + std::to_string(t) + "/" + std::to_string(i);
          if (http.GetDocument(url) != "answer " + std::to_string(i % kAnswersPerConnection)) ++wrong;
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(wrong.load(), 0);
  // Every connection carried its full share of requests, each from one thread in order.
  constexpr size_t kConnections = kThreads * kRequestsPerThread / kAnswersPerConnection;
  ASSERT_TRUE(server.WaitForConnections(kConnections));
  EXPECT_EQ(server.ConnectionCount(), kConnections);
  for (size_t c = 0; c < server.ConnectionCount(); ++c) {
    ASSERT_TRUE(server.WaitForScriptEnd(c));
    EXPECT_EQ(CountText(server.Received(c), "\r\n\r\n"), static_cast<size_t>(kAnswersPerConnection)) << c;
  }
  // The manager took every thread's cookies: one of each name, whichever thread came last.
  const TIdURI site(server.BaseUrl() + "/");
  EXPECT_EQ(CountText(cookies.BuildCookieHeader(site, false), "=v"), static_cast<size_t>(kAnswersPerConnection));
}
