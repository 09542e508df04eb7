// /w in the downloader itself, against the scripted server, with the waits recorded instead of
// slept: which failures are tried again and after how long, what a resumed attempt asks for,
// and that the target ends as the whole document or as it was, never as a mix.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/Tovlin.h"
#include "support/ChunkedBody.h"
#include "support/LineEnd.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

using namespace brondle;
using namespace brondle::test;

namespace {

// The content written to the target before each row of the table runs. It shares neither length
// nor bytes with the documents served, so a target left alone, replaced or mixed can be told apart
// by comparing whole files.
const std::string kOld = "the target as it was\n";
// The same text is expected whether a body with a Content-Length or a chunked one breaks off: the
// rows for both share one retry line built from it.
constexpr const char* kCut = "Connection closed before the whole body was received.";

// Byte i is (7 * i + ASeed) mod 251, so with seed 1 the bytes run 1, 8, 15 and so on, and byte 36
// is 253 mod 251 = 2. The sequence repeats only after 251 bytes, so a piece joined a few bytes off
// shows up in a comparison. Two seeds that differ modulo 251 give different bytes at every
// position.
std::string Pattern(size_t ASize, int ASeed) {
  std::string out(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) out[i] = static_cast<char>((i * 7 + static_cast<size_t>(ASeed)) % 251);
  return out;
}

// The size is tied to the literal 2000 in CutAnswer and to the content ranges in the tests below.
// Change them together, or the answers stop describing this document.
const std::string kDoc = Pattern(2000, 1);
// Differs from kDoc in length as well as in every byte they could share, so a target holding the
// start of one and the end of the other equals neither.
const std::string kChanged = Pattern(1500, 2);

// ALines holds complete header lines, each with its own CRLF. The CRLF added last is the empty
// line that ends the head, so an ALines without its final CRLF would leave the head open.
std::string Head(const std::string& AStatus, const std::string& ALines) {
  return "HTTP/1.1 " + AStatus + "\r\n" + ALines + "\r\n";
}

// The first 1000 bytes of kDoc in an answer of 2000, then the close.
std::string CutAnswer(const std::string& AValidators) {
  // The length announces 2000 bytes but 1000 follow, so the close that the tests script after it
  // falls in the middle of the body. AValidators decides whether a later attempt has an ETag or a
  // date to resume with.
  return Head("200 OK", AValidators + "Content-Length: 2000\r\n") + kDoc.substr(0, 1000);
}

// A partial answer announcing ABody, of which only the first ASent bytes come.
std::string Rest(const std::string& AContentRange, const std::string& ABody, size_t ASent = std::string::npos) {
  // The length comes from all of ABody, not from what is sent. Rest("500-1999/2000",
  // kDoc.substr(500), 1000) announces 1500 bytes and sends 1000, so the body breaks off at
  // document byte 1500. The range text is taken as given and not checked against ABody, which lets
  // a row announce a range that does not fit the request.
  return Head("206 Partial Content", "Content-Range: bytes " + AContentRange +
                                         "\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n") +
         ABody.substr(0, ASent);
}

std::string Whole(const std::string& ABody, const std::string& ALines = "") {
  return Head("200 OK", ALines + "Content-Length: " + std::to_string(ABody.size()) + "\r\n") + ABody;
}

// A chunked body without its last chunk: the connection closes between two chunks.
std::string CutChunks(const std::string& ABody) {
  // The five characters cut from the end are the closing "0\r\n\r\n". This holds only while
  // ChunkedFrames writes no trailer lines after the last chunk.
  const std::string frames = ChunkedFrames(ABody, {300});
  return frames.substr(0, frames.size() - 5);
}

// The Range and If-Range values of a request, "" when it asks for the whole document.
std::string RangeAsked(const std::string& ARequest) {
  // The CRLF before the name keeps a search for Range from matching inside If-Range. The 4 added
  // to the name's length skips that CRLF and the colon and space, so the value starts right after
  // them. The match is exact in case and spacing.
  auto value = [&](const std::string& AName) {
    const size_t at = ARequest.find("\r\n" + AName + ": ");
    if (at == std::string::npos) return std::string();
    const size_t from = at + AName.size() + 4;
    return ARequest.substr(from, ARequest.find("\r\n", from) - from);
  };
  // If just one of the two headers is present, the joining space stays in the result. An If-Range
  // without a Range therefore gives a value with a leading space, which matches no expected entry
  // instead of passing for a request without either.
  const std::string range = value("Range");
  const std::string ifRange = value("If-Range");
  return range.empty() && ifRange.empty() ? std::string() : range + " " + ifRange;
}

// One row of the table: what the server answers and what must be seen afterwards. The rows use
// designated initializers, which have to follow the order of these members, so moving a member
// means reordering the rows.
struct Case {
  const char* name;
  const char* option;
  std::vector<std::string> answers;    // one connection each, closed after the answer
  // No value and an empty string are different expectations: the first wants kOld untouched, the
  // second wants the target replaced by an empty document.
  std::optional<std::string> result;   // the target afterwards; none: as it was
  std::vector<std::string> retries{};  // the retry lines
  // The seconds handed to Sleep, in order, one for each retry line. An attempt that starts over at
  // once adds to neither list.
  std::vector<int> waits{};
  // Its length is also the expected number of connections, so a row needs an entry for each
  // request, with "" for one that asks for the whole document.
  std::vector<std::string> asked;  // RangeAsked of each request
  bool kept = false;               // the partial file stays for the next run
};

// The modification date lies one day before the answer's Date. Without an entity tag it is
// expected back as the If-Range value; next to a weak tag it is expected not to be used, and the
// next attempt starts over.
const std::string kStrongDate =
    "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nDate: Mon, 07 Nov 1994 08:49:37 GMT\r\n";

// The ranges follow from the bytes stored. After 1000 bytes of a body with a known length the next
// request starts at 500, after 1500 at 750, so the part repeats stored bytes that can be compared
// before joining. In the row with a wrong part, kDoc has 3501 mod 251 = 238 at byte 500 while the
// part begins with 4, so it is refused. The chunked row stores 900 bytes and asks from 900,
// without a repeat.
std::vector<Case> Cases() {
  // The line for a first failure under a plain /w: five retries, 1 s before the first and 2 s
  // before the second. A usable Retry-After replaces that wait: 7 gives 7 s, a date already passed
  // 0 s, and one far ahead is held to 300 s. An unreadable value leaves the usual wait, so a
  // second retry still gets 2 s even if the first had 0 s.
  const std::string cutLine = std::string("Neuer Versuch 1 von 5 in 1 s: ") + kCut;
  return {
      {.name = "a body cut after half is resumed and joined byte for byte",
       .option = "/w",
       .answers = {CutAnswer("ETag: \"v1\"\r\n"), Rest("500-1999/2000", kDoc.substr(500))},
       .result = kDoc,
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", "bytes=500- \"v1\""}},
      {.name = "a chunked body is resumed by a chunked part",
       .option = "/W",
       .answers = {Head("200 OK", "ETag: \"v1\"\r\nTransfer-Encoding: chunked\r\n") + CutChunks(kDoc.substr(0, 900)),
                   Head("206 Partial Content", "Content-Range: bytes 900-1999/2000\r\nTransfer-Encoding: chunked\r\n") +
                       ChunkedFrames(kDoc.substr(900), {256})},
       .result = kDoc,
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", "bytes=900- \"v1\""}},
      {.name = "a date a second older than its answer may stand for the document",
       .option = "/w",
       .answers = {CutAnswer(kStrongDate), Rest("500-1999/2000", kDoc.substr(500))},
       .result = kDoc,
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", "bytes=500- Sun, 06 Nov 1994 08:49:37 GMT"}},
      {.name = "a resume answered with the whole document keeps nothing of the old bytes",
       .option = "/w",
       .answers = {CutAnswer("ETag: \"v1\"\r\n"), Whole(kChanged, "ETag: \"v2\"\r\n")},
       .result = kChanged,
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", "bytes=500- \"v1\""}},
      {.name = "a part that starts elsewhere is never joined; the next attempt starts over at once",
       .option = "/w",
       .answers = {CutAnswer("ETag: \"v1\"\r\n"), Rest("0-1999/2000", kDoc), Whole(kDoc)},
       .result = kDoc,
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", "bytes=500- \"v1\"", ""}},
      {.name = "a part of a document of another length is never joined",
       .option = "/w",
       .answers = {CutAnswer("ETag: \"v1\"\r\n"), Rest("500-2999/3000", Pattern(2500, 3)), Whole(kDoc)},
       .result = kDoc,
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", "bytes=500- \"v1\"", ""}},
      {.name = "a part whose first bytes differ from the stored ones is never joined",
       .option = "/w",
       .answers = {CutAnswer("ETag: \"v1\"\r\n"), Rest("500-1999/2000", Pattern(1500, 4)), Whole(kDoc)},
       .result = kDoc,
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", "bytes=500- \"v1\"", ""}},
      {.name = "a range the document no longer has starts over at once",
       .option = "/w",
       .answers = {CutAnswer("ETag: \"v1\"\r\n"), Head("416 Range Not Satisfiable", "Content-Length: 0\r\n"),
                   Whole(kDoc)},
       .result = kDoc,
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", "bytes=500- \"v1\"", ""}},
      {.name = "a part that ends before the document does is resumed after",
       .option = "/w",
       .answers = {CutAnswer("ETag: \"v1\"\r\n"), Rest("500-1499/2000", kDoc.substr(500, 1000)),
                   Rest("750-1999/2000", kDoc.substr(750))},
       .result = kDoc,
       .retries = {cutLine,
                   "Neuer Versuch 2 von 5 in 2 s: The resumed document is not as long as its first answer said."},
       .waits = {1, 2},
       .asked = {"", "bytes=500- \"v1\"", "bytes=750- \"v1\""}},
      {.name = "a weak entity tag starts over",
       .option = "/w",
       .answers = {CutAnswer("ETag: W/\"v1\"\r\n" + kStrongDate), Whole(kDoc)},
       .result = kDoc,
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", ""}},
      {.name = "without a validator every attempt starts over",
       .option = "/w",
       .answers = {CutAnswer(""), Whole(kDoc)},
       .result = kDoc,
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", ""}},
      {.name = "an empty document after a resume is empty",
       .option = "/w",
       .answers = {CutAnswer("ETag: \"v1\"\r\n"), Whole("")},
       .result = std::string(),
       .retries = {cutLine},
       .waits = {1},
       .asked = {"", "bytes=500- \"v1\""}},
      {.name = "Retry-After in seconds",
       .option = "/w",
       .answers = {Head("503 Service Unavailable", "Retry-After: 7\r\nContent-Length: 0\r\n"), Whole(kDoc)},
       .result = kDoc,
       .retries = {"Neuer Versuch 1 von 5 in 7 s: HTTP/1.1 503 Service Unavailable"},
       .waits = {7},
       .asked = {"", ""}},
      {.name = "Retry-After as a date, passed or too far ahead; one that is neither is no wait",
       .option = "/w",
       .answers = {Head("429 Too Many Requests", "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 0\r\n"),
                   Head("503 Service Unavailable", "Retry-After: whenever\r\nContent-Length: 0\r\n"),
                   Head("503 Service Unavailable",
                        "Retry-After: Fri, 31 Dec 2100 23:59:59 GMT\r\nContent-Length: 0\r\n"),
                   Whole(kDoc)},
       .result = kDoc,
       .retries = {"Neuer Versuch 1 von 5 in 0 s: HTTP/1.1 429 Too Many Requests",
                   "Neuer Versuch 2 von 5 in 2 s: HTTP/1.1 503 Service Unavailable",
                   "Neuer Versuch 3 von 5 in 300 s: HTTP/1.1 503 Service Unavailable"},
       .waits = {0, 2, 300},
       .asked = {"", "", "", ""}},
      {.name = "a 404 is not tried again",
       .option = "/w",
       .answers = {Head("404 Not Found", "Content-Length: 0\r\n")},
       .result = std::nullopt,
       .asked = {""}},
      {.name = "a malformed answer is not tried again",
       .option = "/w",
       .answers = {"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n"},
       .result = std::nullopt,
       .asked = {""}},
      {.name = "the attempts run out: the target stays as it was, the partial file is kept",
       .option = "/w:2",
       .answers = {CutAnswer("ETag: \"v1\"\r\n"), Rest("500-1999/2000", kDoc.substr(500), 1000),
                   Head("502 Bad Gateway", "Content-Length: 0\r\n")},
       .result = std::nullopt,
       .retries = {"Neuer Versuch 1 von 2 in 1 s: " + std::string(kCut),
                   "Neuer Versuch 2 von 2 in 2 s: " + std::string(kCut)},
       .waits = {1, 2},
       .asked = {"", "bytes=500- \"v1\"", "bytes=750- \"v1\""},
       .kept = true},
      {.name = "without /w nothing is tried again",
       .option = "/q-not",
       .answers = {CutAnswer("ETag: \"v1\"\r\n")},
       .result = std::nullopt,
       .asked = {""},
       .kept = true},
      {.name = "without a validator nothing is kept",
       .option = "/q-not",
       .answers = {CutAnswer("")},
       .result = std::nullopt,
       .asked = {""}},
  };
}

}  // namespace

