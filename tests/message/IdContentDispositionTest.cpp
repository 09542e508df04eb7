/*
 * Checks the way from a server's Content-Disposition value and URL path to a file name fit for the
 * disk. Parsing comes first and hands the name on as sent, even "../x"; the later step falls back
 * from the proposal to the path and then to index.html, and cleans the name it takes. Separate
 * tests cover truncated values, the length bound and the UTF-8 check that other tests here rely
 * on.
 */
#include "message/IdContentDisposition.h"

#include <gtest/gtest.h>

#include <string>

#include "message/IdSafeFileName.h"

using namespace brondle;

namespace {

struct DispositionCase {
  const char* value;
  const char* name;  // "-" for none
};

// A fault in the parameter syntax, such as the bare blank in UTF-8'd e'x, discards the whole
// value, so even the plain alt.txt is lost. A well-formed parameter whose charset or escapes
// cannot be decoded costs only the extended name. The byte 0x9F is written as octal \237 before an
// e, because a hex escape would swallow that letter as another digit.
const DispositionCase kDispositions[] = {
    {"attachment; filename=report.pdf", "report.pdf"},
    {"attachment;filename=report.pdf", "report.pdf"},
    {"ATTACHMENT; FileName = \"two words.txt\" ", "two words.txt"},
    {"inline; filename=\"a\\\"b\\\\c.txt\"", "a\"b\\c.txt"},
    {"attachment; filename*=UTF-8''%C3%A4rger.txt", "\xC3\xA4rger.txt"},
    {"attachment; filename*=utf-8'de-CH'Gr%C3%BC%C3%9Fe.txt", "Gr\xC3\xBC\xC3\237e.txt"},
    // the extended name first, wherever it stands
    {"attachment; filename*=UTF-8''neu.txt; filename=\"alt.txt\"", "neu.txt"},
    {"attachment; filename=\"alt.txt\"; filename*=UTF-8''neu.txt", "neu.txt"},
    // an extended name that cannot be read leaves the plain one
    {"attachment; filename=\"alt.txt\"; filename*=ISO-8859-1''%E4rger.txt", "alt.txt"},
    {"attachment; filename=\"alt.txt\"; filename*=UTF-8''%FF.txt", "alt.txt"},
    {"attachment; filename=\"alt.txt\"; filename*=UTF-8''%C3.txt", "alt.txt"},
    {"attachment; filename=\"alt.txt\"; filename*=UTF-8''%4", "alt.txt"},
    {"attachment; filename=\"alt.txt\"; filename*=UTF-8'd e'x", "-"},
    {"attachment; filename=\"alt.txt\"; filename*=UTF-8'de'a*b", "alt.txt"},
    {"attachment; filename=\"alt.txt\"; filename*=\"UTF-8''x\"", "-"},  // never quoted
    {"attachment; filename*=UTF-8''%2E%2E%2Fx", "../x"},                // as sent: SafeFileName judges it
    {"attachment", "-"},
    {"attachment; size=12", "-"},
    {"attachment; filename=", "-"},
    {"attachment; filename", "-"},
    {"attachment; filename=\"open", "-"},
    {"attachment; filename=a; filename=b", "-"},
    {"attachment; filename=a b", "-"},
    {"; filename=a", "-"},
    {"", "-"},
    {"attachment; filename=\"tab\x01.txt\"", "-"},
};

TEST(ContentDisposition, ProposesTheExtendedNameBeforeThePlainOne) {
  for (const auto& c : kDispositions) {
    SCOPED_TRACE(c.value);
    const auto name = ContentDispositionFileName(c.value);
    EXPECT_EQ(name.value_or("-"), c.name);
  }
}

TEST(ContentDisposition, EveryCutOfAValueIsReadWithoutFault) {
  // Truncated values must fail cleanly or give a name made of the bytes they hold.
  const std::string value = "attachment; filename=\"alt \\\"x\\\".txt\"; filename*=UTF-8'en'%C3%A4%C3%B6.txt";
  ASSERT_EQ(ContentDispositionFileName(value).value_or("-"), "\xC3\xA4\xC3\xB6.txt");
  for (size_t cut = 0; cut < value.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const auto name = ContentDispositionFileName(value.substr(0, cut));
    // A missing name is a valid outcome for a cut. Half of %C3%A4 would decode to a lone lead
    // byte, which must not come out as a name.
    if (name) {
      EXPECT_TRUE(IsUtf8Text(*name));
    }
  }
}

struct NameCase {
  const char* disposition;
  const char* path;
  const char* name;
};

// The value "../../x" loses its leading dots and has each slash turned into an underscore, which
// gives "_.._x". A proposal that comes down to nothing, such as "..", passes the choice on to the
// path, and from there to index.html. Windows device names get an underscore in front whatever
// their case or extension, but COM10 and CONSOLE are no device names and stay.
const NameCase kNames[] = {
    {"", "/dl/file.tar.gz", "file.tar.gz"},
    {"", "/dl/file%20name%2Btwo.txt", "file name+two.txt"},
    {"", "/dl/", "index.html"},
    {"", "", "index.html"},
    {"", "/", "index.html"},
    {"", "/dl/%2E%2E", "index.html"},
    {"", "/dl/a%2Fb", "a_b"},
    {"", "/dl/a%5Cb", "a_b"},
    {"", "/dl/%00x%0A", "_x_"},
    {"", "/dl/%FFx", "_x"},  // a byte that is no UTF-8
    {"attachment; filename=\"../../x\"", "/dl/file", "_.._x"},
    {"attachment; filename=\"..\"", "/dl/file", "file"},
    {"attachment; filename=\".\"", "/dl/", "index.html"},
    {"attachment; filename=.bashrc", "/dl/file", "bashrc"},
    {"attachment; filename=\"...  .profile\"", "/dl/file", "profile"},
    {"attachment; filename=\"a/b\"", "/dl/file", "a_b"},
    {"attachment; filename=\"a\\\\b\"", "/dl/file", "a_b"},
    {"attachment; filename=\"/etc/passwd\"", "/dl/file", "_etc_passwd"},
    {"attachment; filename=CON", "/dl/file", "_CON"},
    {"attachment; filename=con.txt", "/dl/file", "_con.txt"},
    {"attachment; filename=LPT9", "/dl/file", "_LPT9"},
    {"attachment; filename=COM1.tar.gz", "/dl/file", "_COM1.tar.gz"},
    {"attachment; filename=CONSOLE", "/dl/file", "CONSOLE"},
    {"attachment; filename=COM10", "/dl/file", "COM10"},
    {"attachment; filename=x.", "/dl/file", "x"},
    {"attachment; filename=\"x . \"", "/dl/file", "x"},
    {"attachment; filename=\"NUL .\"", "/dl/file", "_NUL"},
    {"attachment; filename=\"a:b?c*d|e<f>g\\\"h\"", "/dl/file", "a_b_c_d_e_f_g_h"},
    {"attachment; filename=\"\"", "/dl/file", "file"},
    {"attachment; filename=\"\"", "", "index.html"},
    {"attachment; filename*=UTF-8'de'Gr%C3%BC%C3%9Fe%20%28neu%29.txt", "/dl/file", "Gr\xC3\xBC\xC3\237e (neu).txt"},
    {"attachment; filename*=UTF-8''%2E%2E%2F%2E%2E%2Fx", "/dl/file", "_.._x"},
    {"broken; filename=", "/dl/file", "file"},
};

TEST(FileNameFromAnswer, TakesTheProposalThenThePathThenIndexAndMakesEachSafe) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(std::string(c.disposition) + " | " + c.path);
    EXPECT_EQ(FileNameFromAnswer(c.disposition, c.path), c.name);
  }
}

