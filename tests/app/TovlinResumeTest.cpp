// A download that one run does not finish and the next one does, in pairs of runs of the
// downloader itself against the scripted server: what the second run asks for (Range,
// If-Range), the target and the partial file after each run, and the console lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/PartialFile.h"
#include "app/Tovlin.h"
#include "auth/IdCoderMIME.h"
#include "platform/AsciiText.h"
#include "tls/IdHash.h"
#include "support/LineEnd.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace brondle;
using namespace brondle::test;

namespace {

const std::string kOld = "the target as it was\n";

const std::string kDoc = PatternBytes(40000, 1);
const std::string kNew = PatternBytes(40000, 2);  // another version, of the same length
constexpr size_t kEarly = 100;
constexpr size_t kLate = 39000;
// Where a resume after kEarly and kLate stored bytes asks to begin: the tail it compares
// is half of what is stored, or 8 KiB.
const std::string kAskEarly = "bytes=50- \"v1\"";
const std::string kAskLate = "bytes=30808- \"v1\"";

std::string Head(const std::string& AStatus, const std::string& ALines) {
  return "HTTP/1.1 " + AStatus + "\r\n" + ALines + "\r\n";
}

// kDoc with its validator, cut after ASent bytes of the body.
std::string Cut(size_t ASent, const std::string& AValidator = "ETag: \"v1\"\r\n") {
  return Head("200 OK", AValidator + "Content-Length: 40000\r\n") + kDoc.substr(0, ASent);
}

std::string Whole(const std::string& ABody, const std::string& ALines = "ETag: \"v1\"\r\n") {
  return Head("200 OK", ALines + "Content-Length: " + std::to_string(ABody.size()) + "\r\n") + ABody;
}

// The part of ADocument from AFrom, as a 206 of AComplete bytes in all.
std::string Rest(size_t AFrom, const std::string& ADocument = kDoc, const std::string& ALines = "",
                 size_t AComplete = 40000) {
  const std::string body = ADocument.substr(AFrom);
  return Head("206 Partial Content", ALines + "Content-Range: bytes " + std::to_string(AFrom) + "-" +
                                         std::to_string(AFrom + body.size() - 1) + "/" + std::to_string(AComplete) +
                                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
         body;
}

std::string HeaderValue(const std::string& ARequest, const std::string& AName) {
  const size_t at = ARequest.find("\r\n" + AName + ": ");
  if (at == std::string::npos) return std::string();
  const size_t from = at + AName.size() + 4;
  return ARequest.substr(from, ARequest.find("\r\n", from) - from);
}

// The Range and If-Range of a request, "" when it asks for the whole document.
std::string RangeAsked(const std::string& ARequest) {
  const std::string range = HeaderValue(ARequest, "Range");
  const std::string ifRange = HeaderValue(ARequest, "If-Range");
  return range.empty() && ifRange.empty() ? std::string() : range + " " + ifRange;
}

struct RunResult {
  std::string out;     // standard output, after the "Download:" line
  std::string reason;  // what a terminal would show on standard error
  std::vector<std::string> asked;
  std::vector<std::string> paths;  // the request targets
};

// One run against AServer (the same for both runs of a pair: the URL is part of what is
// resumed), which gets AAnswers for its next connections.
RunResult RunOnce(ScriptedServer& AServer, const fs::path& ATarget, const std::vector<std::string>& AAnswers,
                  const std::string& APath = "/doc", const std::vector<std::string>& AOptions = {},
                  const std::string& AUserInfo = "") {
  ScriptedServer& server = AServer;
  const size_t before = server.ConnectionCount();
  for (const std::string& answer : AAnswers) server.AddConnection(ConnScript().AwaitHead().Send(answer).Close());
  RunResult result;
  TTovlinEnvironment env = DefaultTovlinEnvironment();
  env.WriteLine = [&](const std::string& ALine) { result.out += ALine + "\n"; };
  env.ConsoleText = nullptr;
  env.ShowOnSignal = nullptr;
  env.WriteTerminal = [&](std::string_view AText) {
    // The progress line redraws behind a CR; the reason has none but its line end's.
    if (LfEnds(std::string(AText)).find('\r') == std::string::npos) result.reason += AText;
  };
  env.Now = [] { return 0.0; };
  env.ReadTimeoutMs = kServerWaitMs;
  env.Sleep = [](int) {};
  const std::string base = server.BaseUrl();
  const std::string url = AUserInfo.empty() ? base + APath
                                            : base.substr(0, base.find("//") + 2) + AUserInfo + "@" +
                                                  base.substr(base.find("//") + 2) + APath;
  std::vector<std::string> args{url, ATarget.string()};
  args.insert(args.end(), AOptions.begin(), AOptions.end());
  EXPECT_EQ(RunTovlin(args, env), 0);
  result.out = result.out.substr(result.out.find('\n', result.out.find("Download:  ")) + 1);
  for (size_t i = before; i < server.ConnectionCount(); ++i) {
    if (!server.WaitForHead(i)) continue;
    const std::string request = server.Received(i);
    result.asked.push_back(RangeAsked(request));
    result.paths.push_back(request.substr(4, request.find(' ', 4) - 4));
  }
  return result;
}

std::string KeptLine(const fs::path& ATarget) {
  return "Abgebrochener Download bleibt erhalten: " + ATarget.string() +
         ".tovlin-partial (derselbe Befehl setzt ihn fort)\n";
}

// The stored ranges the record beside ATarget names, as text.
std::string StoredLines(const fs::path& ATarget) {
  const std::string record = ReadWholeFile(ATarget.string() + ".tovlin-record");
  std::string lines;
  for (size_t at = record.find("\nstored "); at != std::string::npos; at = record.find("\nstored ", at + 1)) {
    lines += record.substr(at + 1, record.find('\n', at + 1) - at);
  }
  return lines;
}

const std::set<std::string> kTargetOnly{"doc.bin"};
const std::set<std::string> kKept{"doc.bin", "doc.bin.tovlin-partial", "doc.bin.tovlin-record"};

struct PairCase {
  const char* name;
  std::vector<std::string> first;  // the first run's answers, one connection each
  size_t stored;                   // the bytes it leaves in the partial file (0: none kept)
  std::function<void(const fs::path& ATarget)> between = nullptr;
  std::vector<std::string> second;
  std::vector<std::string> asked;  // what the second run's requests ask for
  std::string result;              // the target after the second run; empty: as it was
  std::set<std::string> files;     // the directory after the second run
  std::string path = "/doc";       // the second run's URL path
};

void Overwrite(const fs::path& AFile, size_t AAt, const std::string& ABytes) {
  std::string bytes = ReadWholeFile(AFile);
  bytes.replace(AAt, ABytes.size(), ABytes);
  WriteWholeFile(AFile, bytes);
}

std::vector<PairCase> PairCases() {
  auto partial = [](const fs::path& ATarget) { return fs::path(ATarget.string() + ".tovlin-partial"); };
  auto record = [](const fs::path& ATarget) { return fs::path(ATarget.string() + ".tovlin-record"); };
  return {
      {.name = "cut in the head: nothing is kept, the next run fetches it whole",
       .first = {"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Le"},
       .stored = 0,
       .second = {Whole(kDoc)},
       .asked = {""},
       .result = kDoc,
       .files = kTargetOnly},
      {.name = "cut early: a fitting part is appended",
       .first = {Cut(kEarly)},
       .stored = kEarly,
       .second = {Rest(50)},
       .asked = {kAskEarly},
       .result = kDoc,
       .files = kTargetOnly},
      {.name = "cut late: a fitting part is appended",
       .first = {Cut(kLate)},
       .stored = kLate,
       .second = {Rest(30808)},
       .asked = {kAskLate},
       .result = kDoc,
       .files = kTargetOnly},
      {.name = "a 200 (the document changed) starts over in the partial file",
       .first = {Cut(kLate)},
       .stored = kLate,
       .second = {Whole(kNew, "ETag: \"v2\"\r\n")},
       .asked = {kAskLate},
       .result = kNew,
       .files = kTargetOnly},
      {.name = "a part of another length starts over at once",
       .first = {Cut(kLate)},
       .stored = kLate,
       .second = {Rest(30808, PatternBytes(50000, 3), "", 50000), Whole(kDoc)},
       .asked = {kAskLate, ""},
       .result = kDoc,
       .files = kTargetOnly},
      {.name = "a part of another version starts over at once",
       .first = {Cut(kLate)},
       .stored = kLate,
       .second = {Rest(30808, kNew, "ETag: \"v2\"\r\n"), Whole(kNew, "ETag: \"v2\"\r\n")},
       .asked = {kAskLate, ""},
       .result = kNew,
       .files = kTargetOnly},
      {.name = "a 416 starts over at once",
       .first = {Cut(kLate)},
       .stored = kLate,
       .second = {Head("416 Range Not Satisfiable", "Content-Length: 0\r\n"), Whole(kDoc)},
       .asked = {kAskLate, ""},
       .result = kDoc,
       .files = kTargetOnly},
      {.name = "no validator any more: the document is taken whole and the partial file goes",
       .first = {Cut(kLate)},
       .stored = kLate,
       .second = {Whole(kNew, "")},
       .asked = {kAskLate},
       .result = kNew,
       .files = kTargetOnly},
      {.name = "the record unreadable: starts over",
       .first = {Cut(kLate)},
       .stored = kLate,
       .between =
           [=](const fs::path& ATarget) { WriteWholeFile(record(ATarget), "tovlin partial download record 1\nurl x"); },
       .second = {Whole(kDoc)},
       .asked = {""},
       .result = kDoc,
       .files = kTargetOnly},
      {.name = "the record of a later version: starts over",
       .first = {Cut(kLate)},
       .stored = kLate,
       .between =
           [=](const fs::path& ATarget) { WriteWholeFile(record(ATarget), "tovlin partial download record 2\n"); },
       .second = {Whole(kDoc)},
       .asked = {""},
       .result = kDoc,
       .files = kTargetOnly},
      {.name = "the record for another URL: starts over",
       .first = {Cut(kLate)},
       .stored = kLate,
       .second = {Whole(kDoc)},
       .asked = {""},
       .result = kDoc,
       .files = kTargetOnly,
       .path = "/other"},
      {.name = "the partial file longer than its record: the rest is not trusted",
       .first = {Cut(kLate)},
       .stored = kLate,
       .between = [=](const fs::path& ATarget) { Overwrite(partial(ATarget), kLate, std::string(500, 'x')); },
       .second = {Rest(30808)},
       .asked = {kAskLate},
       .result = kDoc,
       .files = kTargetOnly},
      {.name = "the partial file shorter than its record: starts over",
       .first = {Cut(kLate)},
       .stored = kLate,
       .between = [=](const fs::path& ATarget) { fs::resize_file(partial(ATarget), 20000); },
       .second = {Whole(kDoc)},
       .asked = {""},
       .result = kDoc,
       .files = kTargetOnly},
      {.name = "its tail overwritten: caught before joining, starts over at once",
       .first = {Cut(kLate)},
       .stored = kLate,
       .between = [=](const fs::path& ATarget) { Overwrite(partial(ATarget), kLate - 10, "?"); },
       .second = {Rest(30808), Whole(kDoc)},
       .asked = {kAskLate, ""},
       .result = kDoc,
       .files = kTargetOnly},
      {.name = "cut again: the partial file grows and is kept",
       .first = {Cut(kEarly)},
       .stored = kEarly,
       .second = {Rest(50).substr(0, Rest(50).size() - 20000)},
       .asked = {kAskEarly},
       .result = "",
       .files = kKept},
  };
}

}  // namespace

TEST(TovlinResume, TheNextRunGoesOnOrStartsOverAndNeverJoinsTwoVersions) {
  for (const PairCase& c : PairCases()) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("tovlin-resume-");
    const fs::path target = scratch.Path() / "doc.bin";
    WriteWholeFile(target, kOld);

    ScriptedServer server;
    const RunResult first = RunOnce(server, target, c.first);
    EXPECT_EQ(first.out, "Fehler beim Download.\n" + (c.stored > 0 ? KeptLine(target) : std::string()));
    EXPECT_EQ(ReadWholeFile(target), kOld);
    if (c.stored > 0) {
      ASSERT_EQ(DirectoryEntries(scratch.Path()), kKept);
      EXPECT_TRUE(ReadWholeFile(target.string() + ".tovlin-partial") == kDoc.substr(0, c.stored));
      EXPECT_EQ(StoredLines(target), "stored 0 " + std::to_string(c.stored) + "\n");
    } else {
      EXPECT_EQ(DirectoryEntries(scratch.Path()), kTargetOnly);
    }
    if (c.between) c.between(target);

    const RunResult second = RunOnce(server, target, c.second, c.path);
    EXPECT_EQ(second.asked, c.asked);
    if (c.result.empty()) {
      EXPECT_EQ(second.out, "Fehler beim Download.\n" + KeptLine(target));
      EXPECT_EQ(ReadWholeFile(target), kOld);
    } else {
      EXPECT_EQ(second.out, "Speichern: " + target.string() + "\n");
      EXPECT_TRUE(ReadWholeFile(target) == c.result) << ReadWholeFile(target).size() << " bytes";
    }
    EXPECT_EQ(DirectoryEntries(scratch.Path()), c.files);
  }
}

