#include "http/IdHTTPHeaderInfo.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "auth/IdAuthentication.h"
#include "core/IdException.h"
#include "message/IdHttpDate.h"
#include "platform/Errors.h"

using namespace brondle;

namespace {

using V = std::vector<std::string>;

constexpr char kUserAgentLine[] = "User-Agent: Mozilla/3.0 (compatible; brondleHTTP Library)";
constexpr double kSameInstant = 1.0 / (24 * 60 * 60 * 1000);

V Lines(const TStringList& AList) {
  V lines;
  for (int i = 0; i < AList.Count(); ++i) lines.push_back(AList[i]);
  return lines;
}

void Receive(TIdEntityHeaderInfo& ARecord, std::initializer_list<const char*> ALines) {
  ARecord.HeaderLines.Clear();
  for (const char* line : ALines) ARecord.HeaderLines.Add(line);
  ARecord.ParseHeaders();
}

}  // namespace

TEST(TIdRequestHeaderInfo, BuildsLinesInTheFixedOrder) {
  TIdRequestHeaderInfo request;
  request.Host = "host";
  request.AcceptEncoding = "identity";
  request.BuildHeaders();
  EXPECT_EQ(Lines(request.HeaderLines),
            (V{"Host: host", "Accept: text/html, */*", "Accept-Encoding: identity", kUserAgentLine}));

  request.SetContentLength(0);
  request.BuildHeaders();
  EXPECT_EQ(request.HeaderLines[0], "Content-Length: 0");
  EXPECT_EQ(request.HeaderLines[1], "Host: host");
}

TEST(TIdRequestHeaderInfo, WritesEveryFieldEntityLinesFirstThenCustomThenRequest) {
  TIdRequestHeaderInfo request;
  request.Connection = "keep-alive";
  request.ContentVersion = "1";
  request.ContentEncoding = "gzip";
  request.ContentLanguage = "de";
  request.ContentType = "text/plain";
  request.SetContentLength(5000000000LL);  // over 4 GiB keeps its length
  request.ContentRangeEnd = 499;
  request.CacheControl = "no-cache";
  request.Date = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0);
  request.Expires = EncodeDate(1994, 11, 7);
  request.Pragma = "no-cache";
  request.CustomHeaders().Add("X-Custom: 1");
  request.ProxyConnection = "close";
  request.Host = "h";
  request.AcceptCharSet = "utf-8";
  request.AcceptEncoding = "identity";
  request.AcceptLanguage = "en";
  request.From = "me@example.org";
  request.Referer = "http://r/";
  request.LastModified = EncodeDate(2000, 1, 2);
  request.BuildHeaders();
  EXPECT_EQ(Lines(request.HeaderLines), (V{"Connection: keep-alive",
                                           "Content-Version: 1",
                                           "Content-Encoding: gzip",
                                           "Content-Language: de",
                                           "Content-Type: text/plain",
                                           "Content-Length: 5000000000",
                                           "Content-Range: bytes 0-499/*",
                                           "Cache-control: no-cache",
                                           "Date: Sun, 06 Nov 1994 08:49:37 GMT",
                                           "Expires: Mon, 07 Nov 1994 00:00:00 GMT",
                                           "Pragma: no-cache",
                                           "X-Custom: 1",
                                           "Proxy-Connection: close",
                                           "Host: h",
                                           "Accept: text/html, */*",
                                           "Accept-Charset: utf-8",
                                           "Accept-Encoding: identity",
                                           "Accept-Language: en",
                                           "From: me@example.org",
                                           "Referer: http://r/",
                                           kUserAgentLine,
                                           "If-Modified-Since: Sun, 02 Jan 2000 00:00:00 GMT"}));
}

