#pragma once
// The frames between the streaming thread that decodes a file and the
// thread that tracks them: a few bitmaps of the file's size, made once and
// reused, handed over in order (a TKXTrackBoundedQueue of frames).
//
// The streaming thread copies each grabbed frame into a free frame
// (waiting while every frame is queued or out, which holds the decoder
// back, so no frame is ever dropped) and queues it; the tracking thread
// takes the oldest as a lease, works on it and lets it go, or hands it on
// (to the video writer) to be let go there. Close wakes both sides for
// good: a waiting fill gives up, and the frames still queued stay there to
// be taken.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "lib/bitmap/kxxBitmaps.h"
#include "tools/kxtrack/KXTrackBoundedQueue.h"

namespace rastova::kxtrack {

struct TKXTrackFrame {
  TKXBitmap bitmap;
  double seconds = 0;
};

using TKXTrackFrames = TKXTrackBoundedQueue<TKXTrackFrame>;
// A frame held: letting it go frees it for the next fill.
using TKXTrackFrameLease = TKXTrackFrames::TLease;

// `count` frames, each allocated to width x height 24-bit top row first
// when width is not 0 (else left empty, to be sized by their first fill).
std::vector<std::unique_ptr<TKXTrackFrame>> MakeTrackFrames(std::size_t count, std::int32_t width,
                                                            std::int32_t height);

class TKXTrackFrameQueue {
public:
  // `depth` frames of width x height.
  TKXTrackFrameQueue(std::size_t depth, std::int32_t width, std::int32_t height);

  // Streaming thread: copies a grabbed frame (see TKXDirectShow::CopyFrame)
  // into a free frame and queues it; false when the queue was closed first
  // or the frame could not be copied (Failure says why; the queue closes).
  bool Put(double seconds, const std::uint8_t* buffer, std::int64_t size, bool buffer32);
  // Tracking thread: the oldest queued frame, waiting at most `wait`; empty
  // when none came.
  TKXTrackFrameLease Take(std::chrono::milliseconds wait) { return frames_.Take(wait); }
  void Close() { frames_.Close(); }
  // Why a frame could not be queued; empty while all went well.
  std::string Failure();

private:
  TKXTrackFrames frames_;
  std::mutex failureLock_;
  std::string failure_;
};

}  // namespace rastova::kxtrack