// Runs each row in its own directory, against its own server, so nothing stored by one row can be
// resumed by the next. The row is then judged by four things: the lines written, the waits, the
// files left and the requests received.
TEST(TovlinRetry, ResumesOrStartsOverAndNeverJoinsTwoDocuments) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("tovlin-retry-");
    const auto target = scratch.Path() / "doc.bin";
    WriteWholeFile(target, kOld);
    ScriptedServer server;
    // Answers are served in the order of the connections. Each connection closes after its answer,
    // so every further request of the run has to open a new one and takes the next answer.
    for (const std::string& answer : c.answers) server.AddConnection(ConnScript().AwaitHead().Send(answer).Close());

    std::string out;
    std::vector<int> waits;
    TTovlinEnvironment env = DefaultTovlinEnvironment();
    // The line end is added here and is CRLF on every platform, which is why the expected lines
    // below use it too.
    env.WriteLine = [&](const std::string& ALine) { out += ALine + "\r\n"; };
    env.ConsoleText = nullptr;
    env.WriteTerminal = nullptr;
    env.ReadTimeoutMs = kServerWaitMs;
    // Returns at once and keeps just the number, so the row that expects a 300 s wait costs no
    // time.
    env.Sleep = [&](int ASeconds) { waits.push_back(ASeconds); };
    // The return value is 0 for the rows that end in a failed download as well. Success or failure
    // has to be read from the lines and the target.
    EXPECT_EQ(RunTovlin({server.BaseUrl() + "/doc", target.string(), c.option}, env), 0);

    // Builds the exact text expected after the download line: the retry lines, then either the
    // save line or the failure line, then the note about the partial file if it is kept.
    std::string lines;
    for (const std::string& line : c.retries) lines += line + "\r\n";
    lines += c.result ? "Speichern: " + target.string() + "\r\n" : std::string("Fehler beim Download.\r\n");
    if (c.kept)
      lines += "Abgebrochener Download bleibt erhalten: " + target.string() + ".tovlin-partial" +
               " (derselbe Befehl setzt ihn fort)\r\n";
    // Skips to the end of the line that announces the download. All text after it is compared for
    // equality, so an additional retry line, or one for a restart that should happen silently,
    // fails the row.
    const size_t afterDownload = out.find("\r\n", out.find("Download:  ")) + 2;
    EXPECT_EQ(out.substr(afterDownload), lines);
    EXPECT_EQ(waits, c.waits);
    const std::string got = ReadWholeFile(target);
    // A row without a result falls back to kOld. Comparing inside EXPECT_TRUE makes a failure
    // print the size instead of the binary content.
    EXPECT_TRUE(got == c.result.value_or(kOld)) << got.size() << " bytes";
    const std::set<std::string> keptFiles{"doc.bin", "doc.bin.tovlin-partial", "doc.bin.tovlin-record"};
    // The whole directory is compared, so a partial file or record left behind after a finished
    // download fails too. In a kept row both stand beside the old target.
    EXPECT_EQ(DirectoryEntries(scratch.Path()), c.kept ? keptFiles : std::set<std::string>{"doc.bin"});
    // An assertion, because the loop reads one request per expected entry and must not index past
    // the connections made. If it fails, the test function returns and the remaining rows do not
    // run.
    ASSERT_EQ(server.ConnectionCount(), c.asked.size());
    for (size_t i = 0; i < c.asked.size(); ++i) {
      ASSERT_TRUE(server.WaitForHead(i));
      EXPECT_EQ(RangeAsked(server.Received(i)), c.asked[i]) << "request " << i;
    }
  }
}