TEST(TIdRequestHeaderInfo, CustomLinesAreOverwrittenInPlaceOrKeptBesideBuiltOnes) {
  TIdRequestHeaderInfo request;
  request.ContentType = "text/plain";
  request.CustomHeaders().Add("Accept: image/png");
  request.CustomHeaders().Add("Content-Type: other/type");
  request.BuildHeaders();
  EXPECT_EQ(Lines(request.HeaderLines),
            (V{"Content-Type: text/plain", "Accept: text/html, */*", "Content-Type: other/type", kUserAgentLine}));
}

TEST(TIdEntityHeaderInfo, ContentRangeIsWrittenWithStarsForMissingParts) {
  struct Case {
    int64_t Start, End, Length;
    const char* Want;  // nullptr: no line
  };
  const Case cases[] = {
      {0, 499, 1234, "bytes 0-499/1234"},
      {7, 0, 1234, "bytes */1234"},
      {0, 499, 0, "bytes 0-499/*"},
      {5, 0, 0, nullptr},
      {5000000000LL, 5000000999LL, 6000000000LL, "bytes 5000000000-5000000999/6000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want ? c.Want : "none");
    TIdEntityHeaderInfo entity;
    entity.ContentRangeStart = c.Start;
    entity.ContentRangeEnd = c.End;
    entity.ContentRangeInstanceLength = c.Length;
    entity.BuildHeaders();
    EXPECT_EQ(entity.HeaderLines.ValueOf("Content-Range"), c.Want ? c.Want : "");
    EXPECT_EQ(entity.HeaderLines.Count(), c.Want ? 1 : 0);
  }
}

TEST(TIdEntityHeaderInfo, ParsesContentRangeAndLength) {
  struct Case {
    const char* Line;
    int64_t Start, End, Length;
  };
  const Case ranges[] = {
      {"Content-Range: bytes 500-999/1234", 500, 999, 1234},
      {"Content-Range: bytes */1234", 0, 0, 1234},
      {"Content-Range: garbage", 0, 0, 0},
      // Positions are decimal: other number forms name no byte at all.
      {"Content-Range: bytes 0x10-0x20/100", 0, 0, 0},
      {"Content-Range: bytes $10-20/100", 0, 0, 0},
  };
  for (const Case& c : ranges) {
    SCOPED_TRACE(c.Line);
    TIdEntityHeaderInfo entity;
    entity.ContentRangeStart = 9;
    Receive(entity, {c.Line});
    EXPECT_EQ(entity.ContentRangeStart, c.Start);
    EXPECT_EQ(entity.ContentRangeEnd, c.End);
    EXPECT_EQ(entity.ContentRangeInstanceLength, c.Length);
  }

  struct LengthCase {
    std::initializer_list<const char*> Lines;
    int64_t Length;
  };
  const LengthCase lengths[] = {
      {{"Content-Length:  42  "}, 42},
      {{"Content-Length: 3221225472"}, 3221225472LL},  // a body over 2 GiB keeps its length
      {{"Content-Length: abc"}, -1},
      {{"Content-Length: 99999999999999999999"}, -1},  // does not fit
      {{"Content-Length: -5"}, -1},                    // no length a body can have
      {{}, -1},
      // All lines and list members count: repeats of one value are that value, any
      // disagreement leaves no length.
      {{"Content-Length: 7", "content-length: 7 , 7"}, 7},
      {{"Content-Length: 7", "Content-Length: 8"}, -1},
      {{"Content-Length: 7, 8"}, -1},
      {{"Content-Length: 7,"}, -1},
  };
  for (const LengthCase& c : lengths) {
    TIdEntityHeaderInfo entity;
    Receive(entity, c.Lines);
    EXPECT_EQ(entity.ContentLength(), c.Length);
    EXPECT_EQ(entity.ContentLengthKnown, c.Length >= 0);
  }
}

TEST(TIdEntityHeaderInfo, ExpiresIsReadAsSecondsFromNowOrAsADate) {
  TIdEntityHeaderInfo entity;
  for (int seconds : {3600, 0}) {
    SCOPED_TRACE(seconds);
    const TDateTime before = Now();
    Receive(entity, {("Expires: " + std::to_string(seconds)).c_str()});
    const TDateTime after = Now();
    EXPECT_GE(entity.Expires, before + seconds / 86400.0 - kSameInstant);
    EXPECT_LE(entity.Expires, after + seconds / 86400.0 + kSameInstant);
  }
  Receive(entity, {"Expires: -1"});
  EXPECT_NEAR(entity.Expires, HttpDateToLocal("-1"), kSameInstant);
  Receive(entity, {"Expires: Sun, 06 Nov 1994 08:49:37 GMT", "Date: Sun, 06 Nov 1994 08:49:37 GMT",
                   "Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT"});
  const TDateTime date = HttpDateToLocal("Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_NEAR(entity.Expires, date, kSameInstant);
  EXPECT_NEAR(entity.Date, date, kSameInstant);
  EXPECT_NEAR(entity.LastModified, date - 1, kSameInstant);
  Receive(entity, {});
  EXPECT_EQ(entity.Expires, 0.0);
  EXPECT_EQ(entity.Date, 0.0);
}

TEST(TIdResponseHeaderInfo, ParsesItsFieldsAndCollectsEveryChallenge) {
  TIdResponseHeaderInfo response;
  Receive(response, {"Location: /next", "Server: test", "Proxy-Connection: close", "Content-Type: text/plain",
                     "WWW-Authenticate: Basic realm=\"a\"", "Connection: close", "WWW-Authenticate: Digest realm=\"b\"",
                     "Proxy-Authenticate: Basic realm=\"p\""});
  EXPECT_EQ(response.Location, "/next");
  EXPECT_EQ(response.Server, "test");
  EXPECT_EQ(response.ProxyConnection, "close");
  EXPECT_EQ(response.Connection, "close");
  EXPECT_EQ(response.ContentType, "text/plain");
  EXPECT_EQ(Lines(response.WWWAuthenticate()), (V{"Basic realm=\"a\"", "Digest realm=\"b\""}));
  EXPECT_EQ(Lines(response.ProxyAuthenticate()), (V{"Basic realm=\"p\""}));

  Receive(response, {"Content-Length: 10"});
  EXPECT_EQ(response.WWWAuthenticate().Count(), 0);
  EXPECT_EQ(response.ContentType, "");  // parsing takes what the lines say

  response.ResetToDefaults();
  EXPECT_EQ(response.ContentType, "text/html");
  EXPECT_EQ(response.ContentLength(), -1);
  EXPECT_EQ(response.HeaderLines.Count(), 0);
}

TEST(TIdRequestHeaderInfo, ParsesTheRequestFields) {
  TIdRequestHeaderInfo request;
  Receive(request, {"Accept: */*", "Accept-Charset: utf-8", "Accept-Encoding: gzip", "Accept-Language: en",
                    "Host: h:81", "From: f", "Referer: r", "User-Agent: ua"});
  EXPECT_EQ(request.Accept, "*/*");
  EXPECT_EQ(request.AcceptCharSet, "utf-8");
  EXPECT_EQ(request.AcceptEncoding, "gzip");
  EXPECT_EQ(request.AcceptLanguage, "en");
  EXPECT_EQ(request.Host, "h:81");
  EXPECT_EQ(request.From, "f");
  EXPECT_EQ(request.Referer, "r");
  EXPECT_EQ(request.UserAgent, "ua");
}

TEST(TIdRequestHeaderInfo, BasicCredentialsComeFromTheFirstSchemeObject) {
  TIdRequestHeaderInfo request;
  request.BasicAuthentication = true;
  request.Username = "Aladdin";
  request.Password = "open sesame";
  request.BuildHeaders();
  EXPECT_EQ(request.HeaderLines.ValueOf("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  ASSERT_NE(dynamic_cast<TIdBasicAuthentication*>(request.Authentication()), nullptr);

  request.Password = "changed";
  request.BuildHeaders();
  EXPECT_EQ(request.HeaderLines.ValueOf("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  request.SetAuthentication(nullptr);
  request.BasicAuthentication = false;
  request.BuildHeaders();
  EXPECT_EQ(request.HeaderLines.FindName("Authorization"), -1);
}

TEST(TIdRequestHeaderInfo, ResetKeepsWhatTheCallerSet) {
  TIdRequestHeaderInfo request;
  request.Accept = "x";
  request.AcceptCharSet = "y";
  request.UserAgent = "z";
  request.BasicAuthentication = true;
  request.Host = "h";
  request.Referer = "r";
  request.CacheControl = "c";
  request.Pragma = "p";
  request.CustomHeaders().Add("X: 1");
  request.SetContentLength(5);
  request.ResetToDefaults();
  EXPECT_EQ(request.Accept, "text/html, */*");
  EXPECT_EQ(request.AcceptCharSet, "");
  EXPECT_EQ(request.UserAgent, "Mozilla/3.0 (compatible; brondleHTTP Library)");
  EXPECT_FALSE(request.BasicAuthentication);
  EXPECT_EQ(request.ContentLength(), -1);
  EXPECT_TRUE(request.ContentLengthKnown);  // left as it was
  EXPECT_EQ(request.Host, "h");
  EXPECT_EQ(request.Referer, "r");
  EXPECT_EQ(request.CacheControl, "c");
  EXPECT_EQ(request.Pragma, "p");
  EXPECT_EQ(request.CustomHeaders().Count(), 1);
}

TEST(TIdHeaderRecords, CopyingHandsOverOnlyWhatTheSourceClassShares) {
  TIdRequestHeaderInfo source;
  source.HeaderLines.Add("A: 1");
  source.ContentType = "text/plain";
  source.SetContentLength(7);
  source.Date = 3;
  source.Connection = "close";
  source.Accept = "a";
  source.Username = "u";
  source.Host = "h";
  source.RangeStart = 5;
  source.RangeEnd = 9;
  source.IfRange = "\"t\"";

  TIdResponseHeaderInfo response;  // another entity class: gets the entity part
  response.CopyFrom(source);
  EXPECT_EQ(Lines(response.HeaderLines), (V{"A: 1"}));
  EXPECT_EQ(response.ContentType, "text/plain");
  EXPECT_EQ(response.ContentLength(), 7);
  EXPECT_FALSE(response.ContentLengthKnown);
  EXPECT_EQ(response.Date, 3.0);
  EXPECT_EQ(response.Connection, "");

  TIdRequestHeaderInfo request;  // same class: only the request fields
  request.CopyFrom(source);
  EXPECT_EQ(request.Accept, "a");
  EXPECT_EQ(request.Username, "u");
  EXPECT_EQ(request.RangeStart, 5);
  EXPECT_EQ(request.RangeEnd, 9);
  EXPECT_EQ(request.IfRange, "\"t\"");
  EXPECT_EQ(request.Host, "");
  EXPECT_EQ(request.ContentType, "");
  EXPECT_EQ(request.HeaderLines.Count(), 0);

  TIdProxyConnectionInfo proxy;
  EXPECT_THROW(proxy.CopyFrom(source), EConvertError);
  EXPECT_THROW(response.CopyFrom(proxy), EConvertError);
}

TEST(TIdProxyConnectionInfo, ChangingTheProxyDropsItsSchemeObject) {
  TIdProxyConnectionInfo proxy;
  proxy.SetProxyServer("Proxy.Example");
  proxy.SetProxyPort(3128);
  proxy.BasicAuthentication = true;
  proxy.ProxyUsername = "u";
  proxy.ProxyPassword = "p";
  TIdHeaderList headers;
  headers.Add("Host: h");
  proxy.WriteProxyAuthorization(headers);
  EXPECT_EQ(Lines(headers), (V{"Host: h", "Proxy-Authorization: Basic dTpw"}));
  ASSERT_NE(proxy.Authentication(), nullptr);

  proxy.SetProxyServer("proxy.example");  // same name in other letter case
  proxy.SetProxyPort(3128);
  EXPECT_NE(proxy.Authentication(), nullptr);

  TIdProxyConnectionInfo copy;
  copy.CopyFrom(proxy);
  EXPECT_EQ(copy.ProxyServer(), "proxy.example");
  EXPECT_EQ(copy.ProxyPort(), 3128);
  EXPECT_TRUE(copy.BasicAuthentication);
  EXPECT_EQ(copy.Authentication(), nullptr);

  proxy.SetProxyPort(8080);
  EXPECT_EQ(proxy.Authentication(), nullptr);
  proxy.WriteProxyAuthorization(headers);  // a new scheme object, credentials read afresh
  proxy.SetProxyServer("other");
  EXPECT_EQ(proxy.Authentication(), nullptr);

  proxy.BasicAuthentication = false;
  TIdHeaderList none;
  proxy.WriteProxyAuthorization(none);
  EXPECT_EQ(none.Count(), 0);

  proxy.ResetToDefaults();
  EXPECT_EQ(proxy.ProxyServer(), "");
  EXPECT_EQ(proxy.ProxyPort(), 0);
  EXPECT_EQ(proxy.ProxyUsername, "");
}

TEST(TIdRequestHeaderInfo, RangeAndIfRangeFollowTheRequestLines) {
  struct Case {
    int64_t Start, End;
    const char* IfRange;
    V Tail;  // the lines after User-Agent
  };
  const Case cases[] = {
      {-1, -1, "\"x\"", {}},
      {-1, 99, "", {}},
      {0, -1, "", {"Range: bytes=0-"}},
      {500, -1, "\"v1\"", {"Range: bytes=500-", "If-Range: \"v1\""}},
      {5000000000LL,
       5000000999LL,
       "Sun, 06 Nov 1994 08:49:37 GMT",
       {"Range: bytes=5000000000-5000000999", "If-Range: Sun, 06 Nov 1994 08:49:37 GMT"}},
      {7, 7, "", {"Range: bytes=7-7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Start) + "-" + std::to_string(c.End));
    TIdRequestHeaderInfo request;
    request.RangeStart = c.Start;
    request.RangeEnd = c.End;
    request.IfRange = c.IfRange;
    request.BuildHeaders();
    V want{"Accept: text/html, */*", kUserAgentLine};
    want.insert(want.end(), c.Tail.begin(), c.Tail.end());
    EXPECT_EQ(Lines(request.HeaderLines), want);
  }
  TIdRequestHeaderInfo backwards;
  backwards.RangeStart = 10;
  backwards.RangeEnd = 9;
  EXPECT_THROW(backwards.BuildHeaders(), EIdMalformedRequest);
}

TEST(ContentRange, IsReadByTheGrammarInDecimal) {
  struct Case {
    const char* Value;
    bool Valid;
    int64_t First, Last, Complete;
  };
  const Case cases[] = {
      {"bytes 500-999/1234", true, 500, 999, 1234},
      {"BYTES 0-0/1", true, 0, 0, 1},
      {"bytes 0-499/*", true, 0, 499, -1},
      {"bytes */1234", true, -1, -1, 1234},
      {" bytes 1-2/3 ", true, 1, 2, 3},
      {"bytes 5000000000-5000000999/6000000000", true, 5000000000LL, 5000000999LL, 6000000000LL},
      {"bytes */*", false, 0, 0, 0},
      {"bytes 0x10-0x20/100", false, 0, 0, 0},
      {"bytes $10-20/100", false, 0, 0, 0},
      {"bytes +1-2/3", false, 0, 0, 0},
      {"bytes -1-2/3", false, 0, 0, 0},
      {"bytes 1 -2/3", false, 0, 0, 0},
      {"bytes 9-5/10", false, 0, 0, 0},
      {"bytes 0-10/10", false, 0, 0, 0},
      {"bytes 0-9/", false, 0, 0, 0},
      {"bytes 0-9", false, 0, 0, 0},
      {"items 0-9/10", false, 0, 0, 0},
      {"bytes=0-9/10", false, 0, 0, 0},
      {"bytes 0-99999999999999999999/*", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    const std::optional<TIdContentRange> range = ParseContentRange(c.Value);
    ASSERT_EQ(range.has_value(), c.Valid);
    if (!c.Valid) continue;
    EXPECT_EQ(range->First, c.First);
    EXPECT_EQ(range->Last, c.Last);
    EXPECT_EQ(range->CompleteLength, c.Complete);
  }
}

TEST(StrongValidator, IsAStrongTagOrADateASecondOlderThanTheAnswer) {
  struct Case {
    std::initializer_list<const char*> Lines;
    const char* Want;
  };
  const Case cases[] = {
      {{"ETag: \"abc\""}, "\"abc\""},
      {{"ETag:  \"\" "}, "\"\""},
      {{"ETag: W/\"abc\""}, ""},
      {{"ETag: abc"}, ""},
      {{"ETag: \"a\"b\""}, ""},
      // A weak tag rules out the date beside it.
      {{"ETag: W/\"abc\"", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT", "Date: Mon, 07 Nov 1994 08:49:37 GMT"}, ""},
      {{"ETag: \"abc\"", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT", "Date: Mon, 07 Nov 1994 08:49:37 GMT"},
       "\"abc\""},
      {{"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT", "Date: Sun, 06 Nov 1994 08:49:38 GMT"},
       "Sun, 06 Nov 1994 08:49:37 GMT"},
      {{"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT", "Date: Sun, 06 Nov 1994 08:49:37 GMT"}, ""},
      {{"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"}, ""},
      {{"Last-Modified: yesterday", "Date: Sun, 06 Nov 1994 08:49:38 GMT"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines.size() > 0 ? *c.Lines.begin() : "none");
    TIdResponseHeaderInfo response;
    Receive(response, c.Lines);
    EXPECT_EQ(StrongValidator(response), c.Want);
  }
}

TEST(PartialAnswer, MustBeTheRangeAskedFor) {
  struct Case {
    int64_t Start, End;
    bool CustomRange;
    std::initializer_list<const char*> Lines;
    bool Fits;
  };
  const Case cases[] = {
      {100, -1, false, {"Content-Range: bytes 100-199/200", "Content-Length: 100"}, true},
      {100, -1, false, {"Content-Range: bytes 100-199/*"}, true},
      {100, 149, false, {"Content-Range: bytes 100-149/200"}, true},
      {100, 149, false, {"Content-Range: bytes 100-150/200"}, false},
      {100, -1, false, {"Content-Range: bytes 0-199/200"}, false},
      {100, -1, false, {"Content-Range: bytes 99-199/200"}, false},
      {100, -1, false, {"Content-Range: bytes 101-199/200"}, false},
      {100, -1, false, {"Content-Range: bytes 100-199/200", "Content-Length: 99"}, false},
      {100, -1, false, {"Content-Range: bytes 0x64-199/200"}, false},
      {100, -1, false, {"Content-Range: bytes */200"}, false},
      {100, -1, false, {"Content-Type: multipart/byteranges; boundary=x"}, false},
      {100, -1, false, {"Content-Range: bytes 100-199/200", "Content-Range: bytes 100-199/200"}, false},
      {-1, -1, false, {"Content-Range: bytes 0-199/200"}, false},
      {-1, -1, true, {"Content-Range: bytes 0-9/200"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.Lines.begin() + std::string(" for ") + std::to_string(c.Start));
    TIdRequestHeaderInfo request;
    request.RangeStart = c.Start;
    request.RangeEnd = c.End;
    if (c.CustomRange) request.CustomHeaders().Add("Range: bytes=0-9");
    TIdResponseHeaderInfo response;
    Receive(response, c.Lines);
    if (c.Fits) {
      EXPECT_NO_THROW(CheckPartialAnswer(request, response));
    } else {
      EXPECT_THROW(CheckPartialAnswer(request, response), EIdHTTPRangeMismatch);
    }
  }
}
