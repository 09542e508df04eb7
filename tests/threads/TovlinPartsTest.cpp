// /p in the downloader itself, against a range server whose answers a policy bends one at a
// time: the target ends as the whole document (the one version the server holds at the
// end), never as a mix of parts that do not fit, and a server that refuses connections gets
// fewer without the download failing. This file also builds into the thread tests that
// scripts/test runs under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/HTTPDocumentClient.h"
#include "app/Tovlin.h"
#include "auth/IdCoderMIME.h"
#include "http/IdHTTPDigest.h"
#include "support/RangeServer.h"
#include "support/ScriptedServer.h"
#include "support/TestFiles.h"
#include "tls/IdHash.h"

using namespace brondle;
using namespace brondle::test;

namespace {

constexpr int64_t kLength = 1024 * 1024 + 333;
const std::string kTag = "\"v1\"";

std::string Pattern(size_t ASize, int ASeed) {
  std::string out(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) out[i] = static_cast<char>((i * 31 + i / 4099 + static_cast<size_t>(ASeed)) % 256);
  return out;
}

const std::string kDoc = Pattern(kLength, 1);
const std::string kChanged = Pattern(kLength - 1000, 2);
// Another version of the same length: only its validator tells it apart.
const std::string kSameLength = Pattern(kLength, 3);

// Where a part's answer that is cut short breaks off.
constexpr int64_t kCutAfter = 4096;
// The first byte of part APart of four: the parts are cut from the back, the front part
// takes what is left.
constexpr int64_t PartStart(int APart) { return APart == 0 ? 0 : kLength - (4 - APart) * ((kLength + 3) / 4); }

// The machine's proxy would take the loopback traffic elsewhere. The whole test suite clears
// it for itself; the thread tests, a program of their own, do it here.
void ClearProxyVariables() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::setenv(name, "", 1);
#endif
  }
}

struct Outcome {
  std::string Out;
  std::vector<int> Waits;
  int Exit = -1;
  std::string Target;
};

Outcome RunParts(const std::string& AUrl, const std::string& ATarget, std::vector<std::string> AOptions) {
  Outcome run;
  std::mutex lock;
  TTovlinEnvironment env;
  env.WriteLine = [&](const std::string& ALine) {
    std::lock_guard<std::mutex> guard(lock);
    run.Out += ALine + "\r\n";
  };
  // The reason of a failure, for the test's report (on Windows it ends in CR LF); no
  // progress line without a clock.
  env.WriteTerminal = [&](std::string_view AText) {
    std::lock_guard<std::mutex> guard(lock);
    if (AText.find('\r') == std::string_view::npos || AText.rfind("Grund: ", 0) == 0) run.Out += std::string(AText);
  };
  env.CreateClient = [] { return MakeHTTPDocumentClient(); };
  env.ReadTimeoutMs = 10000;
  env.Sleep = [&](int ASeconds) {
    std::lock_guard<std::mutex> guard(lock);
    run.Waits.push_back(ASeconds);
  };
  std::vector<std::string> args{AUrl, ATarget};
  args.insert(args.end(), AOptions.begin(), AOptions.end());
  run.Exit = RunTovlin(args, env);
  return run;
}

bool Asked(const std::vector<RangeAsk>& AAsks, const std::function<bool(const RangeAsk&)>& AWhich) {
  return std::any_of(AAsks.begin(), AAsks.end(), AWhich);
}

int RangeAsks(const std::vector<RangeAsk>& AAsks) {
  return static_cast<int>(std::count_if(AAsks.begin(), AAsks.end(), [](const RangeAsk& A) { return A.First >= 0; }));
}

struct Case {
  const char* Name;
  std::string ETag;  // the server's; empty: none
  bool AcceptRanges;
  std::vector<std::string> Options;
  std::function<RangeAnswer(RangeServer&, const RangeAsk&)> Policy;
  // The target afterwards: one of these, whole. After a change, the first version may still
  // be completed by the answers that began before it.
  std::vector<const std::string*> Results;
  // What the server must have been asked, beyond the result.
  std::function<void(const std::vector<RangeAsk>&, const Outcome&)> Check;
};

