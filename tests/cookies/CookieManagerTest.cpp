/*
 * Exercises the cookie manager from outside: Set-Cookie texts go in together with the host that
 * sent them, and the Cookie header built for a URL shows which of them were stored and where they
 * may be sent. A table of scenarios covers the matching rules for domain, path, expiry and the
 * secure flag. Separate tests look into the store behind the manager for what the header can't
 * show, such as expired records that still take up room, and cover the event callbacks, refused
 * input, eviction and use from two threads.
 */
#include "cookies/IdCookieManager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/IdGlobal.h"
#include "message/IdURI.h"
#include "platform/Errors.h"

using namespace brondle;

namespace {

constexpr const char* kPast = "Thu, 01 Jan 1970 00:00:00 GMT";
constexpr const char* kFuture = "Wed, 01 Jan 2098 00:00:00 GMT";

std::string HeaderFor(TIdCookieManager& AManager, const std::string& AUrl, bool ASecure = false) {
  const TIdURI uri(AUrl);
  return AManager.BuildCookieHeader(uri, ASecure);
}

// One Set-Cookie text and the host it came from. The host is the domain of a cookie that names
// none, and decides whether a named domain is acceptable.
struct Received {
  std::string value;
  std::string host;
};
// A request and the exact Cookie header wanted for it; an empty header means that no stored cookie
// may go there.
struct Request {
  std::string url;
  bool secure;
  std::string header;
};
// All texts are received before the first request is made, so each request sees the final state of
// the store.
struct Scenario {
  const char* what;
  std::vector<Received> received;
  std::vector<Request> requests;
};

const Scenario kScenarios[] = {
    {"host cookie goes back to its host and its subdomains only",
     {{"a=1", "shop.example.com"}},
     {{"http://shop.example.com/x/y.html", false, "a=1"},
      {"http://cdn.shop.example.com/", false, "a=1"},
      {"http://other.example.com/", false, ""},
      {"http://example.com/", false, ""}}},
    {"two hosts keep their own cookies",
     {{"a=1", "one.test.com"}, {"b=2", "two.test.com"}},
     {{"http://one.test.com/", false, "a=1"}, {"http://two.test.com/", false, "b=2"}}},
    {"domain cookie goes to every host below the domain",
     {{"a=1; domain=.example.com", "shop.example.com"}},
     {{"http://shop.example.com/", false, "a=1"},
      {"http://web.example.com/", false, "a=1"},
      {"http://example.com/", false, ""}}},
    {"foreign domain is refused",
     {{"a=1; domain=.other.com", "shop.example.com"}},
     {{"http://www.other.com/", false, ""}, {"http://shop.example.com/", false, ""}}},
    {"path matches whole segments of the request path",
     {{"a=1; path=/x", "h.test"}, {"b=2; path=/admin", "h.test"}, {"c=3; path=/d/", "h.test"}},
     {{"http://h.test/x/", false, "a=1"},
      {"http://h.test/x", false, "a=1"},
      {"http://h.test/xy/z", false, ""},
      {"http://h.test/", false, ""},
      {"http://h.test/admin", false, "b=2"},
      {"http://h.test/admin/x?q", false, "b=2"},
      {"http://h.test/administrator", false, ""},
      {"http://h.test/d", false, ""},
      {"http://h.test/d/e", false, "c=3"}}},
    {"same name on two paths makes two cookies",
     {{"a=1; path=/p", "h.test"}, {"a=2; path=/q", "h.test"}, {"a=3; path=/p", "h.test"}},
     {{"http://h.test/p/", false, "a=3"}, {"http://h.test/q/", false, "a=2"}}},
    {"a public suffix of two labels is refused unless it is the host",
     {{"a=1; domain=co.uk", "www.example.co.uk"},
      {"b=2; domain=.co.uk", "www.example.co.uk"},
      {"c=3; domain=example.co.uk", "www.example.co.uk"}},
     {{"http://other.co.uk/", false, ""},
      {"http://www.example.co.uk/", false, "c=3"},
      {"http://shop.example.co.uk/", false, "c=3"}}},
    {"suffixes of the list's private part, wildcards and exceptions",
     {{"a=1; domain=github.io", "me.github.io"},
      {"b=2", "me.github.io"},
      {"c=3; domain=foo.ck", "shop.foo.ck"},
      {"d=4; domain=www.ck", "a.www.ck"},
      {"e=5; domain=xn--55qx5d.cn", "shop.xn--55qx5d.cn"}},
     {{"http://you.github.io/", false, ""},
      {"http://me.github.io/", false, "b=2"},
      {"http://x.foo.ck/", false, ""},
      {"http://b.www.ck/", false, "d=4"},
      {"http://other.xn--55qx5d.cn/", false, ""}}},
    {"secure cookie only on a secure request",
     {{"a=1; secure", "h.test"}},
     {{"http://h.test/", false, ""}, {"http://h.test/", true, "a=1"}}},
    {"later value replaces the stored one", {{"a=1", "h.test"}, {"a=2", "h.test"}}, {{"http://h.test/", false, "a=2"}}},
    {"empty value with a past date deletes",
     {{"a=1", "h.test"}, {std::string("a=; expires=") + kPast, "h.test"}},
     {{"http://h.test/", false, ""}}},
    {"non-empty value with a past date deletes the stored cookie too",
     {{"a=1", "h.test"}, {std::string("a=deleted; expires=") + kPast, "h.test"}},
     {{"http://h.test/", false, ""}}},
    {"past date without a stored cookie",
     {{std::string("a=1; expires=") + kPast, "h.test"}, {"b=2", "h.test"}},
     {{"http://h.test/", false, "b=2"}}},
    {"max-age 0 expires at once, a future date does not",
     {{"a=1; max-age=0", "h.test"}, {std::string("b=2; expires=") + kFuture, "h.test"}, {"c=3; max-age=600", "h.test"}},
     {{"http://h.test/", false, "b=2; c=3"}}},
    {"empty values are never sent", {{"a=", "h.test"}, {"b=2", "h.test"}}, {{"http://h.test/", false, "b=2"}}},
    {"names in filing order within a domain, later domain entries first",
     {{"a=1", "shop.example.com"},
      {"b=2", "shop.example.com"},
      {"d=4; domain=.example.com", "shop.example.com"},
      {"a=3", "shop.example.com"}},
     {{"http://shop.example.com/", false, "d=4; a=3; b=2"}}},
    {"a single-label domain is refused, a single-label host keeps its own",
     {{"a=1; domain=.com", "example.com"},
      {"b=2; domain=com", "example.com"},
      {"c=3", "localhost"},
      {"d=4; domain=localhost", "localhost"}},
     {{"http://www.com/", false, ""}, {"http://example.com/", false, ""}, {"http://localhost/", false, "c=3; d=4"}}},
    {"address host only for itself",
     {{"a=1", "10.0.0.1"}, {"b=2; domain=.0.0.1", "10.0.0.1"}},
     {{"http://10.0.0.1/", false, "a=1"}, {"http://110.0.0.1/", false, ""}}},
};

TEST(CookieManager, StoresAndSendsByDomainPathAndSecureFlag) {
  for (const auto& s : kScenarios) {
    SCOPED_TRACE(s.what);
    // A fresh manager for each scenario keeps cookies of one row out of the headers of the next,
    // as many rows share the host h.test.
    TIdCookieManager manager;
    // The order of the table counts: a later text with the same name, domain and path updates or
    // deletes the record that an earlier one made.
    for (const auto& r : s.received) manager.AddSetCookie(r.value, r.host);
    for (const auto& q : s.requests) {
      SCOPED_TRACE(q.url);
      EXPECT_EQ(HeaderFor(manager, q.url, q.secure), q.header);
    }
  }
}

TEST(CookieManager, PurgeRemovesExpiredRecordsButKeepsDomainEntries) {
  TIdCookieManager manager;
  manager.AddSetCookie(std::string("a=1; expires=") + kPast, "h.test");
  manager.AddSetCookie("b=1; max-age=0", "h.test");
  manager.AddSetCookie("c=1", "h.test");
  // Expired cookies are filed like others and count until a purge; here a past date and a max-age
  // of 0 both still take up a record.
  EXPECT_EQ(manager.CookieStore().Count(), 3);
  manager.PurgeExpired();
  EXPECT_EQ(manager.CookieStore().Count(), 1);
  ASSERT_EQ(manager.CookieStore().DomainIndex().Count(), 1);
  // The index must shrink along with the store: its one entry for h.test lists just the surviving
  // cookie c.
  EXPECT_EQ(static_cast<TIdCookieList*>(manager.CookieStore().DomainIndex().Objects(0))->Count(), 1);
}

// The callback runs after the domain check and before filing. So c, refused for its foreign
// domain, never reaches it, while b reaches it and is then dropped.
TEST(CookieManager, NewCookieEventMayVetoAndIsNotAskedForRefusedHosts) {
  TIdCookieManager manager;
  std::vector<std::string> asked;
  manager.OnNewCookie = [&](TObject* ASender, TIdCookieRFC2109* ACookie, bool& VAccept) {
    EXPECT_EQ(ASender, &manager);
    asked.push_back(ACookie->Name);
    // VAccept is left alone for the other cookies, which shows that it comes in as true: a handler
    // that does nothing accepts.
    if (ACookie->Name == "b") VAccept = false;
  };
  manager.AddSetCookie("a=1", "h.test");
  manager.AddSetCookie("b=2", "h.test");
  manager.AddSetCookie("c=3; domain=.other.com", "h.test");
  manager.AddSetCookie2("d=4", "h.test");
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "d"}));
  // Cookies from both kinds of header share one store and go out together, in filing order.
  EXPECT_EQ(HeaderFor(manager, "http://h.test/"), "a=1; d=4");
  EXPECT_EQ(manager.CookieStore().Count(), 2);
}

