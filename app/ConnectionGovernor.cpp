#include "app/ConnectionGovernor.h"

#include <algorithm>

#include "app/DigestCheck.h"
#include "app/RetryPolicy.h"
#include "core/IdException.h"
#include "stack/IdStackBSDBase.h"

namespace brondle {

TPartFailure ClassifyPartFailure(const std::exception& AFailure, bool AStoreFailed) {
  if (AStoreFailed) return TPartFailure::StoreFailed;
  if (dynamic_cast<const EIdDigestMismatch*>(&AFailure)) return TPartFailure::Untrusted;
  if (dynamic_cast<const EIdHTTPRangeMismatch*>(&AFailure)) return TPartFailure::Misfit;
  if (const auto* answer = dynamic_cast<const EIdHTTPProtocolException*>(&AFailure)) {
    const int32_t code = answer->ReplyErrorCode();
    if (code == 503 || code == 429) return TPartFailure::Refused;
  }
  if (const auto* socket = dynamic_cast<const EIdSocketError*>(&AFailure)) {
    if (socket->ErrorCode() == Id_WSAECONNREFUSED) return TPartFailure::Refused;
  }
  return FailureMayPass(AFailure) ? TPartFailure::Broken : TPartFailure::Lasting;
}

TConnectionGovernor::TConnectionGovernor(int AWanted, int ARetries)
    : FAllowed(std::max(AWanted, 1)), FRetries(std::max(ARetries, 0)) {}

void TConnectionGovernor::Closed() { FActive = std::max(FActive - 1, 0); }

TConnectionStep TConnectionGovernor::Failed(TPartFailure AFailure, int AAttempt, bool ADelivered) {
  const bool others = FActive > 1;
  const bool attemptsLeft = AAttempt <= FRetries;
  auto retire = [&] {
    // The server has shown how many it takes: the ones still working.
    --FActive;
    FAllowed = std::max(std::min(FAllowed, FActive), 1);
    return TConnectionStep::Retire;
  };
  switch (AFailure) {
    case TPartFailure::StoreFailed:
    case TPartFailure::Untrusted: return TConnectionStep::Fail;
    case TPartFailure::Misfit:
      // The document changed or its server does not serve ranges: the parts already
      // checked stand, the rest comes over one connection, and a changed document there
      // starts over.
      FSingle = true;
      FAllowed = 1;
      if (others) return retire();
      return TConnectionStep::StartOver;
    case TPartFailure::Broken:
      // A connection that delivered and broke is a flaky link, not a cap: its part goes on
      // where it stopped.
      if (ADelivered && attemptsLeft) return TConnectionStep::Retry;
      [[fallthrough]];
    case TPartFailure::Refused:
      if (others) return retire();
      return attemptsLeft ? TConnectionStep::Retry : TConnectionStep::Fail;
    case TPartFailure::Lasting: return others ? retire() : TConnectionStep::Fail;
  }
  return TConnectionStep::Fail;
}

}  // namespace brondle