// The progress line of a resumed body goes on from the bytes stored, to the whole length.
TEST(TovlinRetry, TheProgressLineCountsOnAcrossAResume) {
  ScratchDir scratch("tovlin-retry-");
  ScriptedServer server;
  server.AddConnection(ConnScript().AwaitHead().Send(CutAnswer("ETag: \"v1\"\r\n")).Close());
  server.AddConnection(ConnScript().AwaitHead().Send(Rest("500-1999/2000", kDoc.substr(500))).Close());
  std::string shown;
  double now = 0;
  TTovlinEnvironment env = DefaultTovlinEnvironment();
  env.WriteLine = [](const std::string&) {};
  env.ConsoleText = nullptr;
  env.WriteTerminal = [&](std::string_view AText) { shown += AText; };
  // Each call moves the clock on by 0.25 and returns the new value, so the run sees time pass
  // without waiting for it.
  env.Now = [&] { return now += 0.25; };
  env.Sleep = [](int) {};
  env.ReadTimeoutMs = kServerWaitMs;
  EXPECT_EQ(RunTovlin({server.BaseUrl() + "/doc", (scratch.Path() / "doc.bin").string(), "/w"}, env), 0);
  EXPECT_TRUE(ReadWholeFile(scratch.Path() / "doc.bin") == kDoc);
  // Each attempt's line ends with its count: the first at half, the second at the whole.
  const std::string terminal = LfEnds(shown);
  // The first line feed ends the first attempt's progress line; the text after it belongs to the
  // second attempt.
  const size_t second = terminal.find('\n');
  ASSERT_NE(second, std::string::npos) << terminal;
  // The progress line is redrawn after carriage returns, so the last one starts the final state.
  // The search begins one character before the end to step over the closing line feed.
  const std::string last = terminal.substr(terminal.rfind('\r', terminal.size() - 2));
  // The 25 characters are exactly the expected text; what follows on the line is not compared.
  // 1000 bytes stay below 1024 and are shown in B, while 2000 / 1024 = 1.95 is rounded to 2,0 KiB.
  EXPECT_EQ(terminal.substr(terminal.rfind('\r', second) + 1, 25), "1000 B von 2,0 KiB (50 %)");
  // The second body carries 1500 bytes from offset 500. Only a count that includes the stored
  // bytes ends at 2000 of 2000 and so at 100 %.
  EXPECT_EQ(last.substr(0, 28), "\r2,0 KiB von 2,0 KiB (100 %)") << terminal;
}