// The second run goes to where the bytes came from, and its progress line counts on from
// the stored bytes.
TEST(TovlinResume, TheNextRunAsksWhereTheBytesCameFrom) {
  ScratchDir scratch("tovlin-resume-");
  const fs::path target = scratch.Path() / "doc.bin";
  const std::string moved = Head("302 Found", "Location: /final\r\nContent-Length: 0\r\n");
  ScriptedServer server;
  const RunResult first = RunOnce(server, target, {moved, Cut(kLate)}, "/doc", {"/r"});
  EXPECT_EQ(first.paths, (std::vector<std::string>{"/doc", "/final"}));
  const RunResult second = RunOnce(server, target, {Rest(30808)}, "/doc", {"/r"});
  EXPECT_EQ(second.paths, std::vector<std::string>{"/final"});
  EXPECT_EQ(second.asked, std::vector<std::string>{kAskLate});
  EXPECT_TRUE(ReadWholeFile(target) == kDoc);
}

// The record beside the partial file holds no password, and the next run still answers the
// server's challenge with the one of the URL it is given.
TEST(TovlinResume, TheRecordKeepsNoPasswordAndTheNextRunStillSendsIt) {
  ScratchDir scratch("tovlin-resume-");
  const fs::path target = scratch.Path() / "doc.bin";
  const std::string challenge =
      Head("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n");
  ScriptedServer server;
  RunOnce(server, target, {challenge, Cut(kLate)}, "/doc", {}, "u:s%40cret");
  const std::string record = ReadWholeFile(target.string() + ".tovlin-record");
  EXPECT_NE(record.find("\nurl http://u@127.0.0.1:"), std::string::npos) << record;
  EXPECT_EQ(record.find("cret"), std::string::npos) << record;
  const size_t before = server.ConnectionCount();
  const RunResult second = RunOnce(server, target, {challenge, Rest(30808)}, "/doc", {}, "u:s%40cret");
  EXPECT_EQ(second.asked, (std::vector<std::string>{kAskLate, kAskLate}));
  ASSERT_TRUE(server.WaitForHead(before + 1));
  EXPECT_NE(server.Received(before + 1).find("\r\nAuthorization: Basic dTpzQGNyZXQ=\r\n"), std::string::npos)
      << server.Received(before + 1);
  EXPECT_TRUE(ReadWholeFile(target) == kDoc);
}