RangeAnswer Plain(RangeServer&, const RangeAsk&) { return {}; }

// The bent answer was asked for at all: the part at AFirst.
std::function<void(const std::vector<RangeAsk>&, const Outcome&)> AskedAt(int64_t AFirst) {
  return [AFirst](const std::vector<RangeAsk>& AAsks, const Outcome&) {
    EXPECT_TRUE(Asked(AAsks, [&](const RangeAsk& A) { return A.First == AFirst; }));
  };
}

RangeAnswer Answer(const std::function<void(RangeAnswer&)>& ASet) {
  RangeAnswer answer;
  ASet(answer);
  return answer;
}

// The part that begins at AFirst, the first time it is asked for, answered by AAnswer.
std::function<RangeAnswer(RangeServer&, const RangeAsk&)> OncePart(int64_t AFirst, RangeAnswer AAnswer) {
  auto done = std::make_shared<bool>(false);
  return [=](RangeServer&, const RangeAsk& AAsk) {
    if (AAsk.First != AFirst || *done) return RangeAnswer{};
    *done = true;
    return AAnswer;
  };
}

// Made afresh for each run: the bent answers keep counts of their own.
std::vector<Case> Cases() {
  return {
      {"ranges honoured",
       kTag,
       true,
       {"/p"},
       Plain,
       {&kDoc},
       [](const std::vector<RangeAsk>& AAsks, const Outcome&) {
         EXPECT_EQ(AAsks.front().First, -1);  // the first request asks for the document as before
         EXPECT_GE(RangeAsks(AAsks), 3);
         for (const RangeAsk& ask : AAsks) {
           if (ask.First >= 0) {
             EXPECT_EQ(ask.IfRange, kTag) << ask.Head;
           }
         }
         // The last part starts where it should and is asked up to the last byte (by its own
         // connection, or by one that took over its back half before that one began).
         EXPECT_TRUE(Asked(AAsks, [](const RangeAsk& A) { return A.First == PartStart(3); }));
         EXPECT_TRUE(Asked(AAsks, [](const RangeAsk& A) { return A.First >= PartStart(3) && A.Last == kLength - 1; }));
       }},
      {"no Accept-Ranges",
       kTag,
       false,
       {"/p"},
       Plain,
       {&kDoc},
       [](const std::vector<RangeAsk>& AAsks, const Outcome&) { EXPECT_EQ(AAsks.size(), 1u); }},
      {"no validator",
       "",
       true,
       {"/p:8"},
       Plain,
       {&kDoc},
       [](const std::vector<RangeAsk>& AAsks, const Outcome&) { EXPECT_EQ(AAsks.size(), 1u); }},
      {"a 200 to a part",
       kTag,
       true,
       {"/p"},
       OncePart(PartStart(2), Answer([](RangeAnswer& A) { A.Whole = true; })),
       {&kDoc},
       AskedAt(PartStart(2))},
      {"a wrong Content-Range",
       kTag,
       true,
       {"/p"},
       OncePart(PartStart(1), Answer([](RangeAnswer& A) { A.ContentRange = "bytes 0-99/" + std::to_string(kLength); })),
       {&kDoc},
       AskedAt(PartStart(1))},
      {"another validator on one part",
       kTag,
       true,
       {"/p"},
       OncePart(PartStart(2), Answer([](RangeAnswer& A) {
                  A.ETag = "\"v2\"";
                  A.Bytes = &kSameLength;
                })),
       {&kDoc},
       AskedAt(PartStart(2))},
      {"the document changed mid-download",
       kTag,
       true,
       {"/p"},
       [ranged = std::make_shared<int>(0)](RangeServer& AServer, const RangeAsk& AAsk) {
         // From the second part asked on, the server holds another version.
         if (AAsk.First >= 0 && ++*ranged == 2) AServer.ChangeDocument(kChanged, "\"v2\"");
         return RangeAnswer{};
       },
       {&kChanged, &kDoc},
       [](const std::vector<RangeAsk>& AAsks, const Outcome& ARun) {
         // The second version is fetched again from its first byte, not joined to parts of the
         // first.
         if (ARun.Target == kChanged) {
           EXPECT_EQ(AAsks.back().First, -1);
         }
       }},
      {"503 on the third connection",
       kTag,
       true,
       {"/p"},
       [](RangeServer&, const RangeAsk& AAsk) {
         return Answer([&](RangeAnswer& A) { A.Status = AAsk.Connection == 2 ? 503 : 0; });
       },
       {&kDoc},
       nullptr},
      {"a reset on the third connection",
       kTag,
       true,
       {"/p"},
       [](RangeServer&, const RangeAsk& AAsk) {
         RangeAnswer answer;
         answer.ResetNow = AAsk.Connection == 2;
         return answer;
       },
       {&kDoc},
       nullptr},
      {"extra connects refused",
       kTag,
       true,
       {"/p"},
       [](RangeServer& AServer, const RangeAsk& AAsk) {
         if (AAsk.Index == 0) AServer.StopAccepting();
         RangeAnswer answer;
         answer.Piece = 16 * 1024;
         answer.PauseMs = 10;
         return answer;
       },
       {&kDoc},
       [](const std::vector<RangeAsk>& AAsks, const Outcome&) { EXPECT_EQ(AAsks.size(), 1u); }},
      {"extra connections reset once the first one has read on through their parts",
       kTag,
       true,
       {"/p"},
       [](RangeServer& AServer, const RangeAsk& AAsk) {
         RangeAnswer answer;
         if (AAsk.Index == 0) return answer;
         // Held until the first answer is all sent: the first connection has taken over the
         // parts of these, which had asked but stored nothing.
         const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         while (AServer.BodyBytesSent() < kLength && std::chrono::steady_clock::now() < limit) {
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         answer.ResetNow = true;
         return answer;
       },
       {&kDoc},
       nullptr},
      {"one slow part taken over",
       kTag,
       true,
       {"/p"},
       [](RangeServer&, const RangeAsk& AAsk) {
         RangeAnswer answer;
         if (AAsk.First == PartStart(3)) {
           answer.Piece = 4096;
           answer.PauseMs = 20;
         }
         return answer;
       },
       {&kDoc},
       [](const std::vector<RangeAsk>& AAsks, const Outcome&) {
         EXPECT_TRUE(Asked(AAsks, [](const RangeAsk& A) { return A.First > PartStart(3) && A.First < kLength; }));
       }},
      {"a connection cut mid-part with /w",
       kTag,
       true,
       {"/p", "/w:3"},
       [](RangeServer&, const RangeAsk& AAsk) {
         RangeAnswer answer;
         // Cut soon after the start: a connection that runs dry takes over half of what is
         // left of a part, so even a part taken over several times before its connection got
         // to it reaches past the cut.
         if (AAsk.First == PartStart(1)) answer.CloseAfter = kCutAfter;
         // The first answer slower still: the broken part's connection has stored bytes
         // before the first one could reach its part and take it over.
         if (AAsk.Index == 0) {
           answer.Piece = 4096;
           answer.PauseMs = 10;
         }
         return answer;
       },
       {&kDoc},
       [](const std::vector<RangeAsk>& AAsks, const Outcome& ARun) {
         // That part is asked again from where it broke off; the others once each.
         const auto cut =
             std::find_if(AAsks.begin(), AAsks.end(), [](const RangeAsk& A) { return A.First == PartStart(1); });
         ASSERT_NE(cut, AAsks.end());
         const int64_t brokeOff = cut->First + kCutAfter;
         EXPECT_TRUE(Asked(AAsks, [&](const RangeAsk& A) { return A.First == brokeOff && A.Last <= cut->Last; }));
         for (int part : {2, 3}) {
           EXPECT_EQ(
               std::count_if(AAsks.begin(), AAsks.end(), [&](const RangeAsk& A) { return A.First == PartStart(part); }),
               1);
         }
         EXPECT_NE(ARun.Out.find("Neuer Versuch 1 von 3"), std::string::npos) << ARun.Out;
       }},
  };
}

}  // namespace

