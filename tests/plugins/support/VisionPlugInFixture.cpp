#include "tests/plugins/support/VisionPlugInFixture.h"

#include "lib/settings/kxSettings.h"
#include "lib/vision/KXVision.h"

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

}  // namespace rastova::test
