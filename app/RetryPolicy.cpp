#include "app/RetryPolicy.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/IdException.h"
#include "http/IdFailureKind.h"
#include "message/IdHttpDate.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace brondle {

namespace {

constexpr std::string_view kRetryOption = "/W";

bool IsAsciiDigit(char C) { return C >= '0' && C <= '9'; }

}  // namespace

std::optional<uint64_t> ReadCountOption(std::string_view AArg, std::string_view AName, uint64_t ABare) {
  const std::string arg = UpperCaseAscii(AArg);
  const std::string name = UpperCaseAscii(AName);
  if (arg == name) return ABare;
  if (arg.size() <= name.size() + 1 || arg.compare(0, name.size(), name) != 0 || arg[name.size()] != ':') {
    return std::nullopt;
  }
  const std::string_view digits = std::string_view(arg).substr(name.size() + 1);
  if (!std::all_of(digits.begin(), digits.end(), IsAsciiDigit)) return std::nullopt;
  // Digits too many for any number ask for more than any bound.
  return ParseDigits(digits).value_or(UINT64_MAX);
}

std::optional<int> ReadRetryOption(std::string_view AArg) {
  const std::optional<uint64_t> count = ReadCountOption(AArg, kRetryOption, kRetriesByDefault);
  if (!count) return std::nullopt;
  return static_cast<int>(std::min<uint64_t>(*count, kRetriesAtMost));
}

bool FailureMayPass(const std::exception& AFailure) {
  // A partial answer for another range says nothing lasting about the document: the next
  // attempt asks afresh (the download's record decides for what).
  return MayPass(ClassifyFailure(AFailure)) || dynamic_cast<const EIdHTTPRangeMismatch*>(&AFailure) != nullptr;
}

int BackoffSeconds(int ARetry) {
  int seconds = 1;
  for (int i = 1; i < ARetry && seconds < kBackoffLongestSeconds; ++i) seconds *= 2;
  return std::min(seconds, kBackoffLongestSeconds);
}

std::optional<int> RetryAfterSeconds(std::string_view AValue, TDateTime ANow) {
  const std::string_view value = TrimView(AValue, TIdTrimSet::SpaceAndTab);
  if (!value.empty() && std::all_of(value.begin(), value.end(), IsAsciiDigit)) {
    // Digits past what a number holds are a wait past any bound.
    const int64_t seconds = ParseDecimal(value, TIdSignRule::DigitsOnly).value_or(kRetryAfterLongestSeconds);
    return static_cast<int>(std::min<int64_t>(seconds, kRetryAfterLongestSeconds));
  }
  TDateTime at = 0;
  try {
    at = HttpDateToLocal(std::string(value));
  } catch (const EIdFailedToRetreiveTimeZoneInfo&) {
    // A date that cannot be placed asks for no particular wait.
  }
  if (at <= 0) return std::nullopt;
  return static_cast<int>(std::clamp<int64_t>(SecondsFromTo(ANow, at), 0, kRetryAfterLongestSeconds));
}

std::string RetryLine(int ARetry, int ARetries, int ASeconds, std::string_view AReason) {
  return "Neuer Versuch " + std::to_string(ARetry) + " von " + std::to_string(ARetries) + " in " +
         std::to_string(ASeconds) + " s: " + std::string(AReason);
}

void TRetryRun::Run() const {
  int used = 0;    // further attempts that counted
  int series = 0;  // failures in a row since the last progress, for the waits
  bool startedOver = false;
  for (;;) {
    try {
      Attempt();
      return;
    } catch (const std::exception& failure) {
      const TFailedAttempt verdict = Judge(failure);
      if (verdict.StartOverAtOnce && !startedOver) {
        startedOver = true;
        continue;
      }
      if (!verdict.MayPass || Retries == 0) throw;
      if (verdict.Progressed) {
        series = 0;
      } else {
        if (used >= Retries) throw;
        ++used;
      }
      ++series;
      std::optional<int> seconds;
      if (!verdict.RetryAfter.empty()) seconds = RetryAfterSeconds(verdict.RetryAfter, Now ? Now() : brondle::Now());
      const int wait = seconds.value_or(BackoffSeconds(series));
      // An attempt that does not count is told with the number the next counted one gets.
      Announce(RetryLine(verdict.Progressed ? std::min(used + 1, Retries) : used, Retries, wait, verdict.Reason));
      Wait(wait);
    }
  }
}

}  // namespace brondle
