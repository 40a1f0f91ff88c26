#pragma once
// The real vision plug-in, loaded through the library's loader for each test
// and unloaded afterwards.

#include <gtest/gtest.h>

#include "lib/vision/KXVisionInterfaces.h"

namespace rastova::test {

class VisionPlugInTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  TKXVisionLibrary& Library() { return *library_; }

private:
  TKXVisionRef<TKXVisionLibrary> library_;
};

}  // namespace rastova::test
