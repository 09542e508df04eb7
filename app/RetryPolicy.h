#pragma once

// When tovlin tries a download again (/w): which failures may pass with another attempt, how
// long it waits before that attempt, and the line that tells so. The attempts themselves
// (and what a resumed one asks for) are the downloader's; this holds only the rules, with
// the clock and the wait handed in, so they can be run without waiting.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace brondle {

// Further attempts that "/w" allows, and the most that "/w:N" may ask for.
inline constexpr int kRetriesByDefault = 5;
inline constexpr int kRetriesAtMost = 100;
// The longest wait of the doubling series 1, 2, 4, ... seconds.
inline constexpr int kBackoffLongestSeconds = 60;
// The longest wait a server's Retry-After can ask for; a longer one is cut to this.
inline constexpr int kRetryAfterLongestSeconds = 300;

// AName ("/w") or AName, ":" and decimal digits, in any letter case: ABare for the name
// alone, the number otherwise (UINT64_MAX for digits past any number). Empty for any other
// text. The options that take a count read it this one way.
std::optional<uint64_t> ReadCountOption(std::string_view AArg, std::string_view AName, uint64_t ABare);

// "/w" or "/w:N" in any letter case: the number of further attempts (N in decimal digits;
// more than kRetriesAtMost asks for kRetriesAtMost). Empty for any other text.
std::optional<int> ReadRetryOption(std::string_view AArg);

// Whether a failure may pass with another attempt: what the library's ClassifyFailure
// (http/IdFailureKind.h) does not call lasting (a connection refused, reset or timed out, a
// read time-out, a body cut short, a secure session that broke off but not a certificate that
// was refused, and the answers 408, 429, 500, 502, 503 and 504), and besides a partial answer
// for another range. Everything else would only fail again the same way: a refused
// certificate, any other status, a malformed answer, a failure to store the body.
bool FailureMayPass(const std::exception& AFailure);

// Seconds before further attempt ARetry (1 for the first) when the server said nothing:
// 1, 2, 4, ... up to kBackoffLongestSeconds.
int BackoffSeconds(int ARetry);
// A Retry-After value as seconds from ANow (local time): delta-seconds, or an HTTP date
// (0 for one that has passed), at most kRetryAfterLongestSeconds. Empty when it is neither.
std::optional<int> RetryAfterSeconds(std::string_view AValue, TDateTime ANow);

// "Neuer Versuch <k> von <N> in <s> s: <reason>".
std::string RetryLine(int ARetry, int ARetries, int ASeconds, std::string_view AReason);

// What the downloader makes of a failed attempt.
struct TFailedAttempt {
  bool MayPass = false;
  std::string Reason;      // one line
  std::string RetryAfter;  // the failing answer's Retry-After value; empty when none
  // The attempt moved the stored end well past where any attempt before it had left it:
  // it uses up none of the Retries, and the waits begin again at 1 s.
  bool Progressed = false;
  // The stored bytes turned out not to belong to the document: the next attempt starts
  // over at once, without a wait and also without Retries. Once in a run; after that such
  // a failure is judged like any other.
  bool StartOverAtOnce = false;
};

// Runs Attempt until it succeeds or a failure may not pass, at most Retries times more.
// Before each further attempt the retry line goes to Announce and Wait is given the seconds.
// The failure that ends the run is thrown again as it was. An attempt that Progressed is
// tried again only where Retries allows any at all, so the number of attempts stays bounded
// by the document's length over the least progress the downloader asks for.
struct TRetryRun {
  int Retries = 0;
  std::function<void()> Attempt;
  std::function<TFailedAttempt(const std::exception& AFailure)> Judge;
  std::function<void(const std::string& ALine)> Announce;
  // Waits; Ctrl+C ends the process as it does at any other moment.
  std::function<void(int ASeconds)> Wait;
  std::function<TDateTime()> Now;

  void Run() const;
};

}  // namespace brondle
