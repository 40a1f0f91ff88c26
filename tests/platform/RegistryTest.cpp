/*
 * Checks the replacement for registry reads, which takes values from an INI file in the user's
 * configuration folder. RegistryFileName derives the path from XDG_CONFIG_HOME or HOME, and
 * ReadRegistryString treats the key as a section name. The tests set these variables for their own
 * scope, so the real settings of the user are not read.
 */
#include "platform/win/Registry.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace rastova::win {
namespace {

constexpr const char* kKey = "SOFTWARE\\Quillfen\\Rastova";

TEST(RegistryTest, FileFollowsXdgConfigHome) {
  test::TScopedEnv config("XDG_CONFIG_HOME", "/somewhere/config");
  EXPECT_EQ(RegistryFileName(), "/somewhere/config/Quillfen/Rastova.conf");
}

TEST(RegistryTest, FileDefaultsToDotConfigInTheHomeFolder) {
  test::TScopedEnv home("HOME", "/home/someone");
  // An empty XDG_CONFIG_HOME counts as unset, and so does the relative path set further down; both
  // fall back to .config under HOME.
  test::TScopedEnv empty("XDG_CONFIG_HOME", "");
  EXPECT_EQ(RegistryFileName(), "/home/someone/.config/Quillfen/Rastova.conf");
  test::TScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(RegistryFileName(), "/home/someone/.config/Quillfen/Rastova.conf");
}

TEST(RegistryTest, ReadsTheValueOfTheKey) {
  test::TTempFolder folder;
  test::TScopedEnv config("XDG_CONFIG_HOME", folder.Path().string());
  // The same name stands in another section first, so a search that ignored the key would return
  // /wrong.
  folder.Write("Quillfen/Rastova.conf",
               "[Other]\nRastovaPath=/wrong\n"
               "[SOFTWARE\\Quillfen\\Rastova]\nRastovaPath=/opt/rastova\nKXVisionPath = /opt/kxv \n");
  EXPECT_EQ(ReadRegistryString(kKey, "RastovaPath"), "/opt/rastova");
  EXPECT_EQ(ReadRegistryString("software\\quillfen\\rastova", "kxvisionpath"), "/opt/kxv");
  // A missing value and a missing key both read as empty text, so a caller cannot tell them from a
  // value that is empty.
  EXPECT_EQ(ReadRegistryString(kKey, "Missing"), "");
  EXPECT_EQ(ReadRegistryString("SOFTWARE\\Missing", "RastovaPath"), "");
}

TEST(RegistryTest, MissingFileGivesEmptyTextAndIsNotCreated) {
  test::TTempFolder folder;
  test::TScopedEnv config("XDG_CONFIG_HOME", folder.Path().string());
  EXPECT_EQ(ReadRegistryString(kKey, "RastovaPath"), "");
  // Not even the folder may appear, because reading must leave the disk unchanged.
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "Quillfen"));
}

TEST(RegistryTest, BrokenLinesDoNotHideGoodOnes) {
  test::TTempFolder folder;
  test::TScopedEnv config("XDG_CONFIG_HOME", folder.Path().string());
  // Unusable lines stand both before the header and between it and the value, and neither kind may
  // end the section.
  folder.Write("Quillfen/Rastova.conf",
               "\x01\x02garbage\n[SOFTWARE\\Quillfen\\Rastova]\nno equals sign\n=nameless\n"
               "KXVisionPath=/opt/kxv\n");
  EXPECT_EQ(ReadRegistryString(kKey, "KXVisionPath"), "/opt/kxv");
}

}  // namespace
}  // namespace rastova::win
