#pragma once
// The real vision plug-in, loaded through the library's loader for each test
// and unloaded afterwards.

#include <opencv2/core/mat.hpp>

#include <gtest/gtest.h>

#include "lib/vision/KXVisionInterfaces.h"
#include "tests/plugins/support/SyntheticSequence.h"

namespace rastova::test {

class VisionPlugInTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  TKXVisionLibrary& Library() { return *library_; }
  // An image laid over a 24-bit frame's pixels, as the application lays one.
  TKXVisionRef<TKXVisionImage> Over(cv::Mat& frame);
  // A tracker started as the application starts one, on the upright box
  // around the truth of `sequence`'s frame 0, which is rendered into `frame`.
  TKXVisionRef<TKXVisionObjectTracker> StartOnFirstFrame(const TSyntheticSequence& sequence, cv::Mat& frame);

private:
  TKXVisionRef<TKXVisionLibrary> library_;
};

}  // namespace rastova::test
