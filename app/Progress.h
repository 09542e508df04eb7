#pragma once

// The progress line tovlin draws on a terminal while a body arrives: the bytes received, the
// total and the percentage when the length is known, the rate, and the time left when it can
// be estimated. The line is redrawn in place (carriage return) a few times a second and ended
// with a line break, so whatever is written after it starts on a line of its own.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace brondle {

// "512 B", "1,5 KiB", "10,0 MiB": the German decimal comma, binary units.
std::string FormatByteCount(int64_t ABytes);
// "0:04", "12:30", "1:02:03".
std::string FormatDuration(double ASeconds);
// The text of the line. ATotal <= 0: the length is not known. ARate in bytes per second and
// ASecondsLeft: negative when not known.
std::string FormatProgress(int64_t ADone, int64_t ATotal, double ARate, double ASecondsLeft);

class TProgressLine {
 public:
  using TWrite = std::function<void(std::string_view AText)>;
  // Seconds on a clock that never goes back.
  using TClock = std::function<double()>;

  // A person reads a line that changes five times a second; more often only flickers.
  static constexpr double kRedrawInterval = 0.2;
  // The rate is that of the last few seconds, so the time left follows a change of pace.
  static constexpr double kRateWindow = 5.0;
  // Beyond this the time left says nothing useful and is left out.
  static constexpr double kLongestEstimate = 100.0 * 3600.0;

  TProgressLine(TWrite AWrite, TClock ANow);

  // A body of ATotal bytes (0 or less: not known) begins to arrive, ADone of them already
  // at hand (a resumed download counts on from what it stored); the rate is that of the
  // bytes arriving now.
  void Begin(int64_t ATotal, int64_t ADone = 0);
  // ADone bytes of it have arrived; redraws when the last drawing is old enough.
  void Update(int64_t ADone);
  // Draws the final count with the average rate and ends the line. Does nothing when no line
  // is open, so it may be called again before any other output.
  void End();
  bool IsOpen() const { return FOpen; }

 private:
  struct TSample {
    double Time;
    int64_t Done;
  };
  void Draw(const std::string& AText);

  TWrite FWrite;
  TClock FNow;
  bool FOpen = false;
  int64_t FTotal = 0;
  int64_t FDone = 0;
  int64_t FStart = 0;  // at hand when the line began
  double FBegin = 0;
  double FLastDraw = 0;
  size_t FShownLength = 0;
  std::deque<TSample> FSamples;
};

}  // namespace brondle
