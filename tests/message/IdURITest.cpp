#include "message/IdURI.h"

#include <gtest/gtest.h>

#include <string>

#include "core/IdException.h"

using namespace brondle;

namespace {

// A row names the parts that are not empty.
struct UriCase {
  const char* Input;
  const char* Protocol = "";
  const char* Username = "";
  const char* Password = "";
  const char* Host = "";
  const char* Port = "";
  const char* Path = "";
  const char* ResourceName = "";
  const char* Query = "";
  const char* Fragment = "";
  TIdIPVersion IPVersion = Id_IPv4;
  const char* UriText = nullptr;  // nullptr: reading it raises
  const char* Raises = nullptr;   // the message when it does
};

std::string ComposeError(const TIdURI& AUri, TIdUriComposeOptions AOptions = 0) {
  try {
    AUri.ComposeUri(AOptions);
  } catch (const EIdURIException& E) {
    return E.Message();
  }
  return "<nothing raised>";
}

}  // namespace

TEST(TIdURI, SplitsAndRebuildsUrls) {
  const UriCase cases[] = {
      {.Input = "http://host/dir/sub/file.html?a=1&b=2#top",
       .Protocol = "http",
       .Host = "host",
       .Path = "/dir/sub/",
       .ResourceName = "file.html",
       .Query = "?a=1&b=2",
       .Fragment = "top",
       .UriText = "http://host/dir/sub/file.html?a=1&b=2"},
      {.Input = "http://host", .Protocol = "http", .Host = "host", .Path = "/", .UriText = "http://host/"},
      {.Input = "http://host:81/x",
       .Protocol = "http",
       .Host = "host",
       .Port = "81",
       .Path = "/",
       .ResourceName = "x",
       .UriText = "http://host:81/x"},
      {.Input = "http://host:80/x",
       .Protocol = "http",
       .Host = "host",
       .Port = "80",
       .Path = "/",
       .ResourceName = "x",
       .UriText = "http://host/x"},
      {.Input = "http://user:secret@host/a/b",
       .Protocol = "http",
       .Username = "user",
       .Password = "secret",
       .Host = "host",
       .Path = "/a/",
       .ResourceName = "b",
       .UriText = "http://host/a/b"},
      {.Input = "http://:secret@host/a/b",
       .Protocol = "http",
       .Host = "host",
       .Path = "/a/",
       .ResourceName = "b",
       .UriText = "http://host/a/b"},
      {.Input = "http://user:pa:ss@host/",
       .Protocol = "http",
       .Username = "user",
       .Password = "pa:ss",
       .Host = "host",
       .Path = "/",
       .UriText = "http://host/"},
      // The user information ends at the last "@" of the authority; escapes stay as written.
      {.Input = "http://user:pa@ss@host/",
       .Protocol = "http",
       .Username = "user",
       .Password = "pa@ss",
       .Host = "host",
       .Path = "/",
       .UriText = "http://host/"},
      {.Input = "http://a@b:c%40d@host:81/x@y",
       .Protocol = "http",
       .Username = "a@b",
       .Password = "c%40d",
       .Host = "host",
       .Port = "81",
       .Path = "/",
       .ResourceName = "x@y",
       .UriText = "http://host:81/x@y"},
      {.Input = "http://https://host/x",
       .Protocol = "http",
       .Host = "https",
       .Path = "//host/",
       .ResourceName = "x",
       .UriText = "http://https//host/x"},
      // The authority ends at "?" or "#" as well as at "/".
      {.Input = "http://host?x=1",
       .Protocol = "http",
       .Host = "host",
       .Path = "/",
       .Query = "?x=1",
       .UriText = "http://host/?x=1"},
      {.Input = "http://host#top",
       .Protocol = "http",
       .Host = "host",
       .Path = "/",
       .Fragment = "top",
       .UriText = "http://host/"},
      {.Input = "http://host:81?x=1#f",
       .Protocol = "http",
       .Host = "host",
       .Port = "81",
       .Path = "/",
       .Query = "?x=1",
       .Fragment = "f",
       .UriText = "http://host:81/?x=1"},
      {.Input = "http://host/dir/doc=value",
       .Protocol = "http",
       .Host = "host",
       .Path = "/dir/",
       .ResourceName = "doc",
       .Query = "=value",
       .UriText = "http://host/dir/doc=value"},
      {.Input = "http://host/a/b?x=1/2",
       .Protocol = "http",
       .Host = "host",
       .Path = "/a/",
       .ResourceName = "b",
       .Query = "?x=1/2",
       .UriText = "http://host/a/b?x=1/2"},
      // An IPv6 host is kept without brackets but written back with them.
      {.Input = "http://[::1]:81/x",
       .Protocol = "http",
       .Host = "::1",
       .Port = "81",
       .Path = "/",
       .ResourceName = "x",
       .IPVersion = Id_IPv6,
       .UriText = "http://[::1]:81/x"},
      {.Input = "http://[fe80::1]/",
       .Protocol = "http",
       .Host = "fe80::1",
       .Path = "/",
       .IPVersion = Id_IPv6,
       .UriText = "http://[fe80::1]/"},
      {.Input = "HTTP://Host\\dir\\f.txt",
       .Protocol = "HTTP",
       .Host = "Host",
       .Path = "/dir/",
       .ResourceName = "f.txt",
       .UriText = "HTTP://Host/dir/f.txt"},
      {.Input = "http://host/d#x?y#z",
       .Protocol = "http",
       .Host = "host",
       .Path = "/",
       .ResourceName = "d",
       .Query = "?y#z",
       .Fragment = "x",
       .UriText = "http://host/d?y#z"},
      {.Input = "http://host/a?b#c#d",
       .Protocol = "http",
       .Host = "host",
       .Path = "/",
       .ResourceName = "a",
       .Query = "?b",
       .Fragment = "c#d",
       .UriText = "http://host/a?b"},
      {.Input = "dir/sub/file.html",
       .Path = "dir/sub/",
       .ResourceName = "file.html",
       .Raises = "Protocol field is empty"},
      {.Input = "doc#frag", .ResourceName = "doc#frag", .Raises = "Protocol field is empty"},
      {.Input = "/x/y?z=1", .Path = "/x/", .ResourceName = "y", .Query = "?z=1", .Raises = "Protocol field is empty"},
      // A "://" that follows no scheme name is part of a relative reference.
      {.Input = "/go?to=http://x/y",
       .Path = "/",
       .ResourceName = "go",
       .Query = "?to=http://x/y",
       .Raises = "Protocol field is empty"},
      {.Input = "file:///c/x", .Protocol = "file", .Path = "/c/", .ResourceName = "x", .Raises = "Host field is empty"},
      {.Input = "", .Raises = "Protocol field is empty"},
  };
  for (const UriCase& c : cases) {
    SCOPED_TRACE(c.Input);
    const TIdURI uri(c.Input);
    EXPECT_EQ(uri.Protocol, c.Protocol);
    EXPECT_EQ(uri.Username, c.Username);
    EXPECT_EQ(uri.Password, c.Password);
    EXPECT_EQ(uri.Host, c.Host);
    EXPECT_EQ(uri.Port, c.Port);
    EXPECT_EQ(uri.Path, c.Path);
    EXPECT_EQ(uri.ResourceName, c.ResourceName);
    EXPECT_EQ(uri.Query, c.Query);
    EXPECT_EQ(uri.Fragment, c.Fragment);
    EXPECT_EQ(uri.IPVersion, c.IPVersion);
    if (c.UriText != nullptr) {
      EXPECT_EQ(uri.UriText(), c.UriText);
    } else {
      EXPECT_EQ(ComposeError(uri), c.Raises);
    }
  }
}

