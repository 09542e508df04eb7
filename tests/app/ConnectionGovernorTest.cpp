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
    bool StoreFailed;
    TPartFailure Want;
  };
  auto status = [](int32_t ACode) {
    return [ACode] { throw EIdHTTPProtocolException(ACode, "HTTP/1.1 " + std::to_string(ACode) + " X"); };
  };
  auto socket = [](int32_t ACode) { return [ACode] { throw EIdSocketError(ACode, "Socket Error"); }; };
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
      ADD_FAILURE() << "nothing raised";
    } catch (const std::exception& failure) {
      EXPECT_EQ(ClassifyPartFailure(failure, c.StoreFailed), c.Want);
    }
  }
}

TEST(ConnectionGovernor, AFailingExtraConnectionLowersTheCountAndNeverFailsTheDownload) {
  using F = TPartFailure;
  using S = TConnectionStep;
  struct Case {
    const char* Name;
    int Active;   // connections busy when the failure comes, the failing one included
    int Retries;  // /w
    F Failure;
    int Attempt;
    bool Delivered;
    S Want;
    int AllowedAfter;
  };
  const Case cases[] = {
      {"503 on the third of four", 3, 0, F::Refused, 1, false, S::Retire, 2},
      {"refused connect of an extra", 4, 5, F::Refused, 1, false, S::Retire, 3},
      {"reset before any byte", 2, 5, F::Broken, 1, false, S::Retire, 1},
      {"reset mid-part with /w", 4, 5, F::Broken, 1, true, S::Retry, 4},
      {"reset mid-part, /w used up", 4, 2, F::Broken, 3, true, S::Retire, 3},
      {"reset mid-part without /w", 4, 0, F::Broken, 1, true, S::Retire, 3},
      {"404 on an extra", 3, 5, F::Lasting, 1, false, S::Retire, 2},
      {"the last connection refused, /w left", 1, 5, F::Refused, 1, false, S::Retry, 4},
      {"the last connection refused, no /w", 1, 0, F::Refused, 1, false, S::Fail, 4},
      {"the last connection broken, /w used up", 1, 3, F::Broken, 4, true, S::Fail, 4},
      {"the last connection gets a 404", 1, 5, F::Lasting, 1, false, S::Fail, 4},
      {"a misfit with others busy", 3, 5, F::Misfit, 1, true, S::Retire, 1},
      {"a misfit on the last connection", 1, 5, F::Misfit, 1, true, S::StartOver, 1},
      {"storing failed", 4, 5, F::StoreFailed, 1, true, S::Fail, 4},
      {"a part's digest differs with others busy", 4, 5, F::Untrusted, 1, true, S::Fail, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TConnectionGovernor governor(4, c.Retries);
    for (int i = 0; i < c.Active; ++i) {
      ASSERT_TRUE(governor.MayOpen());
      governor.Opened();
    }
    EXPECT_EQ(governor.Failed(c.Failure, c.Attempt, c.Delivered), c.Want);
    EXPECT_EQ(governor.Allowed(), c.AllowedAfter);
    EXPECT_EQ(governor.Active(), c.Want == S::Retire ? c.Active - 1 : c.Active);
    EXPECT_EQ(governor.SingleFromNow(), c.Failure == F::Misfit);
  }
}

TEST(ConnectionGovernor, ALoweredCountHoldsForTheRestOfTheRun) {
  TConnectionGovernor governor(8, 0);
  for (int i = 0; i < 3; ++i) governor.Opened();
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
