// Frame-sized buffers come back only once nothing holds them.

#include <gtest/gtest.h>

#include "plugins/kxvision/RecycledBuffers.h"

namespace kxvision {
namespace {

const cv::Size kFrame(64, 48);

// The test holds two buffers of one size and type at once, then shows that one leftover header is
// enough to keep a block out of circulation.
TEST(RecycledBuffersTest, ABufferComesBackOnlyAfterItsLastHolderReleasesIt) {
  TRecycledBuffers buffers;
  cv::Mat first = buffers.Take(kFrame, CV_8UC3);
  const cv::Mat whileHeld = buffers.Take(kFrame, CV_8UC3);
  EXPECT_NE(whileHeld.data, first.data) << "a held buffer is never handed out twice";
  const cv::Mat copy = first;  // the caller's image and a copy of it
  const std::uint8_t* const address = first.data;
  // This drops only one reference. `copy` shares the same pixel block, so its count stays above
  // zero and the address kept above must not be handed out.
  first.release();
  EXPECT_NE(buffers.Take(kFrame, CV_8UC3).data, address) << "the copy still holds it";
}

TEST(RecycledBuffersTest, AReleasedBufferIsReusedForTheSameSizeAndTypeOnly) {
  TRecycledBuffers buffers;
  // The returned image dies at the end of this statement, so only its address survives and the
  // buffer is already free for the next call.
  const std::uint8_t* address = buffers.Take(kFrame, CV_8UC3).data;
  EXPECT_EQ(buffers.Take(kFrame, CV_8UC3).data, address);
  const cv::Mat otherType = buffers.Take(kFrame, CV_8UC1);
  const cv::Mat otherSize = buffers.Take(cv::Size(32, 48), CV_8UC3);
  EXPECT_NE(otherType.data, address);
  EXPECT_NE(otherSize.data, address);
  EXPECT_EQ(otherType.size(), kFrame);
  EXPECT_EQ(otherSize.type(), CV_8UC3);
}

TEST(RecycledBuffersTest, ManySizesStillGiveWorkingBuffers) {
  TRecycledBuffers buffers;
  std::vector<cv::Mat> held;
  // Ten buffers, 8 to 80 pixels wide, are held together, so none may share memory with an earlier
  // one.
  for (int width = 8; width <= 80; width += 8) held.push_back(buffers.Take(cv::Size(width, 4), CV_8UC1));
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i].cols, int(8 * (i + 1)));
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(held[i].data, held[j].data);
  }
}

}  // namespace
}  // namespace kxvision
