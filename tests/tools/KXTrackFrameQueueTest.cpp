// The frames between a file's streaming thread and kxtrack's tracking:
// every frame arrives, in order and whole, however slowly it is taken, and
// a producer held back by a full queue is let go when the queue closes.

#include "tools/kxtrack/KXTrackFrameQueue.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rastova::kxtrack {
namespace {

using namespace std::chrono_literals;

// Odd on purpose: 24-bit rows of a grabbed frame are padded to four bytes.
constexpr int kWidth = 13, kHeight = 7, kFrames = 50;
constexpr int kStride = (kWidth * 3 + 3) & ~3;

// A bottom-up grabbed frame whose every row tells the frame and the row.
std::vector<std::uint8_t> GrabbedFrame(int index) {
  std::vector<std::uint8_t> bytes(std::size_t(kStride) * kHeight, 0);
  for (int row = 0; row < kHeight; ++row) {
    std::uint8_t* line = bytes.data() + std::size_t(kHeight - 1 - row) * kStride;
    for (int x = 0; x < kWidth * 3; ++x) line[x] = std::uint8_t(index * 8 + row);
  }
  return bytes;
}

TEST(KXTrackFrameQueueTest, EveryFrameArrivesInOrderAndWholePastASlowTaker) {
  TKXTrackFrameQueue queue(3, kWidth, kHeight);
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<std::uint8_t> bytes = GrabbedFrame(i);
      ASSERT_TRUE(queue.Put(i * 0.04, bytes.data(), std::int64_t(bytes.size()), false));
    }
  });
  for (int i = 0; i < kFrames; ++i) {
    TKXTrackFrameLease frame = queue.Take(5s);
    ASSERT_TRUE(frame) << "frame " << i;
    EXPECT_DOUBLE_EQ(frame->seconds, i * 0.04);
    for (int row = 0; row < kHeight; ++row) {
      const std::uint8_t* line = frame->bitmap.ScanLine(row);
      ASSERT_EQ(line[0], std::uint8_t(i * 8 + row)) << "frame " << i << " row " << row;
      ASSERT_EQ(line[kWidth * 3 - 1], std::uint8_t(i * 8 + row)) << "frame " << i << " row " << row;
    }
    // The tracking step draws on the frame it holds: the next fill must not.
    frame->bitmap.ScanLine(0)[0] = 0xEE;
    if (i % 7 == 0) std::this_thread::sleep_for(2ms);
    frame.reset();
  }
  producer.join();
  EXPECT_EQ(queue.Take(0ms), nullptr);
}

TEST(KXTrackFrameQueueTest, CloseLetsAProducerHeldByAFullQueueGo) {
  TKXTrackFrameQueue queue(2, kWidth, kHeight);
  const std::vector<std::uint8_t> bytes = GrabbedFrame(1);
  std::atomic<int> put{0};
  std::atomic<bool> refused{false};
  std::thread producer([&] {
    while (queue.Put(0, bytes.data(), std::int64_t(bytes.size()), false)) ++put;
    refused = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(put.load(), 2) << "no frame is dropped or overwritten to make room";
  EXPECT_FALSE(refused.load());
  queue.Close();
  producer.join();
  EXPECT_TRUE(refused.load());
  EXPECT_TRUE(queue.Failure().empty());
  // What was queued before the close can still be taken.
  EXPECT_NE(queue.Take(0ms), nullptr);
  EXPECT_NE(queue.Take(0ms), nullptr);
  EXPECT_EQ(queue.Take(0ms), nullptr);
}

TEST(KXTrackFrameQueueTest, AShortFrameIsAFailureNotAFrame) {
  TKXTrackFrameQueue queue(2, kWidth, kHeight);
  const std::vector<std::uint8_t> bytes = GrabbedFrame(1);
  EXPECT_FALSE(queue.Put(0, bytes.data(), std::int64_t(bytes.size()) - 1, false));
  EXPECT_FALSE(queue.Failure().empty());
  EXPECT_EQ(queue.Take(0ms), nullptr);
  EXPECT_FALSE(queue.Put(0, bytes.data(), std::int64_t(bytes.size()), false)) << "the queue stays closed";
}

}  // namespace
}  // namespace rastova::kxtrack
