#include "app/Tovlin.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "support/TestFiles.h"

using namespace brondle;

namespace {

struct Recorder {
  std::string out;
  TTovlinEnvironment Env(std::function<std::unique_ptr<TDocumentClient>()> AFactory) {
    TTovlinEnvironment env;
    env.WriteLine = [this](const std::string& ALine) { out += ALine + "\r\n"; };
    env.CreateClient = std::move(AFactory);
    return env;
  }
};

class FailingClient : public TDocumentClient {
 public:
  std::string GetDocument(const std::string&) override { throw std::bad_alloc(); }
};

// A client with GetDocument alone: no body events, and an answer that says nothing.
class DocumentOnlyClient : public TDocumentClient {
 public:
  explicit DocumentOnlyClient(std::string ABody) : FBody(std::move(ABody)) {}
  std::string GetDocument(const std::string&) override { return FBody; }

 private:
  std::string FBody;
};

// Records the read time-out it is given, and fails its GET.
class TimeoutRecorder : public TDocumentClient {
 public:
  explicit TimeoutRecorder(int32_t& ASeen) : FSeen(ASeen) {}
  std::string GetDocument(const std::string&) override { throw EIdException("no server"); }
  void SetReadTimeout(int32_t AMilliseconds) override { FSeen = AMilliseconds; }

 private:
  int32_t& FSeen;
};

}  // namespace

TEST(TovlinDriver, WithWASilentServerIsGivenUpAfterAMinute) {
  struct Case {
    const char* option;
    int32_t timeout;
  };
  const Case cases[] = {{"-", kTovlinReadTimeoutMs},
                        {"/w", kTovlinStallTimeoutMs},
                        {"/w:3", kTovlinStallTimeoutMs},
                        {"/w:0", kTovlinReadTimeoutMs}};
  EXPECT_EQ(kTovlinStallTimeoutMs, 60 * 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    int32_t seen = 0;
    Recorder rec;
    auto env = rec.Env([&] { return std::unique_ptr<TDocumentClient>(std::make_unique<TimeoutRecorder>(seen)); });
    env.Sleep = [](int) {};
    EXPECT_EQ(RunTovlin({"h/x", "t", c.option, "/q"}, env), 0);
    EXPECT_EQ(seen, c.timeout);
  }
}

TEST(TovlinDriver, AClientThatOnlyGetsDocumentsHasItsBodyStored) {
  for (const std::string& body : {std::string("the whole document\n"), std::string()}) {
    SCOPED_TRACE(body.size());
    brondle::test::ScratchDir scratch("tovlin-driver-");
    const auto target = scratch.Path() / "doc.txt";
    brondle::test::WriteWholeFile(target, "old");
    Recorder rec;
    auto env = rec.Env([&] { return std::unique_ptr<TDocumentClient>(std::make_unique<DocumentOnlyClient>(body)); });
    EXPECT_EQ(RunTovlin({"h/x", target.string()}, env), 0);
    EXPECT_EQ(brondle::test::ReadWholeFile(target), body);
    EXPECT_EQ(rec.out.find("Fehler"), std::string::npos) << rec.out;
  }
}

TEST(TovlinDriver, ClientThatCannotBeCreatedEndsWithReportAndExitCodeOne) {
  for (const char* option : {"/q", "-"}) {
    SCOPED_TRACE(option);
    Recorder rec;
    const auto env = rec.Env(
        []() -> std::unique_ptr<TDocumentClient> { EIdStackInitializationFailed::ThrowNew("socket library missing"); });
    EXPECT_EQ(RunTovlin({"http://h/x", "t", option}, env), 1);
    const std::string report = "Abbruch durch EIdStackInitializationFailed: socket library missing\r\n";
    ASSERT_GE(rec.out.size(), report.size());
    EXPECT_EQ(rec.out.substr(rec.out.size() - report.size()), report);
    if (option[0] == '/') {
      EXPECT_EQ(rec.out, report);
    }
  }
}

TEST(TovlinDriver, AnyFailureOfTheRequestGivesTheErrorLine) {
  Recorder rec;
  const auto env = rec.Env([] { return std::unique_ptr<TDocumentClient>(std::make_unique<FailingClient>()); });
  EXPECT_EQ(RunTovlin({"h/x", "t"}, env), 0);
  EXPECT_NE(rec.out.find("Download:  http://h/x\r\nFehler beim Download.\r\n"), std::string::npos);
}

TEST(TovlinDriver, ConsoleTextTurnsCodePageBytesIntoUtf8) {
  EXPECT_EQ(Cp850ToUtf8("mu\xE1 f\x81r"), "mu\xC3\x9F f\xC3\xBCr");
  EXPECT_EQ(Cp850ToUtf8("plain"), "plain");
  Recorder rec;
  auto env = rec.Env(nullptr);
  env.ConsoleText = [](std::string_view t) { return Cp850ToUtf8(t); };
  WriteUsage(env);
  EXPECT_NE(rec.out.find("Es mu\xC3\x9F ein"), std::string::npos);
  EXPECT_NE(rec.out.find("f\xC3\xBCr die"), std::string::npos);
}

TEST(TovlinOptions, EachOptionIsAnArgumentOfItsOwnInAnyOrderAndCase) {
  struct Case {
    std::vector<std::string> args;  // the arguments after the target
    bool quiet;
    bool redirects;
    int retries;
  };
  const Case cases[] = {
      {{}, false, false, 0},
      {{"/q"}, true, false, 0},
      {{"/Q"}, true, false, 0},
      {{"other", "/q"}, true, false, 0},
      {{"/q", "other"}, true, false, 0},
      {{"/q", "/Q"}, true, false, 0},
      {{"/r"}, false, true, 0},
      {{"/R", "/q"}, true, true, 0},
      {{"/q", "x", "/r"}, true, true, 0},
      {{"-q"}, false, false, 0},
      {{"/qq"}, false, false, 0},
      {{"/qr"}, false, false, 0},
      {{"q"}, false, false, 0},
      {{"/q "}, false, false, 0},
      {{"-r", "/rr"}, false, false, 0},
      {{"/"}, false, false, 0},
      {{""}, false, false, 0},
      {{"/w"}, false, false, 5},
      {{"/W:12", "/q"}, true, false, 12},
      {{"/q", "/w:0"}, true, false, 0},
      {{"/w:100"}, false, false, 100},
      {{"/w:101"}, false, false, 100},
      {{"/w:x"}, false, false, 0},
      {{"/w", "/w:3"}, false, false, 3},
      {{"/r", "/w:2", "/Q"}, true, true, 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    SCOPED_TRACE(shown);
    const TTovlinOptions options = ReadTovlinOptions(c.args);
    EXPECT_EQ(options.Quiet, c.quiet);
    EXPECT_EQ(options.FollowRedirects, c.redirects);
    EXPECT_EQ(options.Retries, c.retries);
  }
}
