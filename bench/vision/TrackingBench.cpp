// Tracking quality and time per frame on six synthetic sequences with known
// truth. Every sequence is run, in this order, by the classic CamShift
// pipeline written directly with OpenCV (the baseline), by our plug-in
// through its interface, and by KCF and CSRT from opencv-contrib (reference
// rows: the trackers a user would pick instead; they give axis-parallel
// boxes and are scored against the truth's axis-parallel box).
//
// Counters: IoU (mean overlap with the truth), success (share of frames with
// IoU above 0.5), lost (frames with IoU below 0.1), ms/frame (processor time
// of tracking alone, all threads; drawing the frame is not timed), allocs/frame
// (heap allocations of the whole process while tracking: the plug-in's,
// OpenCV's and the trackers' own) and, for every row, x_classic (time per
// frame over the baseline's on the same frames).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/video/tracking.hpp>

#include "tests/support/AllocationCounter.h"
#include "bench/vision/VisionBench.h"
#include "lib/vision/KXVisionCalls.h"
#include "tests/plugins/support/BoxGeometry.h"
#include "tests/plugins/support/SyntheticSequence.h"

namespace rastova::bench {
namespace {

using test::TSequenceKind;
using test::TSyntheticSequence;

class TFrameTracker {
public:
  virtual ~TFrameTracker() = default;
  virtual void Start(cv::Mat& frame, cv::Rect rect) = 0;
  virtual TKXVisionRotatedRect Next(cv::Mat& frame) = 0;
  // Whether the boxes are axis-parallel (scored against the truth's).
  virtual bool AxisParallel() const { return false; }
};

class TOurTracker final : public TFrameTracker {
public:
  void Start(cv::Mat& frame, cv::Rect rect) override {
    tracker_ = kxv::CreateObjectTracker(VisionLibrary());
    kxv::Initialize(*tracker_, *Over(frame), {rect.x, rect.y, rect.width, rect.height});
  }
  TKXVisionRotatedRect Next(cv::Mat& frame) override {
    TKXVisionRotatedRect box;
    kxv::Track(*tracker_, *kxv::Convert(*Over(frame), 1), box);
    return box;
  }

private:
  static TKXVisionRef<TKXVisionImage> Over(cv::Mat& frame) {
    return kxv::CreateImageOverBuffer(VisionLibrary(), frame.cols, frame.rows, kxvDepth8U, 3,
                                      static_cast<std::int32_t>(frame.step[0]), frame.data);
  }
  TKXVisionRef<TKXVisionObjectTracker> tracker_;
};

// The classic sample: hue histogram of 16 bins under a saturation/value
// mask, back projection, CamShift; a collapsed window grows again.
class TClassicCamShift final : public TFrameTracker {
public:
  void Start(cv::Mat& frame, cv::Rect rect) override {
    Prepare(frame);
    const int channels[] = {0};
    const int bins[] = {16};
    const float range[] = {0, 180};
    const float* ranges[] = {range};
    cv::Mat hueRoi = hue_(rect), maskRoi = mask_(rect);
    cv::calcHist(&hueRoi, 1, channels, maskRoi, histogram_, 1, bins, ranges);
    cv::normalize(histogram_, histogram_, 0, 255, cv::NORM_MINMAX);
    window_ = rect;
  }
  TKXVisionRotatedRect Next(cv::Mat& frame) override {
    Prepare(frame);
    const int channels[] = {0};
    const float range[] = {0, 180};
    const float* ranges[] = {range};
    cv::calcBackProject(&hue_, 1, channels, histogram_, backProjection_, ranges);
    backProjection_ &= mask_;
    const cv::RotatedRect box =
        cv::CamShift(backProjection_, window_, {cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 10, 1});
    if (window_.area() <= 1) {
      const int r = (std::min(frame.cols, frame.rows) + 5) / 6;
      window_ = cv::Rect(window_.x - r, window_.y - r, window_.width + 2 * r, window_.height + 2 * r) &
                cv::Rect(0, 0, frame.cols, frame.rows);
    }
    return {box.center.x, box.center.y, box.size.width, box.size.height, box.angle};
  }

private:
  void Prepare(const cv::Mat& frame) {
    cv::cvtColor(frame, hsv_, cv::COLOR_BGR2HSV);
    cv::inRange(hsv_, cv::Scalar(0, 30, 10), cv::Scalar(180, 256, 256), mask_);
    hue_.create(hsv_.size(), CV_8UC1);
    const int fromTo[] = {0, 0};
    cv::mixChannels(&hsv_, 1, &hue_, 1, fromTo, 1);
  }

