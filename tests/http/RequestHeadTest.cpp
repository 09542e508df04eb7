// What reaches the wire is a well-formed head, whatever the URL, the header values or the
// server's Location hold: line breaks and NUL are refused before a byte is sent, bytes that
// cannot stand in a request target are percent-encoded, and no header is folded.
#include "http/IdHTTPProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "http/ScriptedAnswers.h"
#include "message/IdHeaderList.h"
#include "support/ScriptedServer.h"

using namespace brondle;
using namespace brondle::test;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
const std::string kUserAgentLine = "User-Agent: Mozilla/3.0 (compatible; brondleHTTP Library)\r\n";

// The default head of a GET, with whole lines put before the Host line (where custom headers
// go) or after the Accept-Encoding line.
std::string DefaultHead(const std::string& ATarget, const std::string& AHost, const std::string& ABeforeHost = "",
                        const std::string& AAfterEncoding = "") {
  return "GET " + ATarget + " HTTP/1.1\r\n" + ABeforeHost + "Host: " + AHost +
         "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n" + AAfterEncoding + kUserAgentLine + "\r\n";
}

struct InjectionCase {
  const char* name;
  std::string path;                       // appended to the server's base URL
  std::function<void(TIdHTTP&)> prepare;  // settings made before the request
  // The exact head the server receives; empty: the request is refused and nothing is sent.
  std::function<std::string(const std::string& AHost)> want;
};

std::vector<InjectionCase> InjectionCases() {
  auto none = [](TIdHTTP&) {};
  auto refused = [](const std::string&) { return std::string(); };
  return {
      {"CR LF in the URL path", "/a\r\nX-Evil: 1", none, refused},
      {"lone LF in the query", "/a?x=1\nX-Evil: 1", none, refused},
      {"NUL in the URL", std::string("/a\0b", 4), none, refused},
      {"blank in the path", "/a b/c d", none, [](const std::string& h) { return DefaultHead("/a%20b/c%20d", h); }},
      {"quotes, angle brackets, a control and UTF-8", "/\"<x>\"\x01/\xC3\xA4?q=\"<\xFF>\" z", none,
       [](const std::string& h) { return DefaultHead("/%22%3Cx%3E%22%01/%C3%A4?q=%22%3C%FF%3E%22%20z", h); }},
      {"DEL in the path and the query", "/a\x7F\177b?q=\x7F", none,
       [](const std::string& h) { return DefaultHead("/a%7F%7Fb?q=%7F", h); }},
      {"escapes already present stay as they are", "/a%20b?x=%41", none,
       [](const std::string& h) { return DefaultHead("/a%20b?x=%41", h); }},
      {"CR LF in the user agent", "/a", [](TIdHTTP& http) { http.Request().UserAgent = "x\r\nX-Evil: 1"; }, refused},
      {"a fold already in the user agent", "/a", [](TIdHTTP& http) { http.Request().UserAgent = "x\r\n X-Evil: 1"; },
       refused},
      {"NUL in the referer", "/a", [](TIdHTTP& http) { http.Request().Referer = std::string("r\0x", 3); }, refused},
      {"lone CR in a custom header value", "/a",
       [](TIdHTTP& http) { http.Request().CustomHeaders().Add("X-A: 1\rX-Evil: 2"); }, refused},
      {"line break through a folded custom header", "/a",
       [](TIdHTTP& http) { http.Request().CustomHeaders().SetValue("X-A", "1\r\nX-Evil: 2"); }, refused},
      {"custom header name with a blank", "/a", [](TIdHTTP& http) { http.Request().CustomHeaders().Add("X A: 1"); },
       refused},
      {"custom line without a name", "/a", [](TIdHTTP& http) { http.Request().CustomHeaders().Add("just text"); },
       refused},
      {"proxy credentials travel encoded", "/a",
       [](TIdHTTP& http) {
         http.ProxyParams().BasicAuthentication = true;
         http.ProxyParams().ProxyUsername = "u\r\nX-Evil: 1";
         http.ProxyParams().ProxyPassword = "p";
       },
       [](const std::string& h) {
         std::string head = DefaultHead("/a", h);
         return head.insert(head.size() - 2, "Proxy-Authorization: Basic dQ0KWC1FdmlsOiAxOnA=\r\n");
       }},
      {"a custom header folded by its list goes out on one line", "/a",
       [](TIdHTTP& http) {
         http.Request().CustomHeaders().SetValue("X-List", std::string(60, 'a') + ", " + std::string(60, 'b'));
       },
       [](const std::string& h) {
         return DefaultHead("/a", h, "X-List: " + std::string(60, 'a') + ", " + std::string(60, 'b') + "\r\n");
       }},
      // Folded and joined again, "a,b" would come back as "a, b".
      {"a long list without blanks keeps its bytes", "/a",
       [](TIdHTTP& http) {
         std::string list;
         for (int i = 0; i < 600; ++i) list += "v" + std::to_string(i) + ",";
         http.Request().AcceptLanguage = list;
       },
       [](const std::string& h) {
         std::string list;
         for (int i = 0; i < 600; ++i) list += "v" + std::to_string(i) + ",";
         return DefaultHead("/a", h, "", "Accept-Language: " + list + "\r\n");
       }},
      {"a 4 KiB header value is never folded", "/a",
       [](TIdHTTP& http) {
         http.Request().Referer = "http://r/" + std::string(2000, 'x') + " " + std::string(2000, 'y');
       },
       [](const std::string& h) {
         return DefaultHead("/a", h, "",
                            "Referer: http://r/" + std::string(2000, 'x') + " " + std::string(2000, 'y') + "\r\n");
       }},
  };
}

}  // namespace

