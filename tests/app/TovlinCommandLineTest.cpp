// The built tovlin program as a child process against the scripted loopback server: standard
// output byte for byte, the exit code, the target file and the request on the wire.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "app/TargetFile.h"
#include "app/TovlinCommandLine.h"
#include "core/IdGlobal.h"
#include "net/IdIOHandlerStack.h"
#include "support/ChunkedBody.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

#ifdef TOVLIN_EXE

namespace fs = std::filesystem;
using namespace brondle::test;

namespace {

// The umlaut byte 0x81 is written in two ways on purpose. A hex escape swallows every hex digit
// behind it, so "\x81" works before the r of "f\x81r", but before the f of "Pr\201fsumme" or the b
// of "vor\201bergehenden" it would run on into the letter. The octal form ends after three digits.
// Keep that in mind when rewording a line.
const std::string kUsage = ConsoleLines({
    "Syntax:",
    "   tovlin <URL|@Datei> <Zieldatei> [Optionen]",
    "",
    "Parameter:",
    "   <URL>       Zieladresse der zu ladenden Seite.",
    "   <@Datei>    Textdatei, die die Zieladresse beinhaltet. Es mu\xE1 ein",
    "               \"@\" vorangestellt werden. Aus der Datei wird bis zum",
    "               ersten Zeilenumbruch gelesen.",
    "   <Zieldatei> Ausgabedateiname f\x81r die empfangenen Daten.",
    "",
    "Optionen:",
    "   /q  keine Ausgaben (Quiet)",
    "   /r  Weiterleitungen folgen (bis zu 20)",
    "   /w  bis zu 5 neue Versuche nach vor\201bergehenden Fehlern; ein",
    "       abgebrochener Download wird fortgesetzt (Wiederholen)",
    "   /w:N  wie /w, mit bis zu N neuen Versuchen (maximal 100)",
    "       Mit /w gelten 60 s ohne ein Byte als Fehler; ein Versuch, der",
    "       mindestens 1 MiB weiter kommt, verbraucht keinen der Versuche",
    "   /s:<Verfahren>=<Hex>  Pr\201fsumme der Datei (sha-256 oder sha-512);",
    "       die Zieldatei wird nur ersetzt, wenn sie stimmt",
    "   /p  bis zu 4 Verbindungen zugleich, wo der Server Teile liefert",
    "   /p:N  wie /p, mit bis zu N Verbindungen (2 bis 16)",
    "",
    "Ein abgebrochener Download bleibt als <Zieldatei>.tovlin-partial erhalten;",
    "derselbe Befehl setzt ihn fort.",
});

// One argument is too few even when it is "/q": the option does not silence the usage here, and
// the exit code stays 0.
TEST_F(TovlinCommandLine, FewerThanTwoArgumentsPrintBannerAndUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/q"}, {"http://127.0.0.1:1/x"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    const ChildResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + kUsage);
  }
}