TEST(SafeFileName, CutsALongNameBeforeItsExtensionAndNeverInsideACharacter) {
  const std::string longName = std::string(300, 'n') + ".tar.gz";
  const std::string cut = SafeFileName(longName);
  EXPECT_EQ(cut.size(), IdMaxSafeFileNameBytes);
  // Only the last extension survives: three bytes go to .gz and the rest to n, so .tar is cut away
  // with the tail of the long name.
  EXPECT_EQ(cut, std::string(IdMaxSafeFileNameBytes - 3, 'n') + ".gz");
  EXPECT_EQ(SafeFileName(std::string(IdMaxSafeFileNameBytes, 'n')), std::string(IdMaxSafeFileNameBytes, 'n'));

  // 150 two-byte characters: the bound falls in the middle of one.
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "\xC3\xA4";
  const std::string cutUmlauts = SafeFileName(umlauts);
  EXPECT_EQ(cutUmlauts.size(), IdMaxSafeFileNameBytes);
  EXPECT_TRUE(IsUtf8Text(cutUmlauts));
  std::string odd = "x" + umlauts;  // the bound now falls on a second byte
  const std::string cutOdd = SafeFileName(odd);
  // The bound is even, so whole two-byte characters filled it exactly above. With one byte for x
  // the sum is odd, and the last byte stays free.
  EXPECT_EQ(cutOdd.size(), IdMaxSafeFileNameBytes - 1);
  EXPECT_TRUE(IsUtf8Text(cutOdd));
  // A cut that ends on a dot loses it (an extension this long is not kept).
  EXPECT_EQ(SafeFileName(std::string(IdMaxSafeFileNameBytes - 1, 'n') + "." + std::string(20, 'y')),
            std::string(IdMaxSafeFileNameBytes - 1, 'n'));
}

TEST(Utf8Text, RefusesBrokenAndOverlongForms) {
  for (const char* good : {"", "abc", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
    EXPECT_TRUE(IsUtf8Text(good)) << good;
  // In order: a lead byte without its follower, a slash overlong in two and in three bytes, the
  // surrogate U+D800, a code point past U+10FFFF, a byte UTF-8 never uses, and a continuation byte
  // on its own.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80"}) {
    EXPECT_FALSE(IsUtf8Text(bad));
  }
}

}  // namespace
