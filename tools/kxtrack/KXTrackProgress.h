#pragma once
// kxtrack's progress line on standard error, as ffmpeg shows one: frames
// done, frames per second, the input's time and, for a file whose length is
// known, the percentage. It is redrawn in place (carriage return) a few
// times a second and ended with a line break when the run ends.

#include <chrono>
#include <cstdint>
#include <ostream>

namespace rastova::kxtrack {

class TKXTrackProgress {
public:
  // `totalSeconds` is the input's length, 0 when unknown (a device);
  // `frameSeconds` how long one frame shows, so that the last one reaches
  // 100 %.
  TKXTrackProgress(std::ostream& out, double totalSeconds, double frameSeconds);

  // One more frame done, at `seconds` of the input's time.
  void FrameDone(std::int64_t frames, double seconds);
  // Draws the last state and ends the line; nothing when nothing was drawn.
  void Finish();

private:
  void Draw();

  std::ostream& out_;
  double totalSeconds_;
  double frameSeconds_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastDrawn_;
  std::int64_t frames_ = 0;
  double seconds_ = 0;
  bool drawn_ = false;
};

}  // namespace rastova::kxtrack