TEST(CookieManager, SetCookie2MakesRFC2965Records) {
  TIdCookieManager manager;
  const TIdCookieRFC2109* seen = nullptr;
  // The pointer is kept beyond the callback. That works here because the accepted cookie is the
  // first of its kind, so the record shown to the handler is the one that stays in the store.
  manager.OnNewCookie = [&](TObject*, TIdCookieRFC2109* ACookie, bool&) { seen = ACookie; };
  manager.AddSetCookie2("a=1; Port=\"81,82\"", "h.test");
  const auto* rfc2965 = dynamic_cast<const TIdCookieRFC2965*>(seen);
  ASSERT_NE(rfc2965, nullptr);
  EXPECT_EQ(rfc2965->Ports, (std::vector<int32_t>{81, 82}));
  // The text names no domain, so the sending host has been filled in.
  EXPECT_EQ(rfc2965->Domain, "h.test");
}

TEST(CookieManager, BadPortListFailsTheCallAndLeavesNothingBehind) {
  TIdCookieManager manager;
  manager.AddSetCookie("a=1", "h.test");
  // The port list is read while the text is parsed, before the new cookie touches the stored one.
  // The exception reaches the caller, and neither a half-built record nor the value 2 may remain.
  EXPECT_THROW(manager.AddSetCookie2("a=2; Port=\"x\"", "h.test"), EConvertError);
  EXPECT_EQ(manager.CookieStore().Count(), 1);
  EXPECT_EQ(HeaderFor(manager, "http://h.test/"), "a=1");
}

