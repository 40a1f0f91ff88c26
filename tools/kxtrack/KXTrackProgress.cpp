/*
 * Redraws one status line in place from the last state given to FrameDone, at most once per
 * interval; Finish draws again without that limit, so the closing figures are current.
 */
#include "tools/kxtrack/KXTrackProgress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace rastova::kxtrack {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// "hh:mm:ss.cc", as ffmpeg writes a time.
std::string Clocktime(double seconds) {
  // Rounding once and cutting every field from the same integer lets a carry through: 59.996
  // becomes 6000 and prints as 00:01:00.00.
  const long long centis = static_cast<long long>(std::max(seconds, 0.0) * 100 + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", centis / 360000, centis / 6000 % 60,
                centis / 100 % 60, centis % 100);
  return text;
}

}  // namespace

TKXTrackProgress::TKXTrackProgress(std::ostream& out, double totalSeconds, double frameSeconds)
    : out_(out), totalSeconds_(totalSeconds), frameSeconds_(frameSeconds), started_(Clock::now()) {}

void TKXTrackProgress::FrameDone(std::int64_t frames, double seconds) {
  frames_ = frames;
  seconds_ = seconds;
  const Clock::time_point now = Clock::now();
  // The first call draws at once, as lastDrawn_ holds no draw time yet.
  if (drawn_ && now - lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  Draw();
}

void TKXTrackProgress::Finish() {
  if (!drawn_ && frames_ == 0) return;
  Draw();
  out_ << '\n' << std::flush;
}

void TKXTrackProgress::Draw() {
  const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
  char text[160];
  int length = std::snprintf(text, sizeof text, "frame=%6lld fps=%5.1f time=%s", static_cast<long long>(frames_),
                             elapsed > 0 ? double(frames_) / elapsed : 0.0, Clocktime(seconds_).c_str());
  // snprintf returns the length it wanted, so a cut text must not be extended. The tiny addend
  // keeps a result just below a whole percent from being truncated to the one before.
  if (totalSeconds_ > 0 && length > 0 && std::size_t(length) < sizeof text)
    std::snprintf(text + length, sizeof text - std::size_t(length), " %3d%%",
                  int(std::clamp((seconds_ + frameSeconds_) / totalSeconds_ * 100 + 1e-6, 0.0, 100.0)));
  out_ << '\r' << text << std::flush;
  drawn_ = true;
}

}  // namespace rastova::kxtrack
