#include "message/IdHostName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/ChildProcess.h"

using namespace brondle;

namespace {

// "ü" and labels of "a" after it, ALength bytes long in ASCII form ("xn--tda.aaa...").
std::string NameOfLength(size_t ALength) {
  std::string name = "\xC3\xBC";
  for (size_t ascii = 7; ascii < ALength;) {
    const size_t label = std::min<size_t>(IdMaxDnsLabelLength, ALength - ascii - 1);
    name += "." + std::string(label, 'a');
    ascii += 1 + label;
  }
  return name;
}

// The reason a row expects in libidn2's words; other converters say it in their own.
#ifdef _WIN32
#define CONVERTER_SAYS(AText) ""
#else
#define CONVERTER_SAYS(AText) AText
#endif

// What a row gives where the system's converter follows IDNA2003 (wine's IdnToAscii): the
// same; refused, because ß, ς and the joiners would become another name there; or
// something that is not checked, because IDNA2003 allowed it (symbols, A-labels taken
// unchecked).
enum class Idna2003 { Same, Refused, Unchecked };

struct HostCase {
  const char* name;
  std::string typed;
  std::string ascii;     // "" when the name is refused
  const char* why = "";  // a part of the reason for a refused name
  Idna2003 underWine = Idna2003::Same;
};

}  // namespace

TEST(AsciiHostName, InternationalNamesBecomeALabelsAndOthersStayAsTyped) {
  const HostCase cases[] = {
      // Non-transitional: ß and ς are letters of their own, not "ss" and "σ".
      {"sharp s", "fa\xC3\x9F.de", "xn--fa-hia.de", "", Idna2003::Refused},
      {"final sigma", "\xCE\xB2\xCF\x8C\xCE\xBB\xCE\xBF\xCF\x82.gr", "xn--nxasmm1c.gr", "", Idna2003::Refused},
      {"capital sigma folds to the medial form", "\xCE\x92\xCE\x8C\xCE\x9B\xCE\x9F\xCE\xA3.gr", "xn--nxasmq6b.gr"},
      {"upper case", "B\xC3\234CHER.EXAMPLE", "xn--bcher-kva.example"},
      {"mixed case", "B\xC3\274cher.example", "xn--bcher-kva.example"},
      // ZWJ is kept where a script needs it (after a virama) and refused elsewhere.
      {"ZWJ after a virama", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7.example", "xn--11b2ezcw70k.example", "",
       Idna2003::Refused},
      {"ZWJ between letters", "a\xE2\x80\215b.example", "", CONVERTER_SAYS("context-j")},
      {"percent-encoded UTF-8", "b%C3%BCcher.example", "xn--bcher-kva.example"},
      {"percent-encoded ASCII", "ex%61mple.org", "example.org"},
      {"trailing dot", "b\xC3\274cher.example.", "xn--bcher-kva.example."},
      {"A-label beside a U-label", "b\xC3\274cher.XN--FA-HIA.de", "xn--bcher-kva.xn--fa-hia.de"},
      // What is ASCII already is the caller's own spelling, letter case and all.
      {"A-label as such", "XN--FA-HIA.DE", "XN--FA-HIA.DE"},
      {"ASCII name", "Example.ORG", "Example.ORG"},
      {"IPv4 address", "127.0.0.1", "127.0.0.1"},
      {"IPv6 literal", "fe80::1%25eth0", "fe80::1%25eth0"},
      {"longest name", NameOfLength(IdMaxDnsNameLength), "xn--tda" + NameOfLength(IdMaxDnsNameLength).substr(2)},
      {"name too long", NameOfLength(IdMaxDnsNameLength + 1), "", CONVERTER_SAYS("longer than")},
      {"longest label", "\xC3\xBC" + std::string(55, 'a') + ".de", "xn--" + std::string(55, 'a') + "-oxf.de"},
      {"label too long", "\xC3\xBC" + std::string(56, 'a') + ".de", ""},
      {"symbol not allowed", "\xE2\x98\x83.example", "", CONVERTER_SAYS("disallowed"), Idna2003::Unchecked},
      {"leading hyphen", "-b\xC3\274cher.de", "", CONVERTER_SAYS("hyphen")},
      {"trailing hyphen beside a U-label", "a-.b\xC3\274cher.de", "", CONVERTER_SAYS("hyphen")},
      {"broken A-label", "\xC3\xBC.xn--zz.de", "", CONVERTER_SAYS("punycode"), Idna2003::Unchecked},
      {"empty label", "a..\xC3\xBC.de", "", CONVERTER_SAYS("empty label")},
      {"mapped to a slash", "\xE2\x84\x80.de", "", "no place in a host name"},
      {"not UTF-8", "b\374cher.de", "", "not UTF-8"},
      {"escape not UTF-8", "b%FCcher.de", "", "not UTF-8"},
      {"incomplete escape", "b%C3%B.de", "", "not complete"},
      {"escaped slash", "a%2Fb.de", "", "no place in a host name"},
      {"escaped NUL", "a%00b.de", "", "no place in a host name"},
  };
  const bool wine = brondle::test::UnderWine();
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (wine && c.underWine == Idna2003::Unchecked) continue;
    std::string ascii;
    std::string why;
    const bool ok = TryAsciiHostName(c.typed, ascii, why);
    if (wine && c.underWine == Idna2003::Refused) {
      EXPECT_FALSE(ok) << ascii;
      EXPECT_NE(why.find("IDNA2003"), std::string::npos) << why;
    } else if (c.ascii.empty()) {
      EXPECT_FALSE(ok) << ascii;
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_THROW(AsciiHostName(c.typed), EIdInvalidHostName);
    } else {
      EXPECT_TRUE(ok) << why;
      EXPECT_EQ(ascii, c.ascii);
      EXPECT_EQ(AsciiHostName(c.typed), c.ascii);
    }
  }
}

TEST(AsciiHostName, TheLengthRowsAreAsLongAsTheyClaim) {
  EXPECT_EQ(AsciiHostName(NameOfLength(IdMaxDnsNameLength)).size(), IdMaxDnsNameLength);
  // "ü" is 2 bytes typed and 7 ("xn--tda") in ASCII form.
  EXPECT_EQ(NameOfLength(IdMaxDnsNameLength + 1).size(), IdMaxDnsNameLength + 1 - 5);
}

TEST(AsciiHostName, TheMessageNamesTheHostWithoutRawBytes) {
  try {
    AsciiHostName("-b\xC3\274cher.de");
    FAIL() << "no failure";
  } catch (const EIdInvalidHostName& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The host name \"-b%C3%BCcher.de\" is not valid: ", 0), 0u) << e.what();
  }
}

TEST(UrlWithAsciiHost, ReplacesTheHostAndNothingElse) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"http://b\xC3\274cher.example/x", "http://xn--bcher-kva.example/x"},
      {"https://u:p@m\xC3\xBCller.example:8443/\xC3\xBC?q=\xC3\x9F#f",
       "https://u:p@xn--mller-kva.example:8443/\xC3\xBC?q=\xC3\x9F#f"},
      {"http://m%C3%BCller.example\\dir\\f", "http://xn--mller-kva.example\\dir\\f"},
      {"http://example.org/\xC3\xBC", "http://example.org/\xC3\xBC"},
      {"http://[::1]:81/", "http://[::1]:81/"},
      {"http://ex%61mple.org/", "http://example.org/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlWithAsciiHost(c.url), c.want);
  }
  EXPECT_THROW(UrlWithAsciiHost("http://-b\xC3\274cher.de/"), EIdInvalidHostName);
}
