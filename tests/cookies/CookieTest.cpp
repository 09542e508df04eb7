/*
 * Tests the cookie records themselves and the collection that holds them, without a manager. A
 * record is filled by parsing a header text or by setting its fields, and can then be written back
 * in server form, which is also the way one record is copied into another. The collection creates
 * records, files them under domain, name and path, and keeps an index by domain that has to follow
 * each filing and deletion. Several tests therefore compare the collection's count with what the
 * index lists.
 */
#include "cookies/IdCookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IdException.h"
#include "message/IdHttpDate.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"

using namespace brondle;

namespace {

constexpr const char* kFuture = "Wed, 01 Jan 2098 00:00:00 GMT";
constexpr const char* kPast = "Thu, 01 Jan 1970 00:00:00 GMT";

// Taking the UTC shift off the local time gives GMT, in the same text format that a parsed cookie
// holds in Expires, so the two can be compared as strings.
std::string NowAsGmtText() { return FormatHttpDate(Now() - CurrentUtcShift()); }

// A header text and the fields it must produce. An empty domain means that the record has none of
// its own; the parser doesn't fill one in.
struct ParseCase {
  const char* header;
  const char* name;
  const char* value;
  const char* path;
  const char* domain;
  bool secure;
};

// Blanks around an item are dropped, but those next to its "=" stay, which gives the name "a " and
// the value " 1". Only the first "=" splits, so "a=b=c" has the value "b=c". The first of two
// paths wins, a missing path becomes "/", and "secure" counts only as a bare word. An item without
// "=" leaves both name and value empty.
constexpr ParseCase kParse[] = {
    {"a=1; Path=\"/x\"; SECURE", "a", "1", "/x", "", true},
    {"a=1", "a", "1", "/", "", false},
    {"a=b=c; path=/", "a", "b=c", "/", "", false},
    {"a=1; path=/; path=/y", "a", "1", "/", "", false},
    {"a = 1 ;  Domain=.example.com ;secure", "a ", " 1", "/", ".example.com", true},
    {"a=1; secure=yes", "a", "1", "/", "", false},
    {"novalue; path=/p", "", "", "/p", "", false},
    {"a=1\r\nsecure\r\npath=/l", "a", "1", "/l", "", true},  // no ";": one item per line
    {"=v; domain=h", "", "v", "/", "h", false},
};

TEST(CookieParsing, SplitsNameValueAndAttributes) {
  for (const auto& c : kParse) {
    SCOPED_TRACE(c.header);
    TIdCookieRFC2109 cookie;
    cookie.ParseHeaderValue(c.header);
    EXPECT_EQ(cookie.Name, c.name);
    EXPECT_EQ(cookie.Value, c.value);
    EXPECT_EQ(cookie.Path, c.path);
    EXPECT_EQ(cookie.Domain, c.domain);
    EXPECT_EQ(cookie.Secure, c.secure);
    EXPECT_EQ(cookie.Expires, "");
    // The record keeps the header exactly as received, whatever the parser trimmed or ignored.
    EXPECT_EQ(cookie.HeaderText(), c.header);
  }
}

TEST(CookieParsing, SameHeaderTextTwiceIsParsedOnce) {
  TIdCookieRFC2109 cookie;
  cookie.ParseHeaderValue("a=1; path=/x");
  // A change behind the parser's back serves as a marker: it outlives a second parse of the same
  // text, which does nothing, and is overwritten once the text differs.
  cookie.Value = "changed";
  cookie.ParseHeaderValue("a=1; path=/x");
  EXPECT_EQ(cookie.Value, "changed");
  cookie.ParseHeaderValue("a=2; path=/x");
  EXPECT_EQ(cookie.Value, "2");
}

TEST(CookieParsing, ExpiresAndMaxAgeDecideLifetimeAndSyntax) {
  TIdCookieRFC2109 both;
  // With both attributes present each is kept as given, and their combination is what switches a
  // plain RFC 2109 record from Netscape syntax to its own.
  both.ParseHeaderValue(std::string("a=1; expires=") + kFuture + "; max-age=30");
  EXPECT_EQ(both.Expires, kFuture);
  EXPECT_EQ(both.MaxAge, 30);
  EXPECT_EQ(both.Syntax, synRFC2109);

  TIdCookieRFC2965 expiresOnly;
  expiresOnly.ParseHeaderValue(std::string("a=1; expires=") + kFuture);
  EXPECT_EQ(expiresOnly.Expires, kFuture);
  EXPECT_EQ(expiresOnly.MaxAge, -1);
  // An RFC 2965 record keeps its own syntax even when only a date is given.
  EXPECT_EQ(expiresOnly.Syntax, synRFC2965);

  TIdCookieRFC2109 maxAge;
  maxAge.ParseHeaderValue("a=1; max-age=3600");
  EXPECT_EQ(maxAge.Syntax, synNetscape);
  // The range leaves room for the clock moving on during the parse and for dates that hold whole
  // seconds only.
  EXPECT_GE(maxAge.MaxAge, 3598);
  EXPECT_LE(maxAge.MaxAge, 3600);
  // Max-Age alone also fills in Expires, as a GMT text, so it has to be turned into local time
  // before it is compared with Now().
  EXPECT_GT(HttpDateToLocal(maxAge.Expires), Now());

  // Max-Age is decimal digits: the hex forms some integer readers take are no number here.
  for (const char* header : {"a=1", "a=1; max-age=-5", "a=1; max-age=x1", "a=1; max-age=2147483648",
                             "a=1; max-age=123456789012345678901234567890", "a=1; max-age=0x10", "a=1; max-age=$10"}) {
    SCOPED_TRACE(header);
    // A Max-Age that can't be used counts as absent, so each of these ends up like plain "a=1".
    // The value 2147483648 is the first one too large for a signed 32-bit number.
    TIdCookieRFC2109 cookie;
    cookie.ParseHeaderValue(header);
    EXPECT_EQ(cookie.Expires, "");
    EXPECT_LT(cookie.MaxAge, 0);
    EXPECT_EQ(cookie.Syntax, synNetscape);
  }
}

TEST(CookieParsing, MaxAgeZeroExpiresNow) {
  TIdCookieRFC2109 cookie;
  // The clock is read on both sides of the parse, because the second may change in between; the
  // computed date must then match one of the two texts.
  const std::string before = NowAsGmtText();
  cookie.ParseHeaderValue("a=1; max-age=0");
  const std::string after = NowAsGmtText();
  EXPECT_TRUE(cookie.Expires == before || cookie.Expires == after) << cookie.Expires;
  EXPECT_EQ(cookie.Syntax, synNetscape);
  EXPECT_LE(cookie.MaxAge, 0);
}

TEST(CookieParsing, PastAndUnreadableDatesGiveNegativeLifetime) {
  for (const char* date : {kPast, "garbage", "Sun, 06 Nov 99999 08:49:37 GMT"}) {
    SCOPED_TRACE(date);
    TIdCookieRFC2109 cookie;
    cookie.ParseHeaderValue(std::string("a=1; expires=") + date);
    // The date is stored as received, even when it can't be read.
    EXPECT_EQ(cookie.Expires, date);
    EXPECT_EQ(cookie.MaxAge, -1);  // no max-age attribute
    // Parsing leaves the lifetime at -1 for want of a Max-Age. Setting the date directly computes
    // a lifetime from it, and an unreadable date must come out as already expired.
    cookie.SetExpiry(date);
    EXPECT_LT(cookie.MaxAge, 0);
  }
}

struct PortCase {
  const char* header;
  std::vector<int32_t> ports;
};

TEST(CookieParsing, PortListOfSetCookie2) {
  // A missing or empty quoted list means port 80, but a list without its quotes, or with only one
  // of them, gives no ports at all. Inside the quotes blanks, stray quotes and empty items are
  // skipped, so " 8080 , "81" ,, 82" yields three ports.
  const PortCase cases[] = {
      {"a=1; Port=\"80,81\"", {80, 81}},
      {"a=1", {80}},
      {"a=1; Port=81", {}},
      {"a=1; port=\" 8080 , \"81\" ,, 82\"", {8080, 81, 82}},
      {"a=1; Port=\"\"", {80}},
      {"a=1; Port=\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    TIdCookieRFC2965 cookie;
    cookie.ParseHeaderValue(c.header);
    EXPECT_EQ(cookie.Ports, c.ports);
  }
  // An entry that isn't a plain decimal number in range fails the whole header; it isn't skipped
  // like an empty one.
  for (const char* bad :
       {"a=1; Port=\"80,x\"", "a=1; Port=\"99999999999\"", "a=1; Port=\"8 0\"", "a=1; Port=\"0x50\""}) {
    SCOPED_TRACE(bad);
    TIdCookieRFC2965 cookie;
    EXPECT_THROW(cookie.ParseHeaderValue(bad), EConvertError);
  }
}

TEST(CookieParsing, OtherRFC2965Attributes) {
  TIdCookieRFC2965 cookie;
  // The attribute names are matched without regard to case, and Discard is a bare word like
  // Secure.
  cookie.ParseHeaderValue("a=1; CommentURL=http://x/; discard; Comment=hi; Version=1");
  EXPECT_EQ(cookie.CommentURL, "http://x/");
  EXPECT_TRUE(cookie.Discard);
  EXPECT_EQ(cookie.Comment, "hi");
  EXPECT_EQ(cookie.VersionText, "1");
}

TEST(CookiePorts, StorePortGrowsByOneAndRefusesOtherIndexes) {
  TIdCookieRFC2965 cookie;
  cookie.StorePort(0, 80);
  // An index equal to the current count appends, a lower one overwrites.
  cookie.StorePort(1, 81);
  cookie.StorePort(0, 8080);
  EXPECT_EQ(cookie.Ports, (std::vector<int32_t>{8080, 81}));
  // With two ports stored, 0 to 2 are the valid indexes. Index 3 would leave a gap, so it is
  // refused just as -1 is.
  for (int index : {-1, 3}) {
    try {
      cookie.StorePort(index, 1);
      ADD_FAILURE() << "no exception for index " << index;
    } catch (const EIdException& e) {
      EXPECT_STREQ(e.what(), "Index out of range.");
    }
  }
}

TEST(CookieRendering, ServerFormListsSetAttributesInOrder) {
  TIdNetscapeCookie netscape;
  netscape.Name = "a";
  netscape.Value = "1";
  netscape.Path = "/";
  netscape.Domain = ".example.com";
  netscape.Secure = true;
  // The order is fixed as path, expires, domain, secure, whatever order the fields were set in.
  EXPECT_EQ(netscape.ServerForm(), "a=1; path=/; domain=.example.com; secure");
  netscape.Expires = kFuture;
  netscape.Value = "";
  // An empty value still writes "a=", so the name isn't lost in a text that deletes the cookie.
  EXPECT_EQ(netscape.ServerForm(), std::string("a=; path=/; expires=") + kFuture + "; domain=.example.com; secure");
  EXPECT_EQ(netscape.RenderRequestPair(), "a=");

  TIdCookieRFC2109 rfc;
  rfc.Name = "b";
  rfc.Value = "2";
  rfc.MaxAge = 60;
  rfc.Comment = "c";
  rfc.VersionText = "1";
  // No path appears because none was set: the default "/" comes from parsing, not from creating
  // the record.
  EXPECT_EQ(rfc.ServerForm(), "b=2; max-age=60; comment=c; version=1");
  rfc.Expires = kFuture;  // RFC 2109 syntax: neither expires nor max-age once a date is known
  EXPECT_EQ(rfc.ServerForm(), "b=2; comment=c; version=1");
}

TEST(CookieCopy, TakesOverThroughServerFormAndKeepsExpiry) {
  TIdCookieRFC2965 source;
  source.ParseHeaderValue(std::string("a=9; path=/p; domain=h.example.com; secure; expires=") + kPast);
  TIdCookieRFC2109 target;
  target.ParseHeaderValue("a=1");
  target.CopyFrom(source);
  EXPECT_EQ(target.Value, "9");
  EXPECT_EQ(target.Path, "/p");
  EXPECT_EQ(target.Domain, "h.example.com");
  EXPECT_TRUE(target.Secure);
  // The target takes over the source's syntax too, although it is an RFC 2109 record itself.
  EXPECT_EQ(target.Syntax, synRFC2965);
  // Server form can leave out a known date, as the rendering test shows, so the expiry needs a
  // check apart from the other attributes.
  EXPECT_EQ(target.Expires, kPast);  // a deletion by past date survives the copy
  EXPECT_LT(target.MaxAge, 0);

  TIdNetscapeCookie plain;
  plain.Value = "ignored";
  // A source that is only a Netscape cookie changes nothing in the target.
  target.CopyFrom(plain);
  EXPECT_EQ(target.Value, "9");
}

struct HostCase {
  const char* host;
  const char* domain;
  bool accepted;
};

// The domain has to begin at a label of the host: "shop.example.com" ends in the text
// "xample.com", but that cuts a label in two. An address accepts only itself, since its leading
// parts aren't subdomains.
constexpr HostCase kHosts[] = {
    {"shop.example.com", ".example.com", true},
    {"shop.example.com", "example.com", true},
    {"shop.example.com", "shop.example.com", true},
    {"shop.example.com", ".com", false},
    {"shop.example.com", "xample.com", false},
    {"shop.example.com", ".other.com", false},
    {"10.0.0.1", "10.0.0.1", true},
    {"10.0.0.1", ".0.0.1", false},
    {"10.0.0.1", "10.0.0.2", false},
    // A single label names a whole top-level domain: refused unless it is the host itself.
    {"example.com", ".com", false},
    {"example.com", "com", false},
    {"shop.example.com", "com", false},
    {"localhost", "localhost", true},
    {"intranet", "intranet", true},
    {"intranet", ".intranet", false},
};

TEST(CookieHostAcceptance, DomainRule) {
  for (const auto& c : kHosts) {
    SCOPED_TRACE(std::string(c.host) + " sets " + c.domain);
    TIdCookieRFC2109 cookie;
    // The domain is set directly, without a header, so that only the acceptance rule is tested.
    cookie.Domain = c.domain;
    EXPECT_EQ(cookie.AcceptsHost(c.host), c.accepted);
  }
}

// No particular result is wanted from these texts. Parsing must return without an exception, even
// for a port list of nothing but separators, and the record must still be able to write itself
// out.
TEST(CookieParsing, HostileInputStaysInBounds) {
  std::string manySemicolons(20000, ';');
  std::string manyItems;
  for (int i = 0; i < 5000; ++i) manyItems += "x" + std::to_string(i) + "=" + std::to_string(i) + "; ";
  const std::string hostile[] = {"",
                                 ";",
                                 "=",
                                 "\"",
                                 "a=1; path=\"",
                                 "a=1; path=\"\"",
                                 "a=1; Port",
                                 "a=1; Port=\",\"",
                                 "a=1;;;; ;",
                                 std::string("a\0b=1; path=/\0", 14),
                                 "a=1; expires=Sun, 06 Nov 1994 99:99:99 GMT",
                                 "a=1; expires=;max-age=;domain=;path=",
                                 manySemicolons,
                                 manyItems};
  for (const auto& header : hostile) {
    TIdCookieRFC2965 cookie;
    cookie.ParseHeaderValue(header);
    EXPECT_FALSE(cookie.ServerForm().empty());
  }
}

// ---- the collection and its index --------------------------------------------------------

TIdNetscapeCookie* NewFiled(TIdCookies& AStore, const std::string& AHeader, const std::string& ADomain) {
  TIdCookieRFC2109* cookie = AStore.NewRFC2109Cookie();
  cookie->ParseHeaderValue(AHeader);
  // Set after parsing, so that it replaces whatever domain the header gave.
  cookie->Domain = ADomain;
  return AStore.FileCookie(cookie);
}

// Gives the name list of one domain, or nullptr if the index has no entry for it. The list still
// belongs to the store.
TIdCookieList* NamesOf(TIdCookies& AStore, const std::string& ADomain) {
  const int at = AStore.DomainIndex().IndexOf(ADomain);
  return at < 0 ? nullptr : static_cast<TIdCookieList*>(AStore.DomainIndex().Objects(at));
}

TEST(CookieStore, SameDomainKeyAndNameUpdatesTheStoredRecord) {
  TIdCookies store;
  TIdNetscapeCookie* first = NewFiled(store, "a=1", "Example.com");
  NewFiled(store, "b=1", "example.com");
  TIdNetscapeCookie* again = NewFiled(store, "A=2; secure", "EXAMPLE.COM");
  // Domain and name match without regard to case, so "A" at EXAMPLE.COM is the first cookie again,
  // and pointers to that record stay valid across the update.
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->Value, "2");
  EXPECT_TRUE(first->Secure);
  EXPECT_EQ(store.Count(), 2);
  EXPECT_EQ(store.DomainIndex().Count(), 1);
  ASSERT_NE(NamesOf(store, "example.com"), nullptr);
  EXPECT_EQ(NamesOf(store, "example.com")->Count(), 2);
  // The update also keeps the cookie's place in the list, ahead of b.
  EXPECT_EQ(NamesOf(store, "example.com")->Objects(0), first);
  // The path is part of a cookie's identity: the same name on another path is another cookie.
  TIdNetscapeCookie* other = NewFiled(store, "a=3; path=/x", "example.com");
  EXPECT_NE(other, first);
  EXPECT_EQ(first->Value, "2");
  EXPECT_EQ(store.Count(), 3);
}

TEST(CookieStore, DestroyedRecordLeavesTheIndexButTheDomainEntryStays) {
  TIdCookies store;
  TIdNetscapeCookie* a = NewFiled(store, "a=1", "h");
  NewFiled(store, "b=1", "h");
  // This pointer is used until the end of the test, which relies on the domain entry outliving its
  // last cookie.
  TIdCookieList* names = NamesOf(store, "h");

  // The purge destroys records while it holds the write lock; the records take it again.
  store.LockDomainIndex(WriteAccess);
  store.Delete(a->Index());
  store.UnlockDomainIndex(WriteAccess);

  ASSERT_EQ(names->Count(), 1);
  EXPECT_EQ(names->Strings(0), "b");
  store.Clear();
  EXPECT_EQ(names->Count(), 0);
  EXPECT_EQ(store.DomainIndex().Count(), 1);
}

TEST(CookieStore, DiscardedRecordDoesNotTouchTheStoredOne) {
  TIdCookies store;
  TIdNetscapeCookie* stored = NewFiled(store, "a=1", "h");
  TIdCookieRFC2965* unfiled = store.NewRFC2965Cookie();
  unfiled->ParseHeaderValue("a=2");
  // Name, domain and path now equal those of the stored record. Discarding must go by the record
  // itself, since going by its key would take the stored one out of the index.
  unfiled->Domain = "h";
  store.DiscardCookie(unfiled);
  EXPECT_EQ(store.Count(), 1);
  EXPECT_EQ(NamesOf(store, "h")->Objects(0), stored);
  EXPECT_EQ(stored->Value, "1");
}

}  // namespace