  cv::Mat hsv_, hue_, mask_, histogram_, backProjection_;
  cv::Rect window_;
};

template <typename Tracker>
class TContribTracker final : public TFrameTracker {
public:
  void Start(cv::Mat& frame, cv::Rect rect) override {
    tracker_ = Tracker::create();
    tracker_->init(frame, rect);
  }
  TKXVisionRotatedRect Next(cv::Mat& frame) override {
    cv::Rect rect;
    if (!tracker_->update(frame, rect)) return {};
    return test::FromRect(rect);
  }
  bool AxisParallel() const override { return true; }

private:
  cv::Ptr<Tracker> tracker_;
};

enum class TTrackerKind { Classic, Ours, KCF, CSRT };

std::unique_ptr<TFrameTracker> MakeTracker(TTrackerKind kind) {
  switch (kind) {
    case TTrackerKind::Classic: return std::make_unique<TClassicCamShift>();
    case TTrackerKind::Ours: return std::make_unique<TOurTracker>();
    case TTrackerKind::KCF: return std::make_unique<TContribTracker<cv::TrackerKCF>>();
    case TTrackerKind::CSRT: return std::make_unique<TContribTracker<cv::TrackerCSRT>>();
  }
  return nullptr;
}

// The classic pipeline's time per frame on each sequence, for the ratios.
std::map<TSequenceKind, double>& ClassicMsPerFrame() {
  static std::map<TSequenceKind, double> times;
  return times;
}

void RunSequence(benchmark::State& state, TSequenceKind sequenceKind, TTrackerKind trackerKind) {
  const TSyntheticSequence sequence(sequenceKind, 300);
  // One thread: per-frame work this small gains little from more, and idle
  // workers spinning after the frame is drawn would be counted as tracking.
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  for (auto _ : state) {
    cv::Mat frame;
    const TKXVisionRotatedRect start = test::AxisParallel(sequence.Render(0, frame));
    std::unique_ptr<TFrameTracker> tracker = MakeTracker(trackerKind);
    tracker->Start(frame, cv::Rect(cvRound(start.centerX - start.width / 2), cvRound(start.centerY - start.height / 2),
                                   cvRound(start.width), cvRound(start.height)));
    double overlapSum = 0, seconds = 0;
    std::int64_t allocations = 0;
    int successes = 0, lost = 0, present = 0, foundWhileAway = 0;
    const int frames = sequence.Frames() - 1;
    for (int i = 1; i <= frames; ++i) {
      TKXVisionRotatedRect truth = sequence.Render(i, frame);
      const std::int64_t allocatedBefore = test::AllocationCount();
      const double begin = ProcessSeconds();
      const TKXVisionRotatedRect box = tracker->Next(frame);
      seconds += ProcessSeconds() - begin;
      allocations += test::AllocationCount() - allocatedBefore;
      // Frames without the object score only a box drawn on nothing.
      if (truth.width <= 0) {
        foundWhileAway += box.width > 0 && box.height > 0;
        continue;
      }
      ++present;
      if (tracker->AxisParallel()) truth = test::AxisParallel(truth);
      const double overlap = test::Overlap(box, truth);
      overlapSum += overlap;
      successes += overlap > 0.5;
      lost += overlap < 0.1;
    }
    state.SetIterationTime(seconds);
    const double msPerFrame = 1000 * seconds / frames;
    if (trackerKind == TTrackerKind::Classic) ClassicMsPerFrame()[sequenceKind] = msPerFrame;
    state.counters["IoU"] = overlapSum / present;
    state.counters["success"] = static_cast<double>(successes) / present;
    state.counters["lost"] = lost;
    state.counters["found_away"] = foundWhileAway;
    state.counters["ms/frame"] = msPerFrame;
    state.counters["allocs/frame"] = static_cast<double>(allocations) / frames;
    if (ClassicMsPerFrame().count(sequenceKind)) state.counters["x_classic"] = msPerFrame / ClassicMsPerFrame()[sequenceKind];
  }
  cv::setNumThreads(threads);
}

[[maybe_unused]] const bool registered = [] {
  const std::pair<TTrackerKind, const char*> trackers[] = {
      {TTrackerKind::Classic, "classic"}, {TTrackerKind::Ours, "ours"}, {TTrackerKind::KCF, "KCF"},
      {TTrackerKind::CSRT, "CSRT"}};
  for (TSequenceKind sequence :
       {TSequenceKind::PlainMotion, TSequenceKind::Rotation, TSequenceKind::ScaleChange, TSequenceKind::Distractor,
        TSequenceKind::Occlusion, TSequenceKind::LightingNoise, TSequenceKind::ColourDrift,
        TSequenceKind::LeavesAndReturns})
    for (const auto& [tracker, name] : trackers)
      benchmark::RegisterBenchmark((std::string("Track/") + TSyntheticSequence::Name(sequence) + "/" + name).c_str(),
                                   [sequence, tracker = tracker](benchmark::State& state) {
                                     RunSequence(state, sequence, tracker);
                                   })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace rastova::bench
