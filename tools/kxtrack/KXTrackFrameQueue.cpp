#include "tools/kxtrack/KXTrackFrameQueue.h"

#include "lib/capture/kxDS.h"
#include "platform/win/StageTimes.h"

namespace rastova::kxtrack {

TKXTrackFrameQueue::TKXTrackFrameQueue(std::size_t depth, std::int32_t width, std::int32_t height) {
  for (std::size_t i = 0; i < depth; ++i) {
    auto frame = std::make_unique<TKXTrackFrame>();
    // Top-down, as the tracking step lays the plug-in's image
    // over it: nothing moves or turns its pixels per frame.
    frame->bitmap.SetRowOrder(kxTopDown);
    if (!frame->bitmap.Allocate(width, height, kx24RGB)) throw std::bad_alloc();
    free_.push_back(frame.get());
    frames_.push_back(std::move(frame));
  }
}

bool TKXTrackFrameQueue::Put(double seconds, const std::uint8_t* buffer, std::int64_t size, bool buffer32) {
  TKXTrackFrame* frame = nullptr;
  {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return closed_ || !free_.empty(); });
    if (closed_) return false;
    frame = free_.back();
    free_.pop_back();
  }
  std::string failure;
  try {
    const win::TStageTimer timer(win::TStage::FrameCopy);
    TKXDirectShow::CopyFrame(buffer, size, buffer32, frame->bitmap);
    frame->seconds = seconds;
  } catch (const std::exception& e) {
    failure = std::string("a frame of the input could not be taken: ") + e.what();
  }
  {
    std::lock_guard lock(lock_);
    if (failure.empty()) {
      queued_.push_back(frame);
    } else {
      free_.push_back(frame);
      failure_ = failure;
      closed_ = true;
    }
  }
  changed_.notify_all();
  return failure.empty();
}

TKXTrackFrame* TKXTrackFrameQueue::Take(std::chrono::milliseconds wait) {
  std::unique_lock lock(lock_);
  if (!changed_.wait_for(lock, wait, [&] { return !queued_.empty(); })) return nullptr;
  TKXTrackFrame* frame = queued_.front();
  queued_.pop_front();
  return frame;
}

void TKXTrackFrameQueue::GiveBack(TKXTrackFrame* frame) {
  {
    std::lock_guard lock(lock_);
    free_.push_back(frame);
  }
  changed_.notify_all();
}

void TKXTrackFrameQueue::Close() {
  {
    std::lock_guard lock(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::string TKXTrackFrameQueue::Failure() {
  std::lock_guard lock(lock_);
  return failure_;
}

}  // namespace rastova::kxtrack