TEST(CookieManager, DestroyEventSeesTheStoreAfterTheLastPurge) {
  // Declared outside the block because the handler writes to it while the manager is being
  // destroyed.
  int remaining = -1;
  {
    TIdCookieManager manager;
    manager.OnDestroy = [&](TObject*, TIdCookies* ACookieCollection) { remaining = ACookieCollection->Count(); };
    manager.AddSetCookie("a=1", "h.test");
    manager.AddSetCookie(std::string("b=1; expires=") + kPast, "h.test");
  }
  // Two cookies were filed, but b had expired. A result of 2 would mean that the event came before
  // the purge.
  EXPECT_EQ(remaining, 1);
}

TEST(CookieManager, TextsThatWouldNotSurviveWritingBackAreRefused) {
  TIdCookieManager manager;
  // Line breaks also separate attributes, so a text that holds one could come back from its
  // written form as something else.
  manager.AddSetCookie("a=1\r\nX-Injected: 1; path=/", "h.test");
  manager.AddSetCookie("b=1; path=/\nx", "h.test");
  // The host becomes the domain and is written into the server form on every update.
  const std::string oddHost = "h.test; Port=\"x\"";
  // Written into the server form, this host would read back as a port list with the entry "x", and
  // such a list raises EConvertError. Refusing the host at the first call keeps the second one
  // from failing on the stored record.
  manager.AddSetCookie2("c=1", oddHost);
  EXPECT_NO_THROW(manager.AddSetCookie("c=2", oddHost));
  // A control byte in a name or value would go back to the server in the Cookie header.
  for (const std::string& value : {std::string("e=1\0x", 5), std::string("f\0=1", 5), std::string("g=\x01"),
                                   std::string("h\x7f=1"), std::string("i=a\tb"), std::string("j=1\rk=2; path=/")}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(manager.AddSetCookie(value, "h.test"));
  }
  // The explicit length is needed: built from a plain literal, the string would end at the zero
  // byte and look harmless.
  EXPECT_FALSE(manager.AddSetCookie(std::string("k=1; path=/a\0b", 15), "h.test"));
  EXPECT_TRUE(manager.AddSetCookie("d=1", "h.test"));
  // Only d is left, so none of the refused texts was stored, with the odd host or with h.test.
  EXPECT_EQ(manager.CookieStore().Count(), 1);
  EXPECT_EQ(HeaderFor(manager, "http://h.test/"), "d=1");
}

