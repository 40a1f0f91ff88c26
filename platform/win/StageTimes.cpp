/*
 * Sums elapsed time and passes per stage in a global array of atomics that the timers write and
 * StageTotal() reads. A TStageTimer reads the clock when made and again when destroyed, then adds
 * the difference to its stage's counter. Totals only grow: switching timing off and on again does
 * not reset them.
 */
#include "platform/win/StageTimes.h"

#include <array>
#include <atomic>

namespace rastova::win {
namespace {

struct TCounter {
  std::atomic<std::int64_t> nanoseconds{0};
  std::atomic<std::int64_t> count{0};
};

std::atomic<bool> enabled{false};
std::array<TCounter, kStageCount> counters;

}  // namespace

void SetStageTimesEnabled(bool value) { enabled.store(value, std::memory_order_relaxed); }
bool StageTimesEnabled() { return enabled.load(std::memory_order_relaxed); }

TStageTotal StageTotal(TStage stage) {
  // The enumerator is the array index, so kStageCount must grow with TStage.
  const TCounter& counter = counters[std::size_t(stage)];
  // The two loads are separate, so a total taken while timers finish may include a pass's time but
  // not yet its count.
  return {std::chrono::nanoseconds(counter.nanoseconds.load(std::memory_order_relaxed)),
          counter.count.load(std::memory_order_relaxed)};
}

const char* StageName(TStage stage) {
  switch (stage) {
    case TStage::Decode: return "decode";
    case TStage::Conversion: return "conversion";
    case TStage::FrameCopy: return "frame copy";
    case TStage::Tracker: return "tracker";
    case TStage::Drawing: return "drawing";
    case TStage::Encoding: return "encoding";
  }
  return "";
}

// The switch is read once here, so flipping it during a pass cannot make the destructor use a
// start time that was never taken.
TStageTimer::TStageTimer(TStage stage) : stage_(stage), timing_(StageTimesEnabled()) {
  if (timing_) started_ = std::chrono::steady_clock::now();
}

TStageTimer::~TStageTimer() {
  if (!timing_) return;
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  TCounter& counter = counters[std::size_t(stage_)];
  counter.nanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
                                std::memory_order_relaxed);
  counter.count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace rastova::win
