/*
 * Copies grabbed buffers into a fixed set of reused frames and queues them for the tracking
 * thread. A copy that fails leaves its reason in failure_ and closes the queue for both sides.
 */
#include "tools/kxtrack/KXTrackFrameQueue.h"

#include "lib/capture/kxDS.h"
#include "platform/win/StageTimes.h"

namespace rastova::kxtrack {

std::vector<std::unique_ptr<TKXTrackFrame>> MakeTrackFrames(std::size_t count, std::int32_t width,
                                                            std::int32_t height) {
  std::vector<std::unique_ptr<TKXTrackFrame>> frames;
  for (std::size_t i = 0; i < count; ++i) {
    auto frame = std::make_unique<TKXTrackFrame>();
    // Top-down, as the tracking step lays the plug-in's image over it:
    // nothing moves or turns its pixels per frame.
    frame->bitmap.SetRowOrder(kxTopDown);
    if (width > 0 && !frame->bitmap.Allocate(width, height, kx24RGB)) throw std::bad_alloc();
    frames.push_back(std::move(frame));
  }
  return frames;
}

TKXTrackFrameQueue::TKXTrackFrameQueue(std::size_t depth, std::int32_t width, std::int32_t height)
    : frames_(MakeTrackFrames(depth, width, height)) {}

bool TKXTrackFrameQueue::Put(double seconds, const std::uint8_t* buffer, std::int64_t size, bool buffer32) {
  TKXTrackFrameLease frame = frames_.AcquireFree();
  if (!frame) return false;
  try {
    // Started after the wait for a free frame, so the stage time holds the copy alone.
    const win::TStageTimer timer(win::TStage::FrameCopy);
    TKXDirectShow::CopyFrame(buffer, size, buffer32, frame->bitmap);
    frame->seconds = seconds;
  } catch (const std::exception& e) {
    {
      // The reason is stored before Close wakes the other side, so whoever finds the queue closed
      // can already read it.
      std::lock_guard lock(failureLock_);
      failure_ = std::string("a frame of the input could not be taken: ") + e.what();
    }
    frames_.Close();
    return false;
  }
  // Gives the lease away; a failed copy keeps it, and it ends with this method.
  frames_.Queue(std::move(frame));
  return true;
}

std::string TKXTrackFrameQueue::Failure() {
  std::lock_guard lock(failureLock_);
  return failure_;
}

}  // namespace rastova::kxtrack