// The first answer comes slowly enough for the other connections to start on their parts
// before it reaches the end of its own (it would take over a part whose owner has not begun,
// otherwise), also on a loaded machine.
void SlowFirstAnswer(const RangeAsk& AAsk, RangeAnswer& AAnswer) {
  if (AAsk.Index == 0 && AAnswer.Piece == 0) {
    AAnswer.Piece = 4096;
    AAnswer.PauseMs = 10;
  }
}

TEST(TovlinParts, EndAsTheWholeDocumentWhateverAPartsAnswerDoes) {
  ClearProxyVariables();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir("tovlin-parts-");
    const auto target = dir.Path() / "doc.bin";
    RangeServer server(kDoc, c.ETag, c.AcceptRanges);
    server.SetPolicy([&server, policy = c.Policy](const RangeAsk& AAsk) {
      RangeAnswer answer = policy(server, AAsk);
      SlowFirstAnswer(AAsk, answer);
      return answer;
    });
    Outcome run = RunParts(server.BaseUrl() + "/doc.bin", target.string(), c.Options);
    EXPECT_EQ(run.Exit, 0);
    EXPECT_EQ(run.Out.find("Fehler"), std::string::npos) << run.Out;
    run.Target = ReadWholeFile(target);
    EXPECT_TRUE(std::any_of(c.Results.begin(), c.Results.end(), [&](const std::string* A) { return *A == run.Target; }))
        << "target of " << run.Target.size() << " bytes, wanted " << c.Results.front()->size();
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::set<std::string>{"doc.bin"});
    if (c.Check) c.Check(server.Asks(), run);
  }
}

