#include "http/IdHTTP.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/ScriptedAnswers.h"
#include "support/HostAddressStack.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using brondle::test::ConnScript;
using brondle::test::HostAddressStack;
using brondle::test::kTestReadTimeoutMs;
using brondle::test::Peer;
using brondle::test::Peers;
using brondle::test::RequestLine;
using brondle::test::ScriptedServer;

namespace {

ConnScript Serving(const std::string& AIP) {
  const std::string body = "from " + AIP;
  return ConnScript()
      .AwaitHead()
      .Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
      .Close();
}

TEST(HTTPHostAddresses, TheCallersFamilyHoldsForEveryRequest) {
  if (!ScriptedServer::IPv6Available()) GTEST_SKIP() << "no ::1 on this machine";
  struct {
    const char* name;
    std::optional<TIdIPVersion> family;
    const char* body;
  } const cases[] = {
      {"unset: the first address of either family", std::nullopt, "from ::1"},
      {"IPv4", Id_IPv4, "from 127.0.0.1"},
      {"IPv6", Id_IPv6, "from ::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peers peers({{"::1", Peer::Serves}, {"127.0.0.1", Peer::Serves}}, Serving);
    HostAddressStack names({{"dual.test", {{"0:0:0:0:0:0:0:1", Id_IPv6}, {"127.0.0.1", Id_IPv4}}}});
    TIdHTTP http;
    http.SetReadTimeout(kTestReadTimeoutMs);
    if (c.family) http.SetIPVersion(*c.family);
    const std::string url = "http://dual.test:" + std::to_string(peers.Port()) + "/x";
    // Two requests, two connections: the URL's family (none) must not replace the setting.
    EXPECT_EQ(http.GetDocument(url), c.body);
    EXPECT_EQ(http.GetDocument(url), c.body);
    EXPECT_EQ(http.IPVersionLimit(), c.family);
  }
}

TEST(HTTPHostAddresses, ABracketedLiteralIsReachedOverIPv6WhateverTheSetting) {
  if (!ScriptedServer::IPv6Available()) GTEST_SKIP() << "no ::1 on this machine";
  ScriptedServer server(ScriptedServer::Family::IPv6);
  server.AddConnection(Serving("::1"));
  TIdHTTP http;
  http.SetReadTimeout(kTestReadTimeoutMs);
  http.SetIPVersion(Id_IPv4);
  EXPECT_EQ(http.GetDocument(server.BaseUrl() + "/six"), "from ::1");
  EXPECT_EQ(http.IPVersionLimit(), Id_IPv4);  // the URL narrowed one connection, not the setting
}

TEST(HTTPHostAddresses, AProxyIsReachedAtAnyOfItsAddresses) {
  // The origin is an IPv6 literal; the proxy is a name whose first address refuses and whose
  // second is IPv4. The literal's family is the origin's, not the proxy's.
  Peers peers({{"127.0.0.2", Peer::Refuses}, {"127.0.0.1", Peer::Serves}}, Serving);
  HostAddressStack names({{"proxy.test", {{"127.0.0.2", Id_IPv4}, {"127.0.0.1", Id_IPv4}}}});
  TIdHTTP http;
  http.SetReadTimeout(kTestReadTimeoutMs);
  http.ProxyParams().SetProxyServer("proxy.test");
  http.ProxyParams().SetProxyPort(peers.Port());
  std::vector<std::string> tried;
  http.OnStatus = [&](TObject*, TIdStatus AStatus, const std::string& AText) {
    if (AStatus == stConnecting) tried.push_back(AText);
  };
  EXPECT_EQ(http.GetDocument("http://[::1]:1/doc"), "from 127.0.0.1");
  EXPECT_EQ(RequestLine(peers.Received("127.0.0.1")), "GET http://[::1]:1/doc HTTP/1.1");
  EXPECT_EQ(tried, (std::vector<std::string>{"Connecting to 127.0.0.2.", "Connecting to 127.0.0.1."}));
  // Only the proxy's name was looked up: the origin is the proxy's business.
  EXPECT_EQ(names.Asked(), std::vector<std::string>{"proxy.test"});
}

}  // namespace
