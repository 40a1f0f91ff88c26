/*
 * Loads the plug-in around each test and offers shortcuts for laying an image over a frame and
 * starting a tracker. The static state is restarted both before loading and after the library
 * reference is dropped, so each test begins and ends with a fresh one.
 */
#include "tests/plugins/support/VisionPlugInFixture.h"

#include <opencv2/core.hpp>

#include "lib/settings/kxSettings.h"
#include "lib/vision/KXVision.h"
#include "lib/vision/KXVisionCalls.h"
#include "tests/plugins/support/BoxGeometry.h"

namespace rastova::test {

void VisionPlugInTest::SetUp() {
  StaticFinal();
  StaticInit();
  ASSERT_TRUE(KXVisionInitialize(RASTOVA_KXVISION_FILE, true));
  library_ = KXVisionGetLibrary();
  ASSERT_TRUE(library_);
}

void VisionPlugInTest::TearDown() {
  // Every object of the plug-in goes before its code is unloaded.
  library_.Reset();
  StaticFinal();
  StaticInit();
}

TKXVisionRef<TKXVisionImage> VisionPlugInTest::Over(cv::Mat& frame) {
  return kxv::CreateImageOverBuffer(Library(), frame.cols, frame.rows, kxvDepth8U, 3,
                                    static_cast<std::int32_t>(frame.step[0]), frame.data);
}

TKXVisionRef<TKXVisionObjectTracker> VisionPlugInTest::StartOnFirstFrame(const TSyntheticSequence& sequence,
                                                                        cv::Mat& frame) {
  const TKXVisionRotatedRect start = AxisParallel(sequence.Render(0, frame));
  auto tracker = kxv::CreateObjectTracker(Library());
  // The start box goes from centre and size to a whole-pixel top left corner and size: centre
  // (320, 240) with 90 x 60 becomes (275, 210, 90, 60).
  kxv::Initialize(*tracker, *Over(frame),
                  {cvRound(start.centerX - start.width / 2), cvRound(start.centerY - start.height / 2),
                   cvRound(start.width), cvRound(start.height)});
  return tracker;
}

}  // namespace rastova::test