// A checksum covers the whole document: the second run hashes what the first one stored
// before the rest, and a document that does not match leaves no partial file to resume.
TEST(TovlinResume, AChecksumCoversTheBytesOfBothRuns) {
  TIdHash hash(TIdHashAlgorithm::Sha256);
  hash.Update(kDoc.data(), kDoc.size());
  const std::string right = "/s:sha-256=" + HexText(hash.Final());
  const std::string wrong = "/s:sha-256=" + std::string(64, '0');
  for (const std::string& option : {right, wrong}) {
    SCOPED_TRACE(option);
    ScratchDir scratch("tovlin-resume-");
    const fs::path target = scratch.Path() / "doc.bin";
    ScriptedServer server;
    RunOnce(server, target, {Cut(kLate)}, "/doc", {option});
    ASSERT_EQ(DirectoryEntries(scratch.Path()),
              (std::set<std::string>{"doc.bin.tovlin-partial", "doc.bin.tovlin-record"}));
    const RunResult second = RunOnce(server, target, {Rest(30808)}, "/doc", {option});
    EXPECT_EQ(second.asked, std::vector<std::string>{kAskLate});
    if (option == right) {
      EXPECT_TRUE(ReadWholeFile(target) == kDoc);
      EXPECT_NE(second.out.find("sha-256 (/s)"), std::string::npos) << second.out;
    } else {
      EXPECT_EQ(second.out.find("Abgebrochener"), std::string::npos) << second.out;
      EXPECT_NE(second.reason.find("Checksum mismatch"), std::string::npos) << second.reason;
      EXPECT_EQ(DirectoryEntries(scratch.Path()), std::set<std::string>{});
    }
  }
}

