// The built-in face classifier on a real photo.

#include <filesystem>

#include <opencv2/core/types.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include "lib/vision/KXVisionCalls.h"
#include "tests/plugins/support/VisionPlugInFixture.h"
#include "tests/support/SampleData.h"

namespace rastova {
namespace {

using FinderTest = test::VisionPlugInTest;

// Runs the built-in classifier over a real photo and accepts the result if at least one rectangle
// matches the known face; extra hits do not fail the test. Where the photo is not installed, it is
// skipped.
TEST_F(FinderTest, FindsTheFaceInAPhoto) {
  const std::filesystem::path photo = test::SampleFile("messi5.jpg");
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << photo << " missing: run scripts/install-deps";
  cv::Mat image = cv::imread(photo.string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(image.empty());
  // Wraps the Mat's own pixels with its real row step, so image must outlive over.
  auto over = kxv::CreateImageOverBuffer(Library(), image.cols, image.rows, kxvDepth8U, 3,
                                         static_cast<std::int32_t>(image.step[0]), image.data);
  auto finder = kxv::CreateObjectsFinder(Library());
  kxv::AddClassifier(*finder, "face", *kxv::LoadClassifier(Library(), ":FRONTALFACEDEFAULT"));
  kxv::FindObjects(*finder, *over);
  // The face, checked by eye: about 38 x 38 pixels from (226, 93).
  const cv::Rect face(226, 93, 38, 38);
  bool found = false;
  for (std::int32_t i = 0; i < kxv::Count(*finder, "face"); ++i) {
    const TKXVisionRect r = kxv::Rect(*finder, "face", i);
    const cv::Rect hit(r.x, r.y, r.width, r.height);
    const int shared = (hit & face).area();
    // Shared area over half of the union: a 38 x 38 hit shifted 10 pixels sideways shares 1064 of
    // 1824 and passes.
    found = found || shared > 0.5 * (hit.area() + face.area() - shared);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace rastova
