// The annotated video's writer: every frame, in order, although encoding
// runs on a thread of its own.

#include "tools/kxtrack/KXTrackVideoWriter.h"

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

TEST(KXTrackVideoWriterTest, WritesEveryFrameInOrder) {
  test::TTempFolder folder;
  const std::string path = (folder.Path() / "order.avi").string();
  {
    TKXTrackVideoWriter writer(path, {}, kWidth, kHeight, 25, 1);
    // Bottom-up rows (a negative stride) as the frames of a bitmap come.
    std::vector<std::uint8_t> picture(std::size_t(kWidth) * kHeight * 3);
    for (int i = 0; i < kFrames; ++i) {
      std::fill(picture.begin(), picture.end(), LevelOf(i));
      writer.WriteFrame(picture.data() + std::size_t(kHeight - 1) * kWidth * 3, -std::ptrdiff_t(kWidth) * 3);
    }
    writer.Finish();
    writer.Finish();  // a second time does nothing
    EXPECT_THROW(writer.WriteFrame(picture.data(), kWidth * 3), std::runtime_error);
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

TEST(KXTrackVideoWriterTest, AWriterLeftUnfinishedStopsItsThread) {
  test::TTempFolder folder;
  const std::string path = (folder.Path() / "left.avi").string();
  std::vector<std::uint8_t> picture(std::size_t(kWidth) * kHeight * 3, 90);
  {
    TKXTrackVideoWriter writer(path, {}, kWidth, kHeight, 25, 1);
    for (int i = 0; i < 10; ++i) writer.WriteFrame(picture.data(), kWidth * 3);
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "an unfinished video never takes the file's name";
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "nor is its temporary file left";
}

}  // namespace
}  // namespace rastova::kxtrack
