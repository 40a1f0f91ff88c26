#pragma once
// The frames between the streaming thread that decodes a file and the
// thread that tracks them: a few bitmaps of the file's size, made once and
// reused, handed over in order.
//
// The streaming thread fills a free frame (waiting while every frame is
// queued or out, which holds the decoder back, so no frame is ever dropped)
// and queues it; the tracking thread takes the oldest, works on it and
// gives it back for reuse. Close wakes both sides for good: a waiting fill
// gives up, and the frames still queued stay there to be taken.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/bitmap/kxxBitmaps.h"

namespace rastova::kxtrack {

struct TKXTrackFrame {
  TKXBitmap bitmap;
  double seconds = 0;
};

class TKXTrackFrameQueue {
public:
  // `depth` frames of width x height, 24-bit, top row first.
  TKXTrackFrameQueue(std::size_t depth, std::int32_t width, std::int32_t height);

  // Streaming thread: copies a grabbed frame (see TKXDirectShow::CopyFrame)
  // into a free frame and queues it; false when the queue was closed first
  // or the frame could not be copied (Failure says why; the queue closes).
  bool Put(double seconds, const std::uint8_t* buffer, std::int64_t size, bool buffer32);
  // Tracking thread: the oldest queued frame, waiting at most `wait`; null
  // when none came. The frame is the caller's until given back.
  TKXTrackFrame* Take(std::chrono::milliseconds wait);
  void GiveBack(TKXTrackFrame* frame);
  void Close();
  // Why a frame could not be queued; empty while all went well.
  std::string Failure();

private:
  std::vector<std::unique_ptr<TKXTrackFrame>> frames_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<TKXTrackFrame*> free_;
  std::deque<TKXTrackFrame*> queued_;
  bool closed_ = false;
  std::string failure_;
};

}  // namespace rastova::kxtrack
