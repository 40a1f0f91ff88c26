#pragma once
// A freshly started library with the debug log on, a private folder that
// stands in for the executable's folder, and the stand-in plug-ins built for
// the tests ready to be placed anywhere.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace rastova::test {

class PlugInTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Copies the stand-in plug-in `module` (a target of tests/vision) to
  // `relative` below the private folder; returns its full name.
  std::string Install(const std::string& module, const std::string& relative);
  std::string Folder() const { return folder_.Path().string(); }
  // The executable's folder as the library sees it, without trailing '/'.
  std::string ExeFolder() const { return Folder() + "/bin"; }

  // A log text split into lines, module handles other than 0 written "H".
  static std::vector<std::string> SplitLog(const std::string& log);
  // Lines of the debug log.
  static std::vector<std::string> LogLines();

private:
  TTempFolder folder_;
};

}  // namespace rastova::test
