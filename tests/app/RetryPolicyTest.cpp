#include "app/RetryPolicy.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "http/IdSSL.h"
#include "message/IdHttpDate.h"
#include "platform/Errors.h"
#include "stack/IdStackBSDBase.h"

using namespace brondle;

TEST(RetryOption, IsSlashWWithAnOptionalDecimalCount) {
  struct Case {
    const char* Arg;
    std::optional<int> Want;
  };
  const Case cases[] = {
      {"/w", 5},       {"/W", 5},     {"/w:0", 0},     {"/W:7", 7},
      {"/w:100", 100}, {"/w:007", 7}, {"/w:101", 100}, {"/w:99999999999999999999999", 100},
      {"/w:", {}},     {"/w:-1", {}}, {"/w:+3", {}},   {"/w:0x10", {}},
      {"/w:3 ", {}},   {"/w3", {}},   {"/wait", {}},   {"-w", {}},
      {"/q", {}},      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arg);
    EXPECT_EQ(ReadRetryOption(c.Arg), c.Want);
  }
}

TEST(RetryPolicy, OnlyFailuresThatMayPassAreTriedAgain) {
  struct Case {
    const char* Name;
    std::function<void()> Raise;
    bool MayPass;
  };
  // ACode is captured by value because the returned closure runs after this call has ended.
  auto status = [](int32_t ACode) {
    return [ACode] { throw EIdHTTPProtocolException(ACode, "HTTP/1.1 " + std::to_string(ACode) + " X"); };
  };
  auto socket = [](int32_t ACode) { return [ACode] { throw EIdSocketError(ACode, "Socket Error"); }; };
  const Case cases[] = {
      {"408", status(408), true},
      {"429", status(429), true},
      {"500", status(500), true},
      {"502", status(502), true},
      {"503", status(503), true},
      {"504", status(504), true},
      {"404", status(404), false},
      {"403", status(403), false},
      {"410", status(410), false},
      {"501", status(501), false},
      {"505", status(505), false},
      {"301", status(301), false},
      {"refused", socket(Id_WSAECONNREFUSED), true},
      {"reset", socket(Id_WSAECONNRESET), true},
      {"aborted", socket(Id_WSAECONNABORTED), true},
      {"timed out", socket(Id_WSAETIMEDOUT), true},
      {"host not found", socket(11001), false},
      {"read time-out", [] { EIdReadTimeout::ThrowNew("Read timed out."); }, true},
      {"connect time-out", [] { EIdConnectTimeout::ThrowNew("Connect timed out."); }, true},
      {"body cut short", [] { EIdBodyCutShort::ThrowNew("cut"); }, true},
      {"closed before the answer", [] { EIdConnClosedGracefully::ThrowNew("closed"); }, true},
      {"partial answer for another range", [] { EIdHTTPRangeMismatch::ThrowNew("elsewhere"); }, true},
      {"handshake broke off", [] { EIdTLSHandshakeError::ThrowNew("TLS handshake failed"); }, true},
      {"secure session broke", [] { EIdTLSError::ThrowNew("bad record mac"); }, true},
      {"certificate refused", [] { EIdTLSVerifyError::ThrowNew("certificate verify failed"); }, false},
      {"malformed answer", [] { EIdMalformedResponse::ThrowNew("bad"); }, false},
      {"full disk", [] { throw EWriteError("Stream write error. No space left on device"); }, false},
      {"no permission", [] { throw EFCreateError("Cannot create file"); }, false},
      {"other", [] { EIdException::ThrowNew("other"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Raise();
      // Reached only when Raise returns; without it such a case would pass unchecked.
      ADD_FAILURE() << "nothing raised";
    } catch (const std::exception& e) {
      EXPECT_EQ(FailureMayPass(e), c.MayPass);
    }
  }
}

TEST(RetryPolicy, WaitsDoubleUpToAMinuteOrFollowTheServerUpToFiveMinutes) {
  std::vector<int> waits;
  // The retry number counts from 1: retry 6 gives 2^5 = 32, and retry 7 would give 64 and is held
  // at 60.
  for (int retry = 1; retry <= 9; ++retry) waits.push_back(BackoffSeconds(retry));
  EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  // A hundred doublings would not fit an int, so the cap must hold for large retry numbers too.
  EXPECT_EQ(BackoffSeconds(100), 60);

  const TDateTime now = HttpDateToLocal("Sun, 06 Nov 1994 08:49:37 GMT");
  struct Case {
    const char* Value;
    std::optional<int> Want;
  };
  // Dates count from now: 08:50:07 less 08:49:37 is 30 s in each of the three date forms, an hour
  // ahead is cut to 300 and a past date gives 0. An empty result means the text could not be used.
  const Case cases[] = {
      {"0", 0},
      {"120", 120},
      {" 7 ", 7},
      {"300", 300},
      {"301", 300},
      {"99999999999999999999999", 300},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30},
      {"Sunday, 06-Nov-94 08:50:07 GMT", 30},
      {"Sun Nov  6 08:50:07 1994", 30},
      {"Sun, 06 Nov 1994 09:49:37 GMT", 300},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0},
      {"-5", {}},
      {"1.5", {}},
      {"soon", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(RetryAfterSeconds(c.Value, now), c.Want);
  }
}

namespace {

// A run over scripted attempts: each entry raises (or, when empty, succeeds).
struct ScriptedRun {
  std::vector<std::function<void()>> attempts;
  std::string retryAfter;
  size_t made = 0;
  std::vector<std::string> lines;
  std::vector<int> waits;

  // The callbacks hold this, so the ScriptedRun must outlive the returned run and stay where it
  // is.
  TRetryRun Make(int ARetries) {
    TRetryRun run;
    run.Retries = ARetries;
    run.Attempt = [this] {
      // made goes up before the step runs, so an attempt that throws is counted too; at() throws
      // when the run asks for more attempts than were scripted.
      const auto& step = attempts.at(made++);
      if (step) step();
    };
    run.Judge = [this](const std::exception& AFailure) {
      return TFailedAttempt{FailureMayPass(AFailure), AFailure.what(), retryAfter};
    };
    run.Announce = [this](const std::string& ALine) { lines.push_back(ALine); };
    run.Wait = [this](int ASeconds) { waits.push_back(ASeconds); };
    run.Now = [] { return HttpDateToLocal("Sun, 06 Nov 1994 08:49:37 GMT"); };
    return run;
  }
};

void Refused() { throw EIdSocketError(Id_WSAECONNREFUSED, "Connection refused."); }
void Unavailable() { throw EIdHTTPProtocolException(503, "HTTP/1.1 503 Service Unavailable"); }
void NotFound() { throw EIdHTTPProtocolException(404, "HTTP/1.1 404 Not Found"); }

}  // namespace

TEST(RetryRun, TriesAgainUntilItSucceedsAndSaysSoBeforeEachWait) {
  ScriptedRun s;
  // nullptr becomes an empty function, which Attempt takes as success.
  s.attempts = {Refused, Unavailable, nullptr};
  s.Make(5).Run();
  EXPECT_EQ(s.made, 3u);
  EXPECT_EQ(s.lines, (std::vector<std::string>{"Neuer Versuch 1 von 5 in 1 s: Connection refused.",
                                               "Neuer Versuch 2 von 5 in 2 s: HTTP/1.1 503 Service Unavailable"}));
  EXPECT_EQ(s.waits, (std::vector<int>{1, 2}));
}

TEST(RetryRun, AFailureThatCannotPassEndsTheRunAtOnce) {
  ScriptedRun s;
  // The success behind the 404 must stay unused, so made ends at 2.
  s.attempts = {Refused, NotFound, nullptr};
  try {
    s.Make(5).Run();
    ADD_FAILURE() << "the 404 did not end the run";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 404);
  }
  EXPECT_EQ(s.made, 2u);
  EXPECT_EQ(s.waits, (std::vector<int>{1}));
}