TEST(RequestHead, EveryInjectionSourceIsRefusedOrEncoded) {
  for (const InjectionCase& c : InjectionCases()) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.SetDefaultScript(ConnScript().AwaitHead(1500).Send(kOk).Close());
    TIdHTTP http;
    http.SetReadTimeout(kTestReadTimeoutMs);
    c.prepare(http);
    const std::string host = server.Host() + ":" + std::to_string(server.Port());
    const std::string want = c.want(host);
    if (want.empty()) {
      EXPECT_THROW(http.GetDocument(server.BaseUrl() + c.path), EIdMalformedRequest);
      // Whether or not a connection was opened first, not a byte of the head went out.
      for (size_t i = 0; i < server.ConnectionCount(); ++i) EXPECT_EQ(server.Received(i), "");
    } else {
      EXPECT_EQ(http.GetDocument(server.BaseUrl() + c.path), "ok");
      ASSERT_TRUE(server.WaitForHead(0));
      EXPECT_EQ(server.Received(0), want);
    }
  }
}

// A Location that carries a lone CR (which the line reader keeps, since lines end at LF)
// makes the answer invalid: it is never followed, so nothing of it reaches a next request.
TEST(RequestHead, LoneCrInALocationIsNeverFollowed) {
  ScriptedServer server;
  server.AddConnection(
      ConnScript()
          .AwaitHead()
          .Send("HTTP/1.1 302 Found\r\nLocation: /x\rX-Evil: 7\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
          .Close());
  server.AddConnection(ConnScript().AwaitHead().Send(kOk).Close());
  TIdHTTP http;
  http.SetReadTimeout(kTestReadTimeoutMs);
  http.HandleRedirects = true;
  EXPECT_THROW(http.GetDocument(server.BaseUrl() + "/start"), EIdMalformedResponse);
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(RequestHead, ComposedHeadJoinsContinuationLinesAndChecksEveryLine) {
  TIdHeaderList lines;
  lines.Add("Host: h");
  lines.Add("X-A: one,");
  lines.Add(" two");
  lines.Add("\tthree");
  lines.Add("");
  EXPECT_EQ(ComposeRequestHead("GET / HTTP/1.1", lines), "GET / HTTP/1.1\r\nHost: h\r\nX-A: one, two three\r\n\r\n");
  // A request without a request line (mkReserved) still gets its headers checked.
  EXPECT_EQ(ComposeRequestHead("", lines), "Host: h\r\nX-A: one, two three\r\n\r\n");

  struct Refused {
    const char* requestLine;
    const char* header;
  };
  const Refused refused[] = {
      {"GET /a b HTTP/1.1", "Host: h"},    // blank inside the target
      {"GET /a\x7F HTTP/1.1", "Host: h"},  // DEL inside the target
      {"GET /a\r HTTP/1.1", "Host: h"},    // CR in the request line
      {"GET / HTTP/1.1", "Host: h\n"},     // LF in a value
      {"GET / HTTP/1.1", ": no name"},     // empty name
      {"GET / HTTP/1.1", "X(y): 1"},       // separator in a name
      {"GET / HTTP/1.1", "X\xC3\xA4: 1"},  // non-ASCII name
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(std::string(r.requestLine) + " / " + r.header);
    TIdHeaderList one;
    one.Add(r.header);
    EXPECT_THROW(ComposeRequestHead(r.requestLine, one), EIdMalformedRequest);
  }
}

TEST(HTTPClient, IPv6HostIsBracketedAndKeptForRelativeUrls) {
  if (!ScriptedServer::IPv6Available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ScriptedServer server(ScriptedServer::Family::IPv6);
  server.AddConnection(Answer(Reply("200 OK", "", "one")));
  server.AddConnection(Answer(Reply("200 OK", "", "two")));
  Client client;
  EXPECT_EQ(client.http.GetDocument(server.BaseUrl() + "/x"), "one");
  EXPECT_EQ(client.http.GetDocument("/y"), "two");
  EXPECT_TRUE(HasHeader(server.Received(0), "Host: [::1]:" + std::to_string(server.Port())));
  EXPECT_EQ(RequestLine(server.Received(1)), "GET /y HTTP/1.1");
}