// Filing a cookie of a site that holds its share, or into a full store, evicts the least
// recently used (filed or sent) one.
TEST(CookieManager, StoreKeepsItsBoundsPerSiteAndInAll) {
  TIdCookieManager manager;
  auto name = [](const std::string& APrefix, int AIndex) { return APrefix + std::to_string(AIndex); };
  // Two domain keys of one site share its 180.
  for (int i = 0; i < 100; ++i) {
    // Every a cookie has a path of its own, so a request for /p0 sends a0 alone and refreshes no
    // other cookie's age.
    ASSERT_TRUE(manager.AddSetCookie(name("a", i) + "=1; path=/" + name("p", i), "a.example.com"));
  }
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(manager.AddSetCookie(name("b", i) + "=1", "b.example.com"));
  EXPECT_EQ(manager.CookieStore().Count(), 180);
  // Sending a0 makes it recent; a1 is now the oldest.
  EXPECT_EQ(HeaderFor(manager, "http://a.example.com/p0"), "a0=1");
  // The site is full at 180, so filing c evicts one cookie. The oldest is a1, because a0 was sent
  // just before; without that request a0 would have gone.
  ASSERT_TRUE(manager.AddSetCookie("c=1; domain=example.com", "b.example.com"));
  EXPECT_EQ(manager.CookieStore().Count(), 180);
  // Building a header is itself a use. This request and the next two refresh c, a0 and a2, and the
  // eviction further down depends on that.
  EXPECT_EQ(HeaderFor(manager, "http://a.example.com/p0"), "c=1; a0=1");
  EXPECT_EQ(HeaderFor(manager, "http://a.example.com/p1"), "c=1");
  EXPECT_EQ(HeaderFor(manager, "http://a.example.com/p2"), "c=1; a2=1");

  // Sixteen more sites fill the store past 3,000: the oldest cookies go, whichever site
  // they belong to.
  for (int site = 0; site < 16; ++site) {
    // Each of these sites stays exactly at its own share of 180, so from here on only the limit
    // for the whole store can evict.
    for (int i = 0; i < 180; ++i) manager.AddSetCookie(name("s", i) + "=1", name("site", site) + ".test");
  }
  // 180 + 16 * 180 is 60 too many: a3 to a62 were the oldest (a0 and a2 were sent later).
  EXPECT_EQ(manager.CookieStore().Count(), IdMaxCookiesTotal);
  EXPECT_EQ(HeaderFor(manager, "http://a.example.com/p3"), "c=1");
  EXPECT_EQ(HeaderFor(manager, "http://a.example.com/p62"), "c=1");
  // 60 evictions starting at a3 end with a62, which makes a63 the oldest a cookie still stored.
  EXPECT_EQ(HeaderFor(manager, "http://a.example.com/p63"), "c=1; a63=1");
  EXPECT_EQ(HeaderFor(manager, "http://a.example.com/p2"), "c=1; a2=1");
}

