/*
 * Checks how a failed part of a download is handled, in two stages. ClassifyPartFailure turns a
 * caught exception into a TPartFailure, and the governor's Failed turns that kind, the attempt
 * number and whether bytes had arrived into the next step, adjusting its count of allowed
 * connections. The two tables test the stages separately, with a fresh governor for each row of
 * the second; the last test takes one governor through a sequence, where the lowered count has to
 * persist.
 */
#include "app/ConnectionGovernor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/DigestCheck.h"
#include "core/IdException.h"
#include "http/IdSSL.h"
#include "platform/Errors.h"
#include "stack/IdStackBSDBase.h"

using namespace brondle;

TEST(ConnectionGovernor, TellsTheKindOfAPartsFailure) {
  struct Case {
    const char* Name;
    std::function<void()> Raise;
    // Passed beside the exception because it outranks it: the same reset is Broken when this is
    // false and StoreFailed when it is true.
    bool StoreFailed;
    TPartFailure Want;
  };
  // The code is captured by value, as the returned function runs long after this call has ended.
  auto status = [](int32_t ACode) {
    return [ACode] { throw EIdHTTPProtocolException(ACode, "HTTP/1.1 " + std::to_string(ACode) + " X"); };
  };
  auto socket = [](int32_t ACode) { return [ACode] { throw EIdSocketError(ACode, "Socket Error"); }; };
  // Status codes do not map by their hundreds: 503 and 429 are Refused, 502 is Broken like a lost
  // connection, and 404 is Lasting.
  const Case cases[] = {
      {"503", status(503), false, TPartFailure::Refused},
      {"429", status(429), false, TPartFailure::Refused},
      {"connect refused", socket(Id_WSAECONNREFUSED), false, TPartFailure::Refused},
      {"reset", socket(Id_WSAECONNRESET), false, TPartFailure::Broken},
      {"closed early", [] { throw EIdConnClosedGracefully("closed"); }, false, TPartFailure::Broken},
      {"cut short", [] { throw EIdBodyCutShort("cut"); }, false, TPartFailure::Broken},
      {"502", status(502), false, TPartFailure::Broken},
      {"range misfit", [] { throw EIdHTTPRangeMismatch("elsewhere"); }, false, TPartFailure::Misfit},
      {"404", status(404), false, TPartFailure::Lasting},
      {"certificate", [] { throw EIdTLSVerifyError("refused"); }, false, TPartFailure::Lasting},
      {"disk full", [] { throw EWriteError("full"); }, true, TPartFailure::StoreFailed},
      {"store failed under a reset", socket(Id_WSAECONNRESET), true, TPartFailure::StoreFailed},
      {"a part's digest differs", [] { throw EIdDigestMismatch("differs"); }, false, TPartFailure::Untrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Raise();
      // Reached only if Raise returns normally; without it, a row that throws nothing would pass
      // unnoticed.
      ADD_FAILURE() << "nothing raised";
    } catch (const std::exception& failure) {
      EXPECT_EQ(ClassifyPartFailure(failure, c.StoreFailed), c.Want);
    }
  }
}