TBytes Hashed(TIdHashAlgorithm AAlgorithm, const std::string& AText) {
  TIdHash hash(AAlgorithm);
  hash.Update(AText.data(), AText.size());
  return hash.Final();
}
std::string Hex(TIdHashAlgorithm AAlgorithm, const std::string& AText) { return HexText(Hashed(AAlgorithm, AText)); }
// A digest field of AText: "Repr-Digest: sha-256=:<base64>:".
std::string Field(const char* AName, TIdHashAlgorithm AAlgorithm, const std::string& AText) {
  return std::string(AName) + ": " + HashAlgorithmName(AAlgorithm) +
         "=:" + TIdEncoderMIME().EncodeBytes(Hashed(AAlgorithm, AText)) + ":\r\n";
}

constexpr auto k256 = TIdHashAlgorithm::Sha256;
constexpr auto k512 = TIdHashAlgorithm::Sha512;
const std::string kOld = "the target as it was\n";

std::string Mismatch(TIdHashAlgorithm AAlgorithm, const std::string& ASource, const std::string& AExpectedOf,
                     const std::string& AComputedOf) {
  return "Grund: Checksum mismatch (" + std::string(HashAlgorithmName(AAlgorithm)) + " from " + ASource +
         "): expected " + Hex(AAlgorithm, AExpectedOf) + ", computed " + Hex(AAlgorithm, AComputedOf) + ".";
}

struct DigestCase {
  const char* Name;
  std::vector<std::string> Options;  // /p and any /s
  // The header lines of the answer to AAsk, made from the body sent.
  std::function<std::string(const RangeAsk& AAsk, const std::string& ABody)> Lines;
  bool Saved;        // the target became the document; else it stayed as it was
  std::string Said;  // the line that tells what was checked, or the reason of the failure
  // Parts asked for at the least: a part that fails its check ends the download at once,
  // maybe before a second one was asked for.
  int RangeAsks = 2;
};