// With /r, a retry goes back to the URL given while no body has begun, and to the URL its
// body came from once one has.
TEST(TovlinRetry, WithRedirectsARetryStartsOverAtTheGivenUrlUntilABodyHasBegun) {
  // A redirect takes up a connection of its own. A retry that goes back to the given URL therefore
  // needs this answer a second time, as the first case has it, while a retry at the final URL does
  // not.
  const std::string moved = Head("302 Found", "Location: /final\r\nContent-Length: 0\r\n");
  struct RedirectCase {
    const char* name;
    std::vector<std::string> answers;
    std::vector<std::string> requests;  // request lines, with the range asked for
  };
  const RedirectCase cases[] = {
      {"a failure before the body",
       {moved, Head("503 Service Unavailable", "Retry-After: 0\r\nContent-Length: 0\r\n"), moved, Whole(kDoc)},
       {"GET /doc HTTP/1.1", "GET /final HTTP/1.1", "GET /doc HTTP/1.1", "GET /final HTTP/1.1"}},
      {"a failure inside the body",
       {moved, CutAnswer("ETag: \"v1\"\r\n"), Rest("500-1999/2000", kDoc.substr(500))},
       {"GET /doc HTTP/1.1", "GET /final HTTP/1.1", "GET /final HTTP/1.1 bytes=500- \"v1\""}},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("tovlin-retry-");
    ScriptedServer server;
    for (const std::string& answer : c.answers) server.AddConnection(ConnScript().AwaitHead().Send(answer).Close());
    TTovlinEnvironment env = DefaultTovlinEnvironment();
    env.WriteLine = [](const std::string&) {};
    env.ConsoleText = nullptr;
    env.WriteTerminal = nullptr;
    env.Sleep = [](int) {};
    env.ReadTimeoutMs = kServerWaitMs;
    const auto target = scratch.Path() / "doc.bin";
    EXPECT_EQ(RunTovlin({server.BaseUrl() + "/doc", target.string(), "/w", "/r"}, env), 0);
    EXPECT_TRUE(ReadWholeFile(target) == kDoc);
    ASSERT_EQ(server.ConnectionCount(), c.requests.size());
    for (size_t i = 0; i < c.requests.size(); ++i) {
      const std::string request = server.Received(i);
      const std::string range = RangeAsked(request);
      // Joins the request line and the range asked for, so one comparison covers both where a
      // retry went and whether it resumed.
      EXPECT_EQ(request.substr(0, request.find("\r\n")) + (range.empty() ? "" : " " + range), c.requests[i]);
    }
  }
}

