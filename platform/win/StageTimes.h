#pragma once
// Time spent in each stage of a frame's road (decoding, colour conversion,
// frame copies, tracking, drawing, encoding), summed over the process, so a
// run can tell where its time per frame goes.
//
// Off until switched on; a timer made while it is off reads no clock. The
// stages run on different threads (the streaming thread decodes, another
// encodes), so their times overlap and need not add up to the run's time.
// Any thread may time a stage.

#include <chrono>
#include <cstdint>

namespace rastova::win {

enum class TStage : int { Decode, Conversion, FrameCopy, Tracker, Drawing, Encoding };
inline constexpr int kStageCount = 6;

struct TStageTotal {
  std::chrono::nanoseconds time{0};
  std::int64_t count = 0;  // timed passes
};

void SetStageTimesEnabled(bool enabled);
bool StageTimesEnabled();
TStageTotal StageTotal(TStage stage);
// The stage's name as a user reads it ("frame copy").
const char* StageName(TStage stage);

// Adds the time from its making to its end to the stage, when timing is on.
class TStageTimer {
public:
  explicit TStageTimer(TStage stage);
  ~TStageTimer();
  TStageTimer(const TStageTimer&) = delete;
  TStageTimer& operator=(const TStageTimer&) = delete;

private:
  TStage stage_;
  bool timing_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace rastova::win