TEST(TovlinParts, ReplaceTheTargetOnlyWhenTheAssembledFileMatchesItsDigests) {
  ClearProxyVariables();
  const std::string right256 = "/s:sha-256=" + Hex(k256, kDoc);
  const auto none = [](const RangeAsk&, const std::string&) { return std::string(); };
  const auto repr = [](TIdHashAlgorithm AAlgorithm, const std::string& AOf) {
    return [=](const RangeAsk&, const std::string&) { return Field("Repr-Digest", AAlgorithm, AOf); };
  };
  // Every answer's Content-Digest is of its own body (a 200's: the document; a 206's: the
  // part), except the parts' when AWrongParts. A part's answer left early, its back half
  // taken over by another connection, proves nothing, so which part fails first is open.
  const auto content = [](bool AWrongParts) {
    return [=](const RangeAsk& AAsk, const std::string& ABody) {
      return Field("Content-Digest", k256, AWrongParts && AAsk.First >= 0 ? kChanged.substr(0, 100) : ABody);
    };
  };
  const DigestCase cases[] = {
      {"/s right", {"/p", right256}, none, true, "Gepr\201ft:   sha-256 (/s)"},
      {"/s wrong", {"/p", "/s:sha-256=" + Hex(k256, kChanged)}, none, false, Mismatch(k256, "/s", kChanged, kDoc)},
      {"Repr-Digest right", {"/p"}, repr(k512, kDoc), true, "Gepr\201ft:   sha-512 (Repr-Digest)"},
      {"Repr-Digest wrong", {"/p"}, repr(k512, kChanged), false, Mismatch(k512, "Repr-Digest", kChanged, kDoc)},
      {"/s right, Repr-Digest wrong",
       {"/p:3", right256},
       repr(k256, kChanged),
       false,
       Mismatch(k256, "Repr-Digest", kChanged, kDoc)},
      {"Content-Digest of the 200 and of each part right",
       {"/p"},
       content(false),
       true,
       "Gepr\201ft:   sha-256 (Content-Digest)"},
      {"Content-Digest of the parts wrong",
       {"/p"},
       content(true),
       false,
       "Grund: Checksum mismatch (sha-256 from Content-Digest of the part): expected " +
           Hex(k256, kChanged.substr(0, 100)) + ", computed ",
       1},
  };
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir("tovlin-parts-");
    const auto target = dir.Path() / "doc.bin";
    WriteWholeFile(target, kOld);
    RangeServer server(kDoc, kTag);
    server.SetPolicy([lines = c.Lines](const RangeAsk& AAsk) {
      RangeAnswer answer;
      answer.Lines = [lines, AAsk](const std::string& ABody) { return lines(AAsk, ABody); };
      SlowFirstAnswer(AAsk, answer);
      return answer;
    });
    const Outcome run = RunParts(server.BaseUrl() + "/doc.bin", target.string(), c.Options);
    EXPECT_EQ(run.Exit, 0);
    // The document came in parts, side by side: the check is the one of the assembled file.
    EXPECT_GE(RangeAsks(server.Asks()), c.RangeAsks);
    EXPECT_NE(run.Out.find(c.Said), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("Fehler beim Download.") == std::string::npos, c.Saved) << run.Out;
    EXPECT_TRUE(ReadWholeFile(target) == (c.Saved ? kDoc : kOld));
    // A mismatch leaves no partial file to be continued: its bytes cannot be trusted.
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::set<std::string>{"doc.bin"});
  }
}

// The stored ranges a record beside the partial file names.
std::vector<std::pair<int64_t, int64_t>> RecordedRanges(const std::string& ARecord) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (size_t at = ARecord.find("\nstored "); at != std::string::npos; at = ARecord.find("\nstored ", at + 1)) {
    const size_t from = at + 8;
    const size_t blank = ARecord.find(' ', from);
    ranges.emplace_back(std::stoll(ARecord.substr(from, blank - from)), std::stoll(ARecord.substr(blank + 1)));
  }
  return ranges;
}

