#include "tests/vision/support/PlugInFixture.h"

#include <filesystem>
#include <regex>

#include "lib/settings/kxSettings.h"
#include "platform/win/System.h"

namespace rastova::test {

void PlugInTest::SetUp() {
  StaticFinal();
  StaticInit();
  SettingsInstance()->SetDebugLogEnabled(true);
  std::filesystem::create_directories(ExeFolder());
  win::SetExecutableFolderForTesting(ExeFolder());
}

void PlugInTest::TearDown() {
  win::SetExecutableFolderForTesting(std::nullopt);
  win::SetShiftDownForTesting(std::nullopt);
  // Unloads whatever a test loaded before its files go.
  StaticFinal();
  StaticInit();
}

std::string PlugInTest::Install(const std::string& module, const std::string& relative) {
  // The variants share one file name and are told apart by their directory.
  const std::filesystem::path source = std::filesystem::path(RASTOVA_TEST_MODULES_DIR) / module / "kxvision.dll";
  const std::filesystem::path target = folder_.Path() / relative;
  std::filesystem::create_directories(target.parent_path());
  // Without overwrite_existing, a second Install to the same place would throw.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

std::vector<std::string> PlugInTest::LogLines() { return SplitLog(SettingsInstance()->DebugLogText()); }

std::vector<std::string> PlugInTest::SplitLog(const std::string& text) {
  // Turns ": 4096" at a line's end into ": H" but leaves ": 0" alone.
  static const std::regex handle(": [1-9][0-9]*$");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(std::regex_replace(text.substr(start, end - start), handle, ": H"));
    start = end + 2;
  }
  return lines;
}

}  // namespace rastova::test