TEST(RetryRun, RunsOutAfterTheLastAttemptWithItsFailure) {
  for (const int retries : {0, 1, 3}) {
    SCOPED_TRACE(retries);
    ScriptedRun s;
    s.attempts.assign(static_cast<size_t>(retries), Refused);
    s.attempts.push_back(Unavailable);
    s.attempts.push_back(nullptr);
    EXPECT_THROW(s.Make(retries).Run(), EIdHTTPProtocolException);
    EXPECT_EQ(s.made, static_cast<size_t>(retries) + 1);
    // Asserted, not expected: back() of an empty list would end every test after this one.
    ASSERT_EQ(s.lines.size(), static_cast<size_t>(retries));
    if (retries == 3) {
      EXPECT_EQ(s.lines.back(), "Neuer Versuch 3 von 3 in 4 s: Connection refused.");
    }
  }
}

TEST(RetryRun, TheServersRetryAfterSetsTheWait) {
  struct Case {
    const char* RetryAfter;
    std::vector<int> Waits;
  };
  const Case cases[] = {
      {"0", {0, 0}},        {"17", {17, 17}}, {"86400", {300, 300}}, {"Sun, 06 Nov 1994 08:49:47 GMT", {10, 10}},
      {"whenever", {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.RetryAfter);
    ScriptedRun s;
    s.retryAfter = c.RetryAfter;
    s.attempts = {Unavailable, Unavailable, nullptr};
    s.Make(2).Run();
    EXPECT_EQ(s.waits, c.Waits);
  }
}

// Attempts judged as given: 'p' progressed, 'f' failed without progress, 's' found the stored
// bytes wrong, 'x' failed for good, '.' succeeded.
TEST(RetryRun, ProgressCountsNoAttemptAndAStartOverComesAtOnceOnce) {
  struct Case {
    const char* Name;
    int Retries;
    const char* Script;
    size_t Made;
    bool Succeeds;
    std::vector<int> Waits{};
    std::vector<std::string> Numbers{};  // "k von N" of each retry line
  };
  const Case cases[] = {
      {.Name = "progress keeps a run going past its retries",
       .Retries = 2,
       .Script = "pppff.",
       .Made = 6,
       .Succeeds = true,
       .Waits = {1, 1, 1, 2, 4},
       .Numbers = {"1", "1", "1", "1", "2"}},
      {.Name = "the waits begin again after progress",
       .Retries = 4,
       .Script = "ffpff.",
       .Made = 6,
       .Succeeds = true,
       .Waits = {1, 2, 1, 2, 4},
       .Numbers = {"1", "2", "3", "3", "4"}},
      {.Name = "the retries run out between progress",
       .Retries = 1,
       .Script = "fpff",
       .Made = 3,
       .Succeeds = false,
       .Waits = {1, 1},
       .Numbers = {"1", "1"}},
      {.Name = "without retries progress tries nothing again",
       .Retries = 0,
       .Script = "p.",
       .Made = 1,
       .Succeeds = false},
      {.Name = "a start over comes without a wait, also without retries",
       .Retries = 0,
       .Script = "s.",
       .Made = 2,
       .Succeeds = true},
      {.Name = "a second start over is judged like any failure",
       .Retries = 0,
       .Script = "ss.",
       .Made = 2,
       .Succeeds = false},
      {.Name = "a second start over with retries waits like one",
       .Retries = 2,
       .Script = "ss.",
       .Made = 3,
       .Succeeds = true,
       .Waits = {1},
       .Numbers = {"1"}},
      {.Name = "a failure for good ends it",
       .Retries = 5,
       .Script = "px",
       .Made = 2,
       .Succeeds = false,
       .Waits = {1},
       .Numbers = {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string script = c.Script;
    size_t made = 0;
    std::vector<int> waits;
    std::vector<std::string> numbers;
    TRetryRun run;
    run.Retries = c.Retries;
    run.Attempt = [&] {
      const char step = script.at(made++);
      if (step != '.') throw EIdException(std::string(1, step));
    };
    run.Judge = [&](const std::exception& AFailure) {
      const char step = AFailure.what()[0];
      TFailedAttempt verdict{step != 'x', "why", {}};
      verdict.Progressed = step == 'p';
      verdict.StartOverAtOnce = step == 's';
      return verdict;
    };
    run.Announce = [&](const std::string& ALine) {
      const size_t at = std::string("Neuer Versuch ").size();
      numbers.push_back(ALine.substr(at, ALine.find(' ', at) - at));
      EXPECT_NE(ALine.find(" von " + std::to_string(c.Retries) + " in "), std::string::npos) << ALine;
    };
    run.Wait = [&](int ASeconds) { waits.push_back(ASeconds); };
    bool succeeded = true;
    try {
      run.Run();
    } catch (const EIdException&) {
      succeeded = false;
    }
    EXPECT_EQ(made, c.Made);
    EXPECT_EQ(succeeded, c.Succeeds);
    EXPECT_EQ(waits, c.Waits);
    EXPECT_EQ(numbers, c.Numbers);
  }
}