// "tovlin URL /q" has forgotten its target: the option is no file name at the root of the drive.
TEST_F(TovlinCommandLine, ATargetThatReadsAsAnOptionPrintsBannerAndUsageAndFetchesNothing) {
  ScriptedServer server;  // closes at once: even a download that went ahead would store nothing
  // Letter case and the value behind the colon make no difference: "/W:0" lies below any useful
  // count, the long /w number fits no signed 64-bit integer, and "/s" has no value at all, yet
  // each must be taken for an option and not for a file name.
  for (const char* target :
       {"/q", "/Q", "/r", "/R", "/w", "/W", "/w:3", "/W:0", "/w:100000000000000000000",
        "/S:SHA-256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "/s", "/p", "/P:8"}) {
    SCOPED_TRACE(target);
    // The trailing "/q" is a proper option in third place, and the usage is still expected in
    // full. A target that reads as an option therefore wins over quiet, unlike the unreadable
    // checksum in the next test, where "/q" silences everything.
    const ChildResult r = Run({server.BaseUrl() + "/x", target, "/q"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_EQ(server.ConnectionCount(), 0u);
    EXPECT_TRUE(DirectoryEntries(dir_).empty());
  }
}

TEST_F(TovlinCommandLine, AChecksumThatCannotBeReadShowsTheUsageAndSendsNothing) {
  // Each entry breaks one rule: no value, a method without digits, a method other than the two
  // supported, too few digits (3 where SHA-256 needs 64), and 64 characters of which the first two
  // are not hex.
  for (const char* option : {"/s", "/S:sha-256", "/s:md5=d41d8cd98f00b204e9800998ecf8427e", "/s:sha-256=abc",
                             "/s:sha-256=zz5a2a8e35a92e3b4fdb6ac5bce3a30a2ba0d4bdde3d2d1cdb7f0b64dda5d0e4"}) {
    SCOPED_TRACE(option);
    // One server per option, shared by the loud and the quiet run below, so the second count of 0
    // covers both runs.
    ScriptedServer server;
    const ChildResult r = Run({server.BaseUrl() + "/x", "out.bin", "/r", option});
    EXPECT_EQ(r.exitCode, 0);
    // The option is echoed exactly as typed, upper case included. It stands behind a valid "/r",
    // so the message has to name the argument that failed and not simply the first option.
    EXPECT_EQ(r.out, kBanner + "Ung\x81ltige Option: " + option + kEol + kEol + kUsage);
    EXPECT_EQ(server.ConnectionCount(), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    // With /q the program stays silent, and still fetches nothing.
    const ChildResult quiet = Run({server.BaseUrl() + "/x", "out.bin", option, "/q"});
    // Here "/q" comes after the bad option. Output stays empty only if all arguments are looked at
    // before the complaint is printed.
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(server.ConnectionCount(), 0u);
  }
}

// How a download ends, seen from the console.
enum class Outcome { Saved, Failed, FailedAfterSave };

// One row of the response table. The response and the body are std::string and not const char*
// because some rows carry zero bytes, which would end a C string early. For rows that fail, the
// body stays empty and is not compared.
struct ResponseCase {
  const char* name;
  std::string response;  // what the server sends after the request head, then it closes
  Outcome outcome;
  std::string body;  // the target file's content when saved
};

// A chunk that fills exactly the most one receive takes, with bytes that show a misplaced piece.
std::string OneReceiveBlock() {
  // The letters repeat every 23 bytes. As 23 shares no factor with a power of two, a piece shifted
  // by 1024 bytes, for instance, no longer matches: byte 0 is 'a', byte 1024 is 'm' (1024 % 23 =
  // 12).
  std::string block(static_cast<std::size_t>(brondle::IdMinReceiveBlock), '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);
  return block;
}

// Gives the size as a chunk header wants it, in hex without a prefix: 26 becomes "1a". A 64-bit
// size needs at most 16 digits and the closing zero, so 32 characters are enough.
std::string HexSize(std::size_t ASize) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", ASize);
  return text;
}

// Rows with zero bytes in them must give their length by hand, or the string would stop at the
// first one: 17 bytes of status line, 19 of Content-Length, 2 for the blank line and 5 of body
// make the 43 below. Whoever edits such a row has to count again.
std::vector<ResponseCase> ResponseCases() {
  using O = Outcome;
  const std::string block = OneReceiveBlock();
  // Chunk sizes are hex, which decides several rows: "1a" announces the 26 letters, and "10"
  // announces 16 bytes of which only 3 arrive before the close. The size of 17 digits has the
  // value 1 and must still fail, so it is the number of digits that is refused there, not the
  // amount. The redirects fail because the test runs without "/r".
  return {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", O::Saved, "hello"},
      {"zero bytes in the body", std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\na\0b\0c", 43), O::Saved,
       std::string("a\0b\0c", 5)},
      {"length 0 ignores further bytes", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nextra", O::Saved, ""},
      {"close-delimited", "HTTP/1.0 200 OK\r\n\r\nuntil the end", O::Saved, "until the end"},
      {"chunks with an extension",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1a;name=val\r\nabcdefghijklmnopqrstuvwxyz\r\n5\r\n01234\r\n0\r\n\r\n",
       O::Saved, "abcdefghijklmnopqrstuvwxyz01234"},
      {"chunks of 3, 1 and 2 bytes",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n1\r\nd\r\n2\r\nef\r\n0\r\n\r\n",
       O::Saved, "abcdef"},
      {"a chunk of one receive block",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + HexSize(block.size()) + "\r\n" + block +
           "\r\n1\r\n!\r\n0\r\n\r\n",
       O::Saved, block + "!"},
      {"chunks win over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\nabcd\r\n0\r\n\r\n",
       O::Saved, "abcd"},
      {"interim 100 and 102",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       O::Saved, "ok"},
      {"204 with framing headers", "HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\njunk", O::Saved, ""},
      {"200 empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", O::Saved, ""},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", O::Failed, ""},
      {"301", "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/y\r\nContent-Length: 0\r\n\r\n", O::Failed, ""},
      {"302", "HTTP/1.1 302 Found\r\nLocation: /y\r\n\r\n", O::Failed, ""},
      {"200 with a Location", "HTTP/1.1 200 OK\r\nLocation: /y\r\nContent-Length: 2\r\n\r\nok", O::Failed, ""},
      {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", O::Failed, ""},
      {"401", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
       O::Failed, ""},
      {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops", O::Failed, ""},
      {"503 chunked", "HTTP/1.1 503 Busy\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbusy\r\n0\r\n\r\n", O::Failed, ""},
      {"101 is no interim answer", "HTTP/1.1 101 Switching Protocols\r\n\r\n", O::Failed, ""},
      {"status line without a number", "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok", O::Failed, ""},
      {"status line HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", O::Saved, "ok"},
      {"status line without a reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", O::Saved, "ok"},
      {"204 with an empty reason", "HTTP/1.1 204 \r\n\r\n", O::Saved, ""},
      {"status line HTTP/A.B", "HTTP/A.B 200 OK\r\nContent-Length: 2\r\n\r\nok", O::Failed, ""},
      {"status line HTTP/1", "HTTP/1 200 OK\r\nContent-Length: 2\r\n\r\nok", O::Failed, ""},
      {"status line in lower case", "http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", O::Failed, ""},
      {"status line HTTPER", "HTTPER/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", O::Failed, ""},
      {"status line HTP", "HTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", O::Failed, ""},
      {"status code with leading zero", "HTTP/1.1 0200 OK\r\nContent-Length: 2\r\n\r\nok", O::Failed, ""},
      {"status line HTTP/2.0", "HTTP/2.0 200 OK\r\nContent-Length: 2\r\n\r\nok", O::Failed, ""},
      {"head cut inside a header line", "HTTP/1.1 200 OK\r\nX-Foo: bar", O::Failed, ""},
      {"head cut after a length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Foo: bar", O::Failed, ""},
      {"head cut after a header line", "HTTP/1.1 200 OK\r\nX-Foo: bar\r\n", O::Failed, ""},
      {"301 cut inside a header line", "HTTP/1.1 301 Moved\r\nLocation: /y\r\nX-Fo", O::Failed, ""},
      {"head cut inside the status line", "HTTP/1.1 20", O::Failed, ""},
      {"no answer at all", "", O::Failed, ""},
      {"overlong header line", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n", O::Failed, ""},
      {"length cut short by the close", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", O::Failed, ""},
      {"chunk cut short by the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", O::Failed, ""},
      {"chunk size without a number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       O::Failed, ""},
      {"chunk data followed by a bare LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\n0\r\n\r\n",
       O::Failed, ""},
      {"chunk data followed by a lone CR", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r0\r\n\r\n",
       O::Failed, ""},
      {"junk after a chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2 xyz\r\naa\r\n0 junk\r\n\r\n",
       O::Failed, ""},
      {"blanks and a quoted extension after chunk sizes",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2 \r\naa\r\n1 ; q=\"a;b\"\r\nb\r\n0\r\n\r\n", O::Saved,
       "aab"},
      {"chunk size of 17 digits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000001\r\na\r\n0\r\n\r\n", O::Failed, ""},
  };
}

TEST_F(TovlinCommandLine, ResponsesEndInAFileOrTheErrorLine) {
  for (const ResponseCase& c : ResponseCases()) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // The close after the response is part of the test: it ends the body of the close-delimited
    // row, and it is what cuts the shortened heads, lengths and chunks off instead of leaving the
    // client waiting.
    server.AddConnection(ConnScript().AwaitHead().Send(c.response).Close());
    const fs::path target = dir_ / "out.bin";
    // All rows share one directory. A file left by an earlier row would make a failing row look as
    // if it had saved something.
    fs::remove(target);
    const std::string url = server.BaseUrl() + "/dir/file.txt?q=1";
    const ChildResult r = Run({url, "out.bin"});

    ASSERT_FALSE(r.timedOut);
    // A failed download is told by the error line alone; the exit code is 0 in both outcomes.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(server.Received(0), ExpectedRequest(server, "/dir/file.txt?q=1"));
    const std::string head = kBanner + "Download:  " + url + kEol;
    if (c.outcome == Outcome::Saved) {
      EXPECT_EQ(r.out, head + "Speichern: " + target.string() + kEol);
      // ReadFile returns an empty string for a missing file too, so for the rows with an empty
      // body this is the only check that a file was made.
      ASSERT_TRUE(fs::exists(target));
      EXPECT_EQ(FirstDifference(ReadFile(target), c.body), "");
    } else {
      // There is no "Speichern:" line here, not even for the rows in which part of the body had
      // arrived, such as 3 of 10 bytes. That line followed by the error belongs to a target that
      // cannot be written, which has its own test below.
      EXPECT_EQ(r.out, head + kFailed);
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

// The retry lines are console lines like the others, between the download line and the last
// line, and /q silences them with the rest; the exit code stays 0 either way.
TEST_F(TovlinCommandLine, RetriesAreToldOnTheConsoleUnlessQuiet) {
  const std::string body = "0123456789abcdefghij";
  // The head promises 20 bytes, 8 follow, and then the connection closes: a failure in the middle
  // of the body that a retry can continue.
  const std::string cut = "HTTP/1.1 200 OK\r\nETag: \"e\"\r\nContent-Length: 20\r\n\r\n" + body.substr(0, 8);
  // The second answer starts at byte 4 although 8 bytes were already sent. Bytes 4 to 19 are 16
  // bytes, so bytes 4 to 7 arrive twice, and the saved file equals the body only if they are
  // stored once, at their offsets.
  const std::string rest =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-19/20\r\nContent-Length: 16\r\n\r\n" + body.substr(4);
  // Retry-After: 0 sets the wait shown in the retry line to 0 s. The cut download carries no such
  // header, and its line shows 1 s.
  const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 0\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> answers;
    std::string lines;  // after the download line; "-" for no output at all
    bool saved;
  };
  // The cases come in pairs, the same answers once aloud and once quiet. With "/w:1" the second
  // 503 uses up the single retry, so the run ends in the error line. Option letters change case
  // between the pairs to show that both are accepted.
  const Case cases[] = {
      {{"/w"},
       {cut, rest},
       "Neuer Versuch 1 von 5 in 1 s: Connection closed before the whole body was received." + kEol + "Speichern: ",
       true},
      {{"/q", "/W"}, {cut, rest}, "-", true},
      {{"/w:1"},
       {busy, busy},
       "Neuer Versuch 1 von 1 in 0 s: HTTP/1.1 503 Service Unavailable" + kEol + kFailed,
       false},
      {{"/W:1", "/Q"}, {busy, busy}, "-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    ScriptedServer server;
    // Each answer gets a connection of its own, in order, since the server closes after sending
    // it.
    for (const std::string& answer : c.answers) server.AddConnection(ConnScript().AwaitHead().Send(answer).Close());
    const fs::path target = dir_ / "out.bin";
    fs::remove(target);
    const std::string url = server.BaseUrl() + "/f";
    std::vector<std::string> args{url, "out.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ChildResult r = Run(args);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    // A saved case ends its lines with "Speichern: " and gets the target path added here, because
    // the path is known only at run time. A failed case already ends with the error line and gets
    // nothing more.
    const std::string want =
        c.lines == "-" ? "" : kBanner + "Download:  " + url + kEol + c.lines + (c.saved ? target.string() + kEol : "");
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(fs::exists(target), c.saved);
    if (c.saved) {
      EXPECT_EQ(ReadFile(target), body);
    }
    // The first attempt and one retry, no more, in saved and failed cases alike. A "/w" that went
    // on after success would show here.
    EXPECT_EQ(server.ConnectionCount(), 2u);
  }
}

TEST_F(TovlinCommandLine, FailedRequestLeavesAnExistingTargetUntouched) {
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n").Close());
  WriteFile(dir_ / "keep.bin", "old content");
  // Without output and with exit code 0, the untouched file is all that a quiet run leaves to tell
  // the failure by.
  const ChildResult r = Run({server.BaseUrl() + "/x", "keep.bin", "/q"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir_ / "keep.bin"), "old content");
}

TEST_F(TovlinCommandLine, SourceTextBecomesTheRequestedUrl) {
  struct Case {
    std::string source;  // "PORT" stands for the server's port
    std::string shown;   // the URL on the "Download:" line
    std::string target;  // the request target on the wire
  };
  std::vector<Case> cases = {
      {"127.0.0.1:PORT/a/b.txt", "http://127.0.0.1:PORT/a/b.txt", "/a/b.txt"},
      {"HTTP://127.0.0.1:PORT/c", "HTTP://127.0.0.1:PORT/c", "/c"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.source);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx").Close());
    const std::string port = std::to_string(server.Port());
    // Replaces the first "PORT" only and needs one to be there: without it find returns npos and
    // replace throws std::out_of_range. A new case must therefore name the port in both its source
    // and its shown URL.
    auto fill = [&](std::string s) {
      s.replace(s.find("PORT"), 4, port);
      return s;
    };
    const ChildResult r = Run({fill(c.source), "t.txt"});
    EXPECT_EQ(r.out, kBanner + "Download:  " + fill(c.shown) + kEol + "Speichern: " + (dir_ / "t.txt").string() + kEol);
    EXPECT_EQ(server.Received(0).substr(0, server.Received(0).find("\r\n")), "GET " + c.target + " HTTP/1.1");
  }
}

TEST_F(TovlinCommandLine, UrlFileGivesItsFirstLine) {
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close());
  // The first line has no scheme and ends in CR LF, so neither byte of the line break may end up
  // in the request. The second line names another host and must be ignored.
  WriteFile(dir_ / "url.txt", "127.0.0.1:" + std::to_string(server.Port()) + "/from/file\r\nhttp://elsewhere/\r\n");
  // The relative names are looked up in the child's working directory, which the fixture sets to
  // dir_. An extra argument behind the options changes nothing and does not cancel the quiet.
  const ChildResult r = Run({"@url.txt", "t.txt", "/Q", "ignored"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir_ / "t.txt"), "ok");
  EXPECT_EQ(server.Received(0), ExpectedRequest(server, "/from/file"));
}

TEST_F(TovlinCommandLine, UrlFileThatIsMissingEmptyOrBlankFails) {
  WriteFile(dir_ / "empty.txt", "");
  WriteFile(dir_ / "blank.txt", "\r\nhttp://127.0.0.1:1/\r\n");
  // The length is given because the text begins with a zero byte: 1 for it, 19 for the URL and 2
  // for the line break make 22.
  WriteFile(dir_ / "zero-first.txt", std::string("\0http://127.0.0.1:1/\r\n", 22));
  const struct {
    const char* source;
    std::string shown;
  } cases[] = {
      {"@missing.txt", "http://" + (dir_ / "missing.txt").string()},
      {"@empty.txt", "http://" + (dir_ / "empty.txt").string()},
      // A zero byte ends the text before it begins: the file holds no line.
      {"@zero-first.txt", "http://" + (dir_ / "zero-first.txt").string()},
      {"@blank.txt", "http://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const ChildResult r = Run({c.source, "t.txt"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Download:  " + c.shown + kEol + kFailed);
    EXPECT_FALSE(fs::exists(dir_ / "t.txt"));
  }
}

TEST_F(TovlinCommandLine, UnreadableUrlFileEndsWithReportAndExitCodeOne) {
  WriteFile(dir_ / "locked.txt", "http://127.0.0.1:1/\r\n");
  // TearDown gives the owner's rights back under this very file name before it clears the
  // directory, so a new name has to be changed there as well.
  fs::permissions(dir_ / "locked.txt", fs::perms::none);
  // Root, for one, reads the file whatever its permission bits say, and then there is no error to
  // test.
  if (std::ifstream(dir_ / "locked.txt").good()) GTEST_SKIP() << "running with rights that read any file";
  // "-" is no option and stands for the loud run. "/q" takes away the banner but not the report of
  // the error.
  for (const char* option : {"-", "/q"}) {
    SCOPED_TRACE(option);
    const ChildResult r = Run({"@locked.txt", "t.txt", option});
    // The odd one out: this failure ends the program with 1, where failed downloads in the other
    // tests end with 0.
    EXPECT_EQ(r.exitCode, 1);
    const std::string expectedStart = std::string(option)[0] == '/' ? "" : kBanner;
    // Must be fatal: it also proves the output is at least as long as the banner, without which
    // the substr below would throw.
    ASSERT_EQ(r.out.substr(0, expectedStart.size()), expectedStart);
    const std::string report = r.out.substr(expectedStart.size());
    EXPECT_NE(report.find("EFOpenError: "), std::string::npos) << report;
    EXPECT_EQ(report.find("Download:"), std::string::npos);
    EXPECT_EQ(report.substr(report.size() - kEol.size()), kEol);
  }
}

TEST_F(TovlinCommandLine, OptionsOtherThanQuietKeepEveryLine) {
  // Quiet needs the slash and exactly one letter behind it. Nothing is expected to listen on port
  // 1, so no scripted server is needed to reach the error line.
  for (const char* option : {"-q", "/qq", "q"}) {
    SCOPED_TRACE(option);
    const ChildResult r = Run({"http://127.0.0.1:1/x", "t.txt", option});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Download:  http://127.0.0.1:1/x" + kEol + kFailed);
  }
}

TEST_F(TovlinCommandLine, QuietCountsAfterAnArgumentThatIsNoOption) {
  const ChildResult r = Run({"http://127.0.0.1:1/x", "t.txt", "-", "/Q"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(TovlinCommandLine, TargetThatCannotBeWrittenFailsAfterTheSaveLine) {
  std::vector<std::string> targets = {(dir_ / "no-such-dir" / "t.txt").string()};
  // A full disk: every write fails although the file opens.
  if (fs::exists("/dev/full")) targets.push_back("/dev/full");
  // In the first case the file cannot even be created. In the second it opens and the writes fail.
  // Both must give the same output: the save line, naming the target, and then the error line.
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    ScriptedServer server;
    server.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody").Close());
    const ChildResult r = Run({server.BaseUrl() + "/x", target});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              kBanner + "Download:  " + server.BaseUrl() + "/x" + kEol + "Speichern: " + target + kEol + kFailed);
  }
}

}  // namespace

// Large bodies reach the file in blocks of their own size, whatever the pieces they arrive
// in: every byte of 64 MiB lands in its place, with a length (room reserved ahead) and in
// chunks of sizes around the write block (one byte up to a few blocks).
TEST_F(TovlinCommandLine, LargeBodiesLandByteForByte) {
  constexpr size_t kSize = 64u << 20;
  constexpr auto kBlock = static_cast<size_t>(brondle::IdTargetWriteBlock);
  std::string body(kSize, '\0');
  // Must not be zero: shifting and XOR turn zero into zero, and the body would be 64 MiB of equal
  // bytes in which a misplaced block goes unseen.
  uint64_t x = 88172645463325252ull;
  // Fills eight bytes per step, which comes out even only because kSize is a multiple of 8.
  // Another size would let the last memcpy run past the end.
  for (size_t i = 0; i < kSize; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&body[i], &x, 8);
  }
  const fs::path target = dir_ / "large.bin";
  for (const bool isChunked : {false, true}) {
    // The chunked body replaces an old target, the one with a length makes a new one.
    SCOPED_TRACE(isChunked ? "chunked, over an old target" : "length, new target");
    // The second pass finds the file saved by the first, which would already hold the right bytes.
    // It is removed so that the chunked body really has to replace the short old content.
    fs::remove(target);
    if (isChunked) WriteFile(target, "old content");
    ScriptedServer server;
    server.AddConnection(
        ConnScript()
            .AwaitHead()
            .Send(isChunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                  ChunkedFrames(body, {1, 2, 32 * 1024, kBlock - 1, kBlock, kBlock + 1, (1 << 20) + 3})
                            : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n" + body)
            .Close());
    // Calls RunChild itself because the fixture's Run has a fixed limit of 20000, and this much
    // data gets 60000.
    const ChildResult r = RunChild(TOVLIN_EXE, {server.BaseUrl() + "/large", "large.bin", "/q"}, 60000, dir_.string());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FirstDifference(ReadFile(target), body), "");
  }
}

// Only the bytes up to the first line break are read, and no more than 64 KiB of them: a
// longer first line is a failure of the download like any other.
TEST_F(TovlinCommandLine, UrlFileIsReadUpToItsFirstLineBreakWithinABound) {
  ScriptedServer server;
  server.SetDefaultScript(ConnScript().AwaitHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close());
  const std::string base = "127.0.0.1:" + std::to_string(server.Port()) + "/";
  // Exactly the longest line allowed: the filler is the limit less what the base already takes.
  // The file made from it has no line break, so the end of the file has to close the line as well.
  const std::string exact = base + std::string(static_cast<size_t>(brondle::IdMaxUrlFileLineBytes) - base.size(), 'a');
  // A bare LF ends the line here, and the 4 MiB behind it put the file far over the limit. Only
  // the length of the first line may count, not the size of the file.
  WriteFile(dir_ / "big.txt", base + "big\n" + std::string(4 << 20, 'x'));
  WriteFile(dir_ / "exact.txt", exact);
  // One byte over the limit. The line must be refused whole: neither its first part nor the URL on
  // the next line may be fetched.
  WriteFile(dir_ / "long.txt", exact + "a\nhttp://127.0.0.1:1/\n");

  ChildResult r = Run({"@big.txt", "t.txt", "/q"});
  EXPECT_EQ(ReadFile(dir_ / "t.txt"), "ok");
  ASSERT_TRUE(server.WaitForHead(0));
  EXPECT_EQ(server.Received(0), ExpectedRequest(server, "/big"));

  r = Run({"@exact.txt", "t2.txt", "/q"});
  EXPECT_EQ(ReadFile(dir_ / "t2.txt"), "ok");
  ASSERT_TRUE(server.WaitForHead(1));
  const std::string second = server.Received(1);
  EXPECT_EQ(second.substr(0, second.find("\r\n")), "GET /" + exact.substr(base.size()) + " HTTP/1.1");

  r = Run({"@long.txt", "t3.txt"});
  EXPECT_EQ(r.exitCode, 0);
  // A line that is too long is shown like a file without any line, with the path of the URL file
  // in place of the URL.
  EXPECT_EQ(r.out, kBanner + "Download:  http://" + (dir_ / "long.txt").string() + kEol + kFailed);
  EXPECT_FALSE(fs::exists(dir_ / "t3.txt"));
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

// A URL from the command line with a line break in it never reaches the wire.
TEST_F(TovlinCommandLine, UrlWithALineBreakFailsBeforeAnythingIsSent) {
  ScriptedServer server;
  // The server would answer properly if it were asked, so a URL that slipped through would show
  // twice, as a connection and as a saved file.
  server.SetDefaultScript(ConnScript().AwaitHead(1000).Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/a\r\nX-Evil: 1";
  const ChildResult r = Run({url, "t.txt"});
  EXPECT_EQ(r.exitCode, 0);
  // The console shows the URL as it was given, line break included; it is only the request that
  // must not be sent.
  EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + kFailed);
  EXPECT_EQ(server.ConnectionCount(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "t.txt"));
}

// localhost is the loopback of both families: a server on ::1 alone is found, after 127.0.0.1
// refused, or first.
TEST_F(TovlinCommandLine, LocalhostReachesAServerListeningOnIPv6Only) {
  if (!ScriptedServer::IPv6Available()) GTEST_SKIP() << "no ::1 on this machine";
  ScriptedServer server(ScriptedServer::Family::IPv6);
  server.AddConnection(ConnScript().AwaitHead().Send(Ok("six")).Close());
  const std::string url = "http://localhost:" + std::to_string(server.Port()) + "/x";
  const ChildResult r = Run({url, "out.txt"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Download:  " + url + kEol + "Speichern: " + (dir_ / "out.txt").string() + kEol);
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "six");
  // The Host line keeps the name from the URL and not the address that answered, so the expected
  // value is passed in instead of the default 127.0.0.1.
  EXPECT_EQ(server.Received(0), ExpectedRequest(server, "/x", "localhost:" + std::to_string(server.Port())));
}

#endif  // TOVLIN_EXE
