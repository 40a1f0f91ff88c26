// The annotated video's writer: every frame, in order, encoded in place on
// a thread of its own and let go once encoded.

#include "tools/kxtrack/KXTrackVideoWriter.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "tests/support/TempFolder.h"

namespace rastova::kxtrack {
namespace {

constexpr int kWidth = 96, kHeight = 64, kFrames = 40;

std::uint8_t LevelOf(int frame) { return std::uint8_t(20 + 5 * frame); }

// Fewer frames than are written: each comes back once it is encoded, or
// the writing stalls.
constexpr std::size_t kLentFrames = 3;

TKXTrackFrameLease FrameOfLevel(TKXTrackFrames& frames, std::uint8_t level, TKXRowOrder order = kxTopDown) {
  TKXTrackFrameLease frame = frames.AcquireFree();
  frame->bitmap.SetRowOrder(order);
  for (int y = 0; y < kHeight; ++y) std::fill_n(frame->bitmap.ScanLine(y), kWidth * 3, level);
  return frame;
}

// Each row order the frames come in: bottom-up rows are a negative stride.
class KXTrackVideoWriterTest : public ::testing::TestWithParam<TKXRowOrder> {};

TEST_P(KXTrackVideoWriterTest, WritesEveryFrameInOrderAndLetsEachGo) {
  test::TTempFolder folder;
  const std::string path = (folder.Path() / "order.avi").string();
  TKXTrackFrames frames(MakeTrackFrames(kLentFrames, kWidth, kHeight));
  {
    TKXTrackVideoWriter writer(path, {}, kWidth, kHeight, 25, 1);
    for (int i = 0; i < kFrames; ++i) writer.WriteFrame(FrameOfLevel(frames, LevelOf(i), GetParam()));
    writer.Finish();
    writer.Finish();  // a second time does nothing
    EXPECT_THROW(writer.WriteFrame(frames.AcquireFree()), std::runtime_error);
  }
  cv::VideoCapture video(path);
  ASSERT_TRUE(video.isOpened());
  cv::Mat frame;
  int decoded = 0;
  for (; video.read(frame); ++decoded) {
    ASSERT_LT(decoded, kFrames);
    EXPECT_NEAR(cv::mean(frame)[1], LevelOf(decoded), 3.0) << "frame " << decoded;
  }
  EXPECT_EQ(decoded, kFrames);
}

INSTANTIATE_TEST_SUITE_P(RowOrders, KXTrackVideoWriterTest, ::testing::Values(kxTopDown, kxBottomUp),
                         [](const auto& info) { return info.param == kxTopDown ? "TopDown" : "BottomUp"; });

TEST(KXTrackVideoWriterUnfinishedTest, StopsItsThreadAndLetsItsFramesGo) {
  test::TTempFolder folder;
  const std::string path = (folder.Path() / "left.avi").string();
  TKXTrackFrames frames(MakeTrackFrames(kLentFrames, kWidth, kHeight));
  {
    TKXTrackVideoWriter writer(path, {}, kWidth, kHeight, 25, 1);
    for (int i = 0; i < 10; ++i) writer.WriteFrame(FrameOfLevel(frames, 90));
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "an unfinished video never takes the file's name";
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "nor is its temporary file left";
  frames.Close();  // so that the look below does not wait
  EXPECT_TRUE(frames.WaitUntilAllFree()) << "every frame it held is free again";
}

}  // namespace
}  // namespace rastova::kxtrack
