// A server that sends tens of thousands of cookies in one head: the client files its share
// and no more, and the store keeps its bounds across responses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cookies/IdCookieManager.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "message/IdURI.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::ScriptedServer;

namespace {

constexpr int kCookiesPerResponse = 40000;

// 40,000 short lines stay within the bound of one head (about 880 KB).
std::string FloodOfCookies(int ARound) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n";
  head.reserve(static_cast<size_t>(kCookiesPerResponse) * 24);
  for (int i = 0; i < kCookiesPerResponse; ++i) {
    head += "Set-Cookie: r" + std::to_string(ARound) + "c" + std::to_string(i) + "=1\r\n";
  }
  return head + "\r\nok";
}

}  // namespace

TEST(CookieFlood, OneResponseFilesFiftyAndTheStoreKeepsItsBounds) {
  ScriptedServer server;
  for (int round = 0; round < 4; ++round) {
    server.AddConnection(ConnScript().AwaitHead().Send(FloodOfCookies(round)).Close());
  }
  TIdHTTP http;
  http.SetReadTimeout(10000);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(http.GetDocument(server.BaseUrl() + "/r" + std::to_string(round)), "ok");
    TIdCookies& store = http.CookieManager()->CookieStore();
    EXPECT_EQ(store.Count(), std::min((round + 1) * IdMaxCookiesPerResponse, IdMaxCookiesPerDomain));
  }
  // The first 50 of each response were filed; of the 200, the 20 least recently used went.
  const std::string header = http.CookieManager()->BuildCookieHeader(TIdURI(server.BaseUrl() + "/"), false);
  EXPECT_EQ(header.find("r0c19=1"), std::string::npos);
  EXPECT_NE(header.find("r0c20=1"), std::string::npos);
  EXPECT_NE(header.find("r3c49=1"), std::string::npos);
  EXPECT_EQ(header.find("r3c50=1"), std::string::npos);
}
