#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/Scene.h"
#include "tests/platform/dshow/DShowTestSupport.h"

namespace rastova::dshow {
namespace {

using namespace rastova::com;

constexpr int kWidth = 90, kHeight = 61;  // odd, so chroma pairs and blocks meet the edges

std::vector<std::uint8_t> WholeConversion(const GUID& subtype, std::int64_t frameIndex) {
  std::vector<std::uint8_t> picture(std::size_t(kWidth) * kHeight * 3);
  RenderScene(kWidth, kHeight, frameIndex, 0, picture.data());
  if (subtype == MEDIASUBTYPE_MJPG) return picture;
  std::vector<std::uint8_t> frame(FrameBytes(subtype, kWidth, kHeight));
  FromBgr(picture.data(), kWidth, kHeight, subtype, frame.data());
  return frame;
}

using testing::TNamedSubtype;

class SceneFramesTest : public ::testing::TestWithParam<TNamedSubtype> {};

// Frames drawn at the cost of what moved are the frames a whole drawing and
// conversion gives: over steps of one and many frames, and after a picture
// of its own and another scene came between.
TEST_P(SceneFramesTest, DrawingWhatMovedGivesTheWholeFrame) {
  const GUID subtype = GetParam().subtype;
  TSceneFrames frames(kWidth, kHeight, subtype);
  const std::vector<std::uint8_t> grey(std::size_t(kWidth) * kHeight * 3, 128);
  std::stop_source running;
  for (const std::int64_t index : {0, 1, 2, 3, 40, 41, 200, 7, 8}) {
    SCOPED_TRACE(::testing::Message() << "frame " << index);
    if (index == 7) {
      frames.DrawPicture(grey.data());
    } else if (index == 200) {
      ASSERT_TRUE(frames.DrawScene(3, index, running.get_token()));
      ASSERT_TRUE(frames.DrawScene(3, index + 1, running.get_token()));
    }
    ASSERT_TRUE(frames.DrawScene(0, index, running.get_token()));
    const std::uint8_t* frame = frames.Finish(0, 0, index);
    const auto expected = WholeConversion(subtype, index);
    ASSERT_EQ(frames.FrameBytes(), expected.size());
    EXPECT_EQ(std::memcmp(frame, expected.data(), expected.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Subtypes, SceneFramesTest,
                         ::testing::Values(TNamedSubtype{"YUY2", MEDIASUBTYPE_YUY2},
                                           TNamedSubtype{"UYVY", MEDIASUBTYPE_UYVY},
                                           TNamedSubtype{"NV12", MEDIASUBTYPE_NV12},
                                           TNamedSubtype{"I420", MEDIASUBTYPE_I420},
                                           TNamedSubtype{"Y800", MEDIASUBTYPE_Y800},
                                           TNamedSubtype{"RGB24", MEDIASUBTYPE_RGB24},
                                           TNamedSubtype{"RGB32", MEDIASUBTYPE_RGB32},
                                           TNamedSubtype{"MJPG_picture", MEDIASUBTYPE_MJPG}),
                         testing::SubtypeCaseName);

// Drawing looks only where an object may lie: every pixel whose centre
// falls inside the topmost object's outline, at any angle, has its colour.
TEST(SceneTest, TheTopObjectCoversItsWholeOutlineAtEveryAngle) {
  constexpr int kBigWidth = 320, kBigHeight = 240;
  std::vector<std::uint8_t> picture(std::size_t(kBigWidth) * kBigHeight * 3);
  for (std::int64_t index = 0; index < 480; index += 13) {
    RenderScene(kBigWidth, kBigHeight, index, 0, picture.data());
    const TSceneObject top = SceneGroundTruth(kBigWidth, kBigHeight, index).back();
    const double radians = top.angle * 3.14159265358979323846 / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    for (int y = 0; y < kBigHeight; ++y) {
      for (int x = 0; x < kBigWidth; ++x) {
        const double dx = x + 0.5 - top.centreX, dy = y + 0.5 - top.centreY;
        // A hair inside the edge, so that rounding cannot decide.
        if (std::abs(dx * c + dy * s) > top.width / 2 - 1e-6 || std::abs(-dx * s + dy * c) > top.height / 2 - 1e-6) {
          continue;
        }
        const std::uint8_t* p = &picture[(std::size_t(y) * kBigWidth + x) * 3];
        ASSERT_EQ(p[0], top.blue) << "frame " << index << " at " << x << "," << y;
        ASSERT_EQ(p[2], top.red) << "frame " << index << " at " << x << "," << y;
      }
    }
  }
}

TEST(SceneFramesEffectsTest, NoiseStaysWithinItsAmplitudeAndChangesEachFrame) {
  TSceneFrames frames(kWidth, kHeight, MEDIASUBTYPE_YUY2);
  std::stop_source running;
  ASSERT_TRUE(frames.DrawScene(0, 5, running.get_token()));
  const std::vector<std::uint8_t> clean(frames.Finish(0, 0, 5), frames.Finish(0, 0, 5) + frames.FrameBytes());
  const std::vector<std::uint8_t> first(frames.Finish(0, 6, 5), frames.Finish(0, 6, 5) + frames.FrameBytes());
  const std::uint8_t* second = frames.Finish(0, 6, 6);
  int changed = 0, differs = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    ASSERT_LE(std::abs(first[i] - clean[i]), 6) << "byte " << i;
    changed += first[i] != clean[i];
    differs += first[i] != second[i];
  }
  EXPECT_GT(changed, int(clean.size()) / 2);
  EXPECT_GT(differs, int(clean.size()) / 2);
  // Noise lands on the frame handed out, never on the picture kept.
  EXPECT_EQ(std::memcmp(frames.Finish(0, 0, 5), clean.data(), clean.size()), 0);
}

// Brightness raises luma as adding it to blue, green and red would, and
// leaves the colour alone; it saturates rather than wraps.
TEST(SceneFramesEffectsTest, BrightnessMovesLumaOnlyAndSaturates) {
  TSceneFrames frames(kWidth, kHeight, MEDIASUBTYPE_YUY2);
  std::stop_source running;
  ASSERT_TRUE(frames.DrawScene(0, 0, running.get_token()));
  const std::vector<std::uint8_t> clean(frames.Finish(0, 0, 0), frames.Finish(0, 0, 0) + frames.FrameBytes());
  for (const int brightness : {40, -64}) {
    const std::uint8_t* bright = frames.Finish(brightness, 0, 0);
    const int shift = brightness * 220 / 256;
    for (std::size_t i = 0; i < clean.size(); ++i) {
      const int expected = i % 2 == 0 ? std::clamp(clean[i] + shift, 0, 255) : clean[i];
      ASSERT_EQ(bright[i], expected) << "byte " << i << " brightness " << brightness;
    }
  }
}

TEST(SceneFramesEffectsTest, AStopWhileTheBackgroundIsDrawnEndsTheFrame) {
  TSceneFrames frames(kWidth, kHeight, MEDIASUBTYPE_YUY2);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(frames.DrawScene(0, 0, stopped.get_token()));
  // A later frame draws the background it did not finish.
  std::stop_source running;
  ASSERT_TRUE(frames.DrawScene(0, 0, running.get_token()));
  const auto expected = WholeConversion(MEDIASUBTYPE_YUY2, 0);
  EXPECT_EQ(std::memcmp(frames.Finish(0, 0, 0), expected.data(), expected.size()), 0);
}

}  // namespace
}  // namespace rastova::dshow