TEST(TovlinParts, ARunStoppedMidWayIsCompletedByTheNextOneWithoutPAskingOnlyForTheGaps) {
  ClearProxyVariables();
  ScratchDir dir("tovlin-parts-");
  const auto target = dir.Path() / "doc.bin";
  RangeServer server(kDoc, kTag);
  const std::string url = server.BaseUrl() + "/doc.bin";
  // First run: every answer breaks off after its first 200 KiB, so each connection stores
  // some of its part; then the server answers nothing but 404.
  server.SetPolicy([](const RangeAsk& AAsk) {
    RangeAnswer answer;
    if (AAsk.Index >= 4) {
      answer.Status = 404;
      return answer;
    }
    answer.CloseAfter = 200 * 1024;
    answer.Piece = 8 * 1024;
    answer.PauseMs = AAsk.Index == 0 ? 5 : 0;
    return answer;
  });
  const Outcome first = RunParts(url, target.string(), {"/p"});
  EXPECT_NE(first.Out.find("Fehler beim Download."), std::string::npos) << first.Out;
  EXPECT_FALSE(std::filesystem::exists(target));
  const std::string record = ReadWholeFile(dir.Path() / "doc.bin.tovlin-record");
  const std::vector<std::pair<int64_t, int64_t>> recorded = RecordedRanges(record);
  ASSERT_GE(recorded.size(), 2u) << record;
  // Only bytes that reached the partial file are counted, each where it belongs.
  const std::string partial = ReadWholeFile(dir.Path() / "doc.bin.tovlin-partial");
  for (const auto& [from, to] : recorded) {
    ASSERT_LE(to, static_cast<int64_t>(partial.size()));
    EXPECT_EQ(partial.compare(static_cast<size_t>(from), static_cast<size_t>(to - from), kDoc,
                              static_cast<size_t>(from), static_cast<size_t>(to - from)),
              0)
        << "stored " << from << " " << to;
  }

  // Second run, the same command without /p: it asks for the gaps alone.
  const size_t asked = server.Asks().size();
  server.SetPolicy(nullptr);
  const Outcome second = RunParts(url, target.string(), {});
  EXPECT_EQ(second.Out.find("Fehler"), std::string::npos) << second.Out;
  EXPECT_TRUE(ReadWholeFile(target) == kDoc);
  EXPECT_EQ(DirectoryEntries(dir.Path()), std::set<std::string>{"doc.bin"});
  const std::vector<RangeAsk> asks = server.Asks();
  ASSERT_GT(asks.size(), asked + 1);
  for (size_t i = asked; i < asks.size(); ++i) {
    const RangeAsk& ask = asks[i];
    SCOPED_TRACE(ask.Head);
    ASSERT_GE(ask.First, 0);
    EXPECT_EQ(ask.IfRange, kTag);
    ASSERT_GE(ask.Last, ask.First);
    // Inside one gap, where a few bytes before it may be asked again to check the tail.
    const bool inGap = std::any_of(recorded.begin(), recorded.end(), [&](const std::pair<int64_t, int64_t>& A) {
      const auto next = std::find(recorded.begin(), recorded.end(), A) + 1;
      const int64_t gapEnd = next == recorded.end() ? kLength : next->first;
      return ask.First >= A.first + (A.second - A.first) / 2 && ask.First <= A.second && ask.Last < gapEnd;
    });
    EXPECT_TRUE(inGap) << "asked " << ask.First << "-" << ask.Last << " beside " << record;
  }
}

TEST(TovlinParts, AfterARedirectThePartsGoToTheFinalUrl) {
  ClearProxyVariables();
  ScratchDir dir("tovlin-parts-");
  const auto target = dir.Path() / "doc.bin";
  RangeServer final(kDoc, kTag);
  final.SetPolicy([](const RangeAsk& AAsk) {
    RangeAnswer answer;
    if (AAsk.Index == 0) {
      answer.Piece = 4096;
      answer.PauseMs = 10;
    }
    return answer;
  });
  // The first server only redirects, once; a part that came to it would find no script.
  ScriptedServer first;
  first.AddConnection(ConnScript().AwaitHead().Send("HTTP/1.1 302 Found\r\nLocation: " + final.BaseUrl() +
                                                    "/moved.bin\r\nContent-Length: 0\r\n\r\n"));
  const Outcome run = RunParts(first.BaseUrl() + "/doc.bin", target.string(), {"/r", "/p"});
  EXPECT_EQ(run.Out.find("Fehler"), std::string::npos) << run.Out;
  EXPECT_TRUE(ReadWholeFile(target) == kDoc);
  EXPECT_EQ(first.ConnectionCount(), 1u);
  const std::vector<RangeAsk> asks = final.Asks();
  EXPECT_GE(RangeAsks(asks), 3);
  for (const RangeAsk& ask : asks) EXPECT_EQ(ask.Head.rfind("GET /moved.bin ", 0), 0u) << ask.Head;
}
