#pragma once

// The downloader behind the tovlin program: argument dispatch, console texts, the URL file,
// the "http://" prefix and writing the target file. The program's main only hands its
// arguments to RunTovlin; tests drive the same code in-process with their own environment.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/DigestCheck.h"
#include "app/DocumentClient.h"
#include "app/FailureMessage.h"

namespace brondle {

// With /w a silent connection is given up sooner: the next attempt goes on where it stopped.
constexpr int32_t kTovlinStallTimeoutMs = 60 * 1000;
// The least an attempt must add past the furthest stored end of the attempts before it to
// count as progress (no attempt used up, the waits from 1 s again). A server that trickles
// a few bytes per connection gets nothing from it, and a document of N MiB can give at most
// N such attempts.
constexpr int64_t kTovlinLeastProgressBytes = 1 << 20;

struct TTovlinEnvironment {
  // Writes one console line; the text comes without its line end.
  std::function<void(const std::string& ALine)> WriteLine;
  // Creates the HTTP client of one download (construction may fail: that is not caught).
  std::function<std::unique_ptr<TDocumentClient>()> CreateClient;
  // Turns one of the fixed console texts (code page 850 bytes) into what the console shows.
  std::function<std::string(std::string_view AText)> ConsoleText;
  // Standard error when it is a terminal, and not set otherwise: a person watching sees the
  // progress line and the reason of a failure there. Never used with /q.
  std::function<void(std::string_view AText)> WriteTerminal;
  // Seconds on a clock that never goes back, for the progress line's rate (the steady clock
  // when not set).
  std::function<double()> Now;
  // How long the client waits for the next byte before the download fails.
  int32_t ReadTimeoutMs = kTovlinReadTimeoutMs;
  // The same with /w (the shorter of the two applies).
  int32_t StallTimeoutMs = kTovlinStallTimeoutMs;
  // Arranges for ALine to be shown when a signal ends the run while its partial file is
  // kept (not set: nothing is shown then). Never used with /q.
  std::function<void(const std::string& ALine)> ShowOnSignal;
  // Waits between two attempts of a download (the thread sleeps when not set).
  std::function<void(int ASeconds)> Sleep;
};

// Standard output with the system's line ends (kConsoleLineEnd), a TIdHTTP with its default
// settings, the fixed texts in UTF-8 when standard output is a UTF-8 terminal (code page 850
// bytes otherwise), and standard error for progress and reasons when it is a terminal.
TTovlinEnvironment DefaultTovlinEnvironment();

// The options after the target. Each is an argument of its own, read in any order and letter
// case; an argument that is none of them is ignored.
struct TTovlinOptions {
  bool Quiet = false;            // "/q": no console line at all
  bool FollowRedirects = false;  // "/r"
  // "/w[:N]": further attempts after a failure that may pass, each resuming what the ones
  // before it stored where the document allows
  int Retries = 0;
  // "/p[:N]": up to N connections for the document where its server serves parts; 0: one
  int Parts = 0;
  // "/s:<algorithm>=<hex>": the document must hash to this value
  std::optional<TChecksumOption> Checksum = std::nullopt;
  // The first argument that reads as an option but is not a well-formed one: the program
  // then shows its usage and sends nothing.
  std::string Malformed = {};
};

// The most redirects "/r" follows in one download.
constexpr int32_t kTovlinMaxRedirects = 20;
// The options among AArgs, the arguments after the source and the target.
TTovlinOptions ReadTovlinOptions(const std::vector<std::string>& AArgs);
// Takes AArg into AOptions when it is one of the options, and says whether it was. The option
// reader and the check of the target both go through it, so an option added here is never
// taken for a file name.
bool TakeTovlinOption(const std::string& AArg, TTovlinOptions& AOptions);
// Whether AArg reads as an option.
bool IsTovlinOption(const std::string& AArg);

// Banner line and the empty line after it.
void WriteBanner(const TTovlinEnvironment& AEnv);
// The lines of the usage text.
void WriteUsage(const TTovlinEnvironment& AEnv);
// One download of ASource (a URL or "@" and a URL file) into ATarget. The body streams into
// a temporary file that replaces the target only once it is complete, so a failed download
// leaves an existing target as it was. Failures of the request and of storing the body end
// in the error line; only a URL file that cannot be read and a client that cannot be created
// escape.
void DownloadToFile(const std::string& ASource, const std::string& ATarget, const TTovlinOptions& AOptions,
                    const TTovlinEnvironment& AEnv);
// The whole program for the arguments after the program name; answers the exit code. Fewer
// than two arguments, or a target that reads as an option, get the banner and the usage.
int RunTovlin(const std::vector<std::string>& AArgs, const TTovlinEnvironment& AEnv);

// The one-line report of a failure that ends the program: its class and its message.
std::string FailureReport(const std::exception& AFailure);
// The line after "Fehler beim Download." on a terminal: "Grund: " and FailureMessage.
std::string FailureReason(const std::exception& AFailure);

// The code page 850 bytes of "ß" and "ü" as UTF-8; every other byte unchanged.
std::string Cp850ToUtf8(std::string_view AText);

}  // namespace brondle