TEST(ConnectionGovernor, AFailingExtraConnectionLowersTheCountAndNeverFailsTheDownload) {
  using F = TPartFailure;
  using S = TConnectionStep;
  // Four connections allowed; a row names what differs from /w:5 and a first attempt that
  // delivered nothing.
  struct Case {
    const char* Name;
    int Active;       // connections busy when the failure comes, the failing one included
    int Retries = 5;  // /w
    F Failure;
    // Counts the first try as well, so /w:2 is used up at attempt 3 and /w:3 at attempt 4.
    int Attempt = 1;
    // Decides between two outcomes for a broken extra connection with retries left: Retry if bytes
    // had come, Retire if none had.
    bool Delivered = false;
    S Want;
    // In the Retire rows this is Active - 1, for example 3 busy gives 2, except after a misfit,
    // which brings it down to 1. Retry and Fail leave the 4 as it was.
    int AllowedAfter;
  };
  // Designated initializers must follow the order of the fields above; the ones left out take
  // their defaults.
  const Case cases[] = {
      {.Name = "503 on the third of four",
       .Active = 3,
       .Retries = 0,
       .Failure = F::Refused,
       .Want = S::Retire,
       .AllowedAfter = 2},
      {.Name = "refused connect of an extra", .Active = 4, .Failure = F::Refused, .Want = S::Retire, .AllowedAfter = 3},
      {.Name = "reset before any byte", .Active = 2, .Failure = F::Broken, .Want = S::Retire, .AllowedAfter = 1},
      {.Name = "reset mid-part with /w",
       .Active = 4,
       .Failure = F::Broken,
       .Delivered = true,
       .Want = S::Retry,
       .AllowedAfter = 4},
      {.Name = "reset mid-part, /w used up",
       .Active = 4,
       .Retries = 2,
       .Failure = F::Broken,
       .Attempt = 3,
       .Delivered = true,
       .Want = S::Retire,
       .AllowedAfter = 3},
      {.Name = "reset mid-part without /w",
       .Active = 4,
       .Retries = 0,
       .Failure = F::Broken,
       .Delivered = true,
       .Want = S::Retire,
       .AllowedAfter = 3},
      {.Name = "404 on an extra", .Active = 3, .Failure = F::Lasting, .Want = S::Retire, .AllowedAfter = 2},
      {.Name = "the last connection refused, /w left",
       .Active = 1,
       .Failure = F::Refused,
       .Want = S::Retry,
       .AllowedAfter = 4},
      {.Name = "the last connection refused, no /w",
       .Active = 1,
       .Retries = 0,
       .Failure = F::Refused,
       .Want = S::Fail,
       .AllowedAfter = 4},
      {.Name = "the last connection broken, /w used up",
       .Active = 1,
       .Retries = 3,
       .Failure = F::Broken,
       .Attempt = 4,
       .Delivered = true,
       .Want = S::Fail,
       .AllowedAfter = 4},
      {.Name = "the last connection gets a 404",
       .Active = 1,
       .Failure = F::Lasting,
       .Want = S::Fail,
       .AllowedAfter = 4},
      {.Name = "a misfit with others busy",
       .Active = 3,
       .Failure = F::Misfit,
       .Delivered = true,
       .Want = S::Retire,
       .AllowedAfter = 1},
      {.Name = "a misfit on the last connection",
       .Active = 1,
       .Failure = F::Misfit,
       .Delivered = true,
       .Want = S::StartOver,
       .AllowedAfter = 1},
      {.Name = "storing failed",
       .Active = 4,
       .Failure = F::StoreFailed,
       .Delivered = true,
       .Want = S::Fail,
       .AllowedAfter = 4},
      {.Name = "a part's digest differs with others busy",
       .Active = 4,
       .Failure = F::Untrusted,
       .Delivered = true,
       .Want = S::Fail,
       .AllowedAfter = 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TConnectionGovernor governor(4, c.Retries);
    // Brings the governor to the row's busy count through its normal order of calls, MayOpen
    // before Opened.
    for (int i = 0; i < c.Active; ++i) {
      ASSERT_TRUE(governor.MayOpen());
      governor.Opened();
    }
    EXPECT_EQ(governor.Failed(c.Failure, c.Attempt, c.Delivered), c.Want);
    EXPECT_EQ(governor.Allowed(), c.AllowedAfter);
    // Failed itself takes a retired connection off the busy count, so a caller must not report it
    // with Closed as well. After Retry, StartOver and Fail the connection still counts as busy.
    EXPECT_EQ(governor.Active(), c.Want == S::Retire ? c.Active - 1 : c.Active);
    // A misfit ends the use of several connections whether the failing one is retired or starts
    // over; no other kind in the table does so.
    EXPECT_EQ(governor.SingleFromNow(), c.Failure == F::Misfit);
  }
}

TEST(ConnectionGovernor, ALoweredCountHoldsForTheRestOfTheRun) {
  TConnectionGovernor governor(8, 0);
  for (int i = 0; i < 3; ++i) governor.Opened();
  // The new limit comes from the connections in use, not from the old limit: three busy out of 8
  // allowed gives 2, not 7. Both remaining ones are busy, so nothing may open until one closes.
  EXPECT_EQ(governor.Failed(TPartFailure::Refused, 1, false), TConnectionStep::Retire);
  EXPECT_EQ(governor.Allowed(), 2);
  EXPECT_FALSE(governor.MayOpen());
  governor.Closed();  // one of the two finishes its part
  EXPECT_TRUE(governor.MayOpen());
  governor.Opened();
  EXPECT_FALSE(governor.MayOpen());
  // A later refusal lowers it again, never raises it.
  EXPECT_EQ(governor.Failed(TPartFailure::Refused, 1, false), TConnectionStep::Retire);
  EXPECT_EQ(governor.Allowed(), 1);
}
