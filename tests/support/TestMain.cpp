// Entry point of every test executable: a headless Qt application object
// (widgets and posted events need one), the library started as the
// application starts it, then the tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>

#include "lib/settings/kxSettings.h"

namespace {

// Tests run headless wherever they are started from (CTest, a shell, a
// debugger); an explicit setting of the caller's wins.
void UseHeadlessDefaults() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    // Qt wants a private runtime folder and warns without one.
    const std::string folder = "/tmp/rastova-test-runtime-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  UseHeadlessDefaults();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // After the application object, so that the screen values can be read.
  rastova::StaticInit();
  const int result = RUN_ALL_TESTS();
  rastova::StaticFinal();
  return result;
}