TEST(TIdURI, WritesUserInfoAndFragmentOnlyWhenAsked) {
  const TIdURI uri("http://user:secret@host:8080/a/b?q=1#frag");
  EXPECT_EQ(uri.ComposeUri(), "http://host:8080/a/b?q=1");
  EXPECT_EQ(uri.ComposeUri(IncludeUserInfo), "http://user:secret@host:8080/a/b?q=1");
  EXPECT_EQ(uri.ComposeUri(IncludeUserInfo | IncludeFragment), "http://user:secret@host:8080/a/b?q=1#frag");

  TIdURI noPassword("http://user@host/");
  EXPECT_EQ(noPassword.ComposeUri(IncludeUserInfo), "http://user@host/");
}

TEST(TIdURI, ReparsingClearsEveryPart) {
  TIdURI uri("http://user:pw@[::1]:81/a/b?q#f");
  uri.SetUriText("x");
  EXPECT_EQ(uri.ResourceName, "x");
  for (const std::string* part :
       {&uri.Protocol, &uri.Username, &uri.Password, &uri.Host, &uri.Port, &uri.Path, &uri.Query, &uri.Fragment}) {
    EXPECT_EQ(*part, "");
  }
  EXPECT_EQ(uri.IPVersion, Id_IPv4);
}

TEST(TIdURI, ProtocolIsCheckedBeforeHost) {
  TIdURI uri;
  EXPECT_EQ(ComposeError(uri), "Protocol field is empty");
  uri.Protocol = "http";
  EXPECT_EQ(ComposeError(uri), "Host field is empty");
  uri.Host = "h";
  EXPECT_EQ(uri.UriText(), "http://h");
}

