#include "app/Progress.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "app/Console.h"

namespace brondle {

namespace {

constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
constexpr double kUnitStep = 1024.0;

// One decimal with a comma; printf's point is the C locale's, which tovlin never changes.
std::string OneDecimal(double AValue) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", AValue);
  std::string out = text;
  for (char& c : out) {
    if (c == '.') c = ',';
  }
  return out;
}

}  // namespace

std::string FormatByteCount(int64_t ABytes) {
  if (ABytes < static_cast<int64_t>(kUnitStep)) return std::to_string(ABytes) + " B";
  double value = static_cast<double>(ABytes) / kUnitStep;
  size_t unit = 0;
  // Moves up once the shown value would round to 1024,0.
  while (value >= kUnitStep - 0.05 && unit + 1 < std::size(kUnits)) {
    // 1048575 bytes are 1023,999 KiB, which would print as 1024,0 KiB; this step makes them 1,0
    // MiB.
    value /= kUnitStep;
    ++unit;
  }
  return OneDecimal(value) + " " + kUnits[unit];
}

std::string FormatDuration(double ASeconds) {
  // Rounding comes before the split so that it carries: 3599.6 s gives 1:00:00, not 59:60.
  const long long total = std::llround(ASeconds < 0 ? 0 : ASeconds);
  const long long hours = total / 3600;
  const long long minutes = (total % 3600) / 60;
  const long long seconds = total % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
  }
  return text;
}

std::string FormatProgress(int64_t ADone, int64_t ATotal, double ARate, double ASecondsLeft) {
  std::string line = FormatByteCount(ADone);
  if (ATotal > 0) {
    const double share = static_cast<double>(ADone) / static_cast<double>(ATotal);
    // Cut, not rounded: 999 of 1000 bytes show 99 %, and 100 % waits for the last byte.
    const int percent = share >= 1.0 ? 100 : static_cast<int>(share * 100.0);
    line += " von " + FormatByteCount(ATotal) + " (" + std::to_string(percent) + " %)";
  }
  if (ARate >= 0) line += ", " + FormatByteCount(static_cast<int64_t>(ARate)) + "/s";
  if (ASecondsLeft >= 0) line += ", noch " + FormatDuration(ASecondsLeft);
  return line;
}

TProgressLine::TProgressLine(TWrite AWrite, TClock ANow) : FWrite(std::move(AWrite)), FNow(std::move(ANow)) {}

void TProgressLine::Begin(int64_t ATotal, int64_t ADone) {
  End();
  FOpen = true;
  FTotal = ATotal;
  FDone = ADone;
  FStart = ADone;
  FBegin = FNow();
  FLastDraw = FBegin;
  FShownLength = 0;
  FSamples.assign(1, TSample{FBegin, ADone});
}

void TProgressLine::Update(int64_t ADone) {
  if (!FOpen) return;
  // Stored even when no redraw is due, since End shows this count.
  FDone = ADone;
  const double now = FNow();
  if (now - FLastDraw < kRedrawInterval) return;
  FLastDraw = now;

  FSamples.push_back(TSample{now, ADone});
  // The oldest sample kept is the last one at least a window old.
  while (FSamples.size() > 2 && FSamples[1].Time <= now - kRateWindow) FSamples.pop_front();
  // With samples at each second from 0 to 7, those at 0 and 1 are gone and the rate spans 2 to 7.
  const TSample& from = FSamples.front();
  const double span = now - from.Time;
  const double rate = span > 0 ? static_cast<double>(ADone - from.Done) / span : -1;
  double left = -1;
  if (FTotal > 0 && ADone < FTotal && rate > 0) {
    left = static_cast<double>(FTotal - ADone) / rate;
    if (left > kLongestEstimate) left = -1;
  }
  Draw(FormatProgress(ADone, FTotal, rate, left));
}

void TProgressLine::End() {
  if (!FOpen) return;
  FOpen = false;
  const double elapsed = FNow() - FBegin;
  Draw(FormatProgress(FDone, FTotal, elapsed > 0 ? static_cast<double>(FDone - FStart) / elapsed : -1, -1));
  FWrite(kConsoleLineEnd);
}

void TProgressLine::Draw(const std::string& AText) {
  // Blanks wipe what a longer earlier text left at the end of the line.
  std::string line = "\r" + AText;
  if (AText.size() < FShownLength) line.append(FShownLength - AText.size(), ' ');
  // Kept without the blanks, which leave nothing visible to wipe next time.
  FShownLength = AText.size();
  FWrite(line);
}

}  // namespace brondle
