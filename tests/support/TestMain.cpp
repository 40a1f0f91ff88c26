// Entry point of every test executable: a headless Qt application object
// (widgets and posted events need one), the library started as the
// application starts it, then the tests.

#include <gtest/gtest.h>

#include <QApplication>

#include "lib/settings/kxSettings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // After the application object, so that the screen values can be read.
  rastova::StaticInit();
  const int result = RUN_ALL_TESTS();
  rastova::StaticFinal();
  return result;
}