// An attempt that stores a MiB more than any before it uses up no attempt and sets the waits
// back to 1 s; attempts that add less count as usual.
TEST(TovlinRetry, AnAttemptThatGetsAMiBFurtherDoesNotCount) {
  // 4 MiB and 1000 bytes, 4195304 in all: long enough for three pieces of 1.25 MiB with a
  // remainder of 263144 bytes for the fourth connection.
  const std::string big = Pattern((4 << 20) + 1000, 5);
  const std::string length = std::to_string(big.size());
  // Connection k ends the body at AEnds[k]; each resume asks again for the last 8 KiB.
  auto answers = [&](const std::vector<size_t>& AEnds) {
    std::vector<std::string> out{Head("200 OK", "ETag: \"v1\"\r\nContent-Length: " + length + "\r\n") +
                                 big.substr(0, AEnds[0])};
    for (size_t k = 1; k < AEnds.size(); ++k) {
      // With ends at 1310720 and 2621440 the second answer starts at 1302528 and sends 1318912
      // bytes, of which the first 8192 are already stored. It still announces everything up to the
      // end of the document, so the close counts as a cut.
      const size_t from = AEnds[k - 1] - 8192;
      out.push_back(Head("206 Partial Content",
                         "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(big.size() - 1) + "/" +
                             length + "\r\nContent-Length: " + std::to_string(big.size() - from) + "\r\n") +
                    big.substr(from, AEnds[k] - from));
    }
    return out;
  };
  struct ProgressCase {
    const char* name;
    std::vector<size_t> ends;
    bool completes;
    std::vector<int> waits;
  };
  // 1310720 bytes, more than the 1048576 of a MiB, so every attempt that ends on a multiple of it
  // gets far enough to leave the retry count untouched. The other case gains 307200 bytes at a
  // time and stays below.
  const size_t piece = 1280 * 1024;
  const ProgressCase cases[] = {
      {"a MiB and more each time: /w:1 is enough", {piece, 2 * piece, 3 * piece, big.size()}, true, {1, 1, 1}},
      {"less each time: the one retry is used up", {300 * 1024, 600 * 1024}, false, {1}},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("tovlin-retry-");
    ScriptedServer server;
    for (const std::string& answer : answers(c.ends))
      server.AddConnection(ConnScript().AwaitHead().Send(answer).Close());
    std::string out;
    std::vector<int> waits;
    TTovlinEnvironment env = DefaultTovlinEnvironment();
    env.WriteLine = [&](const std::string& ALine) { out += ALine + "\n"; };
    env.ConsoleText = nullptr;
    env.WriteTerminal = nullptr;
    env.ShowOnSignal = nullptr;
    env.ReadTimeoutMs = kServerWaitMs;
    env.Sleep = [&](int ASeconds) { waits.push_back(ASeconds); };
    const auto target = scratch.Path() / "doc.bin";
    EXPECT_EQ(RunTovlin({server.BaseUrl() + "/doc", target.string(), "/w:1"}, env), 0);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(server.ConnectionCount(), c.ends.size());
    std::string lines;
    // Each line reads 1 of 1 and 1 s, also for the second and third wait, because the count and
    // the wait start again after enough progress. In the other case there is one such line,
    // directly followed by the failure.
    for (size_t i = 0; i < c.waits.size(); ++i) lines += "Neuer Versuch 1 von 1 in 1 s: " + std::string(kCut) + "\n";
    EXPECT_NE(out.find(lines + (c.completes ? "Speichern: " : "Fehler beim Download.\n")), std::string::npos) << out;
    // Both sides are truth values: the target must equal the document when the case completes, and
    // must not when the retry is used up.
    EXPECT_EQ(ReadWholeFile(target) == big, c.completes);
  }
}