TEST(CookieManager, SharedBetweenThreads) {
  TIdCookieManager manager;
  // Filed before the threads start, so it stands first in the domain's list and every header must
  // begin with it.
  manager.AddSetCookie("keep=1", "h.test");
  auto client = [&manager](const std::string& AName) {
    for (int i = 0; i < 200; ++i) {
      // Expired as soon as it is filed, so it is replaced over and over but must never show up in
      // a header.
      manager.AddSetCookie(AName + "=" + std::to_string(i) + "; max-age=0", "h.test");
      manager.AddSetCookie(AName + "x=" + std::to_string(i), "h.test");
      const std::string header = HeaderFor(manager, "http://h.test/");
      // rfind with position 0 tests for a prefix without searching the rest of the string.
      EXPECT_EQ(header.rfind("keep=1", 0), 0u) << header;
    }
  };
  std::thread first(client, "a");
  std::thread second(client, "b");
  // Both threads must have ended before the final header is read; only then is 199, the last value
  // of each loop, certain.
  first.join();
  second.join();
  // Which thread filed its name first decides their order.
  const std::string header = HeaderFor(manager, "http://h.test/");
  EXPECT_TRUE(header == "keep=1; ax=199; bx=199" || header == "keep=1; bx=199; ax=199") << header;
}

// Whether a text is stored doesn't matter here. Each pairing of value and host just has to get
// through filing, updating, header building and purging without an exception.
TEST(CookieManager, HostileValuesAndHostsStayInBounds) {
  TIdCookieManager manager;
  std::string many;
  // One text with 2000 items: the first is the cookie, the others are attributes with unknown
  // names.
  for (int i = 0; i < 2000; ++i) many += "n" + std::to_string(i) + "=v; ";
  const std::string values[] = {"",
                                ";",
                                "=",
                                "a=1; domain=",
                                "a=1; domain=.",
                                "a=1; path=\"",
                                "a=1; max-age=999999999999999999999999999999",
                                "a=1; expires=Sun, 06 Nov 99999 08:49:37 GMT",
                                "a=1; expires=\xff\xfe",
                                many};
  const std::string hosts[] = {"", ".", "h;x", "a.b", "10.0.0.1", "::1", "h.test"};
  for (const auto& host : hosts) {
    for (const auto& value : values) {
      manager.AddSetCookie(value, host);
      manager.AddSetCookie(value, host);  // again, so the stored record is updated
    }
    EXPECT_NO_THROW(HeaderFor(manager, "http://" + host + "/"));
  }
  EXPECT_NO_THROW(manager.PurgeExpired());
}

}  // namespace