// A digest field that only the second run's answer carries covers the bytes of both runs
// too: the stored file is read back and hashed once before it replaces the target.
TEST(TovlinResume, ADigestFieldOfTheResumedPartIsCheckedAgainstTheWholeStoredFile) {
  auto field = [](const char* AName, const std::string& AText) {
    TIdHash hash(TIdHashAlgorithm::Sha512);
    hash.Update(AText.data(), AText.size());
    return std::string(AName) + ": sha-512=:" + TIdEncoderMIME().EncodeBytes(hash.Final()) + ":\r\n";
  };
  struct Case {
    const char* name;
    std::string lines;    // the 206's digest field
    const char* checked;  // the line after Speichern; nullptr: a mismatch
  };
  const Case cases[] = {
      {"Repr-Digest of the document", field("Repr-Digest", kDoc), "Gepr\201ft:   sha-512 (Repr-Digest)\n"},
      {"Repr-Digest of another document", field("Repr-Digest", kNew), nullptr},
      {"Content-Digest of the part", field("Content-Digest", kDoc.substr(30808)), ""},
      {"Content-Digest of another part", field("Content-Digest", kNew.substr(30808)), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("tovlin-resume-");
    const fs::path target = scratch.Path() / "doc.bin";
    ScriptedServer server;
    RunOnce(server, target, {Cut(kLate)});
    const RunResult second = RunOnce(server, target, {Rest(30808, kDoc, c.lines)});
    EXPECT_EQ(second.asked, std::vector<std::string>{kAskLate});
    if (c.checked) {
      EXPECT_EQ(second.out, "Speichern: " + target.string() + "\n" + c.checked);
      EXPECT_TRUE(ReadWholeFile(target) == kDoc);
    } else {
      EXPECT_EQ(second.out, "Fehler beim Download.\n");
      EXPECT_NE(second.reason.find("Checksum mismatch (sha-512 from "), std::string::npos) << second.reason;
      EXPECT_EQ(DirectoryEntries(scratch.Path()), std::set<std::string>{});
    }
  }
}

// A file under the partial file's name that tovlin did not make, or one another tovlin is
// writing, ends the download before anything is asked, and the file stays as it is.
TEST(TovlinResume, APartialFileThatIsNotThisRunsIsLeftAlone) {
  struct Case {
    const char* name;
    bool record;  // a record of tovlin's beside it
    bool locked;  // another run holds it
    std::string reason;
  };
  const Case cases[] = {
      {"no record beside it", false, false, "\" was not made by tovlin; it is left as it is." + kEol},
      {"another run writes it", true, true, "\" is being written by another tovlin for the same target." + kEol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("tovlin-resume-");
    const fs::path target = scratch.Path() / "doc.bin";
    WriteWholeFile(target, kOld);
    const std::string partial = target.string() + ".tovlin-partial";
    WriteWholeFile(partial, "mine");
    if (c.record) {
      WriteWholeFile(target.string() + ".tovlin-record",
                     "tovlin partial download record 1\nurl u\nsource u\nvalidator v\nlength 4\nstored 0 4\nend\n");
    }
    std::unique_ptr<TPartialFile> held;
    if (c.locked) held = TPartialFile::Open(target.string(), false);
    ScriptedServer server;
    const RunResult run = RunOnce(server, target, {Whole(kDoc)});
    EXPECT_EQ(run.out, "Fehler beim Download.\n");
    EXPECT_NE(run.reason.find(partial + c.reason), std::string::npos) << run.reason;
    EXPECT_TRUE(run.asked.empty());
    EXPECT_EQ(ReadWholeFile(partial), "mine");
    EXPECT_EQ(ReadWholeFile(target), kOld);
  }
}