// With /w a connection that falls silent is given up after the stall limit, and the next
// attempt goes on where it stopped.
TEST(TovlinRetry, ASilentConnectionIsGivenUpAtTheStallLimitWithW) {
  ScratchDir scratch("tovlin-retry-");
  ScriptedServer server;
  // KeepOpen in place of Close: after 1000 bytes the connection neither sends nor ends, so a time
  // limit has to end the attempt.
  server.AddConnection(ConnScript().AwaitHead().Send(CutAnswer("ETag: \"v1\"\r\n")).KeepOpen());
  server.AddConnection(ConnScript().AwaitHead().Send(Rest("500-1999/2000", kDoc.substr(500))).Close());
  std::string out;
  TTovlinEnvironment env = DefaultTovlinEnvironment();
  env.WriteLine = [&](const std::string& ALine) { out += ALine + "\n"; };
  env.ConsoleText = nullptr;
  env.WriteTerminal = nullptr;
  env.ReadTimeoutMs = kServerWaitMs;
  // Set apart from ReadTimeoutMs and kept short, because the test really waits this long for the
  // silent connection.
  env.StallTimeoutMs = 300;
  env.Sleep = [](int) {};
  const auto target = scratch.Path() / "doc.bin";
  EXPECT_EQ(RunTovlin({server.BaseUrl() + "/doc", target.string(), "/w"}, env), 0);
  // The save line must follow the retry line directly, so one retry was enough. The reason given
  // is the timeout and not the text for a closed connection.
  EXPECT_NE(out.find("Neuer Versuch 1 von 5 in 1 s: Read Timeout\nSpeichern: "), std::string::npos) << out;
  EXPECT_TRUE(ReadWholeFile(target) == kDoc);
  ASSERT_EQ(server.ConnectionCount(), 2u);
  // Starting at 500 shows that the 1000 bytes received before the silence were kept and resumed as
  // after a cut.
  EXPECT_EQ(RangeAsked(server.Received(1)), "bytes=500- \"v1\"");
}