TEST(UrlWithoutPassword, LeavesOutThePasswordAndNothingElse) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"http://user:secret@host/file", "http://user@host/file"},
      {"http://user:secret@host:8080/a?b=c:d@e#f", "http://user@host:8080/a?b=c:d@e#f"},
      {"http://user:pa@ss@host/", "http://user@host/"},
      {"http://user:pa:ss@[::1]:81/x", "http://user@[::1]:81/x"},
      {"HTTPS://user:secret@host", "HTTPS://user@host"},
      {"http://:secret@host/", "http://@host/"},
      {"http://user:@host/", "http://user@host/"},
      {"http://user:secret@host\\dir\\f", "http://user@host\\dir\\f"},
      {"://user:secret@host/", "://user@host/"},
      // Nothing to leave out: the text comes back as it went in.
      {"http://user@host/file", "http://user@host/file"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host?x=u:p@h", "http://host?x=u:p@h"},
      {"http://host#u:p@h", "http://host#u:p@h"},
      // A backslash ends the authority, as the parser reads it: the "@" after it is no end
      // of user information, and no host but "host" is shown.
      {"http://host\\dir\\a:b@c", "http://host\\dir\\a:b@c"},
      {"/go?to=http://u:p@h/", "/go?to=http://u:p@h/"},
      {"host:80/x", "host:80/x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlWithoutPassword(c.url), c.shown);
    // What is shown names the host and user the parser finds in the URL itself.
    const TIdURI meant(c.url);
    const TIdURI shown(UrlWithoutPassword(c.url));
    EXPECT_EQ(shown.Host, meant.Host);
    EXPECT_EQ(shown.Username, meant.Username);
    EXPECT_EQ(shown.Password, "");
  }
}

TEST(PercentDecoded, DecodesWholeEscapesOnly) {
  EXPECT_EQ(PercentDecoded("a%20b%2fc"), "a b/c");
  EXPECT_EQ(PercentDecoded("%"), "%");
  EXPECT_EQ(PercentDecoded("%4"), "%4");
  EXPECT_EQ(PercentDecoded("%zz%41"), "%zzA");
  EXPECT_EQ(PercentDecoded("100%"), "100%");
}

// User information is read as RFC 3986 writes it: escapes are decoded, a "%" that escapes
// nothing stays, and what cannot be a credential as meant is refused without showing it.
TEST(DecodedUserInfo, DecodesEscapesAndRefusesWhatCannotBeSent) {
  const struct {
    const char* url;
    const char* username;  // nullptr: refused with the message in password
    const char* password;
  } cases[] = {
      {"http://rwuser:rw%20pass%3A1@h/", "rwuser", "rw pass:1"},
      {"http://a%40b:c%2Fd%23e%3F@h/", "a@b", "c/d#e?"},
      {"http://u:p%c3%A4@h/", "u", "p\xC3\xA4"},
      {"http://u:%zz%4%@h/", "u", "%zz%4%"},
      {"http://u%2541:@h/", "u%41", ""},  // decoded once, not twice
      {"http://u@h/", "u", ""},
      {"http://u%3A:p@h/", nullptr, "The user name in the URL holds a \":\"."},
      {"http://u\t:p@h/", nullptr, "The user name in the URL holds a control byte."},
      {"http://u%1F:p@h/", nullptr, "The user name in the URL holds a control byte."},
      {"http://u:p%0D%0AX:%20y@h/", nullptr, "The password in the URL holds a control byte."},
      {"http://u:p%7F@h/", nullptr, "The password in the URL holds a control byte."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const TIdURI uri(c.url);
    if (!c.username) {
      try {
        DecodedUserInfo(uri);
        ADD_FAILURE() << "taken";
      } catch (const EIdURIException& e) {
        EXPECT_EQ(e.Message(), c.password);
      }
      continue;
    }
    const TIdUserInfo info = DecodedUserInfo(uri);
    EXPECT_EQ(info.Username, c.username);
    EXPECT_EQ(info.Password, c.password);
    // Written back into a URL, they read as the same credentials and end the authority
    // nowhere early.
    TIdURI rebuilt(uri);
    rebuilt.Username = PercentEncodeUserInfo(info.Username, TIdUserInfoPart::Username);
    rebuilt.Password = PercentEncodeUserInfo(info.Password, TIdUserInfoPart::Password);
    const TIdURI reread(rebuilt.ComposeUri(IncludeUserInfo));
    EXPECT_EQ(reread.Host, "h");
    const TIdUserInfo again = DecodedUserInfo(reread);
    EXPECT_EQ(again.Username, info.Username);
    EXPECT_EQ(again.Password, info.Password);
  }
}

// What cannot stand in a request target is escaped; the part a text belongs to decides only
// the backslash, which a query may carry as it is.
TEST(PercentEncodeTargetPart, EscapesWhatCannotStandInATarget) {
  struct Case {
    const char* text;
    TIdTargetPart part;
    const char* want;
  };
  const Case cases[] = {
      {"/a b\\c", TIdTargetPart::Path, "/a%20b%5Cc"},
      {"?q=a b\\c", TIdTargetPart::Query, "?q=a%20b\\c"},
      {"\"<\x01\x7F\xC3>%41", TIdTargetPart::Path, "%22%3C%01%7F%C3%3E%41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PercentEncodeTargetPart(c.text, c.part), c.want);
  }
}
