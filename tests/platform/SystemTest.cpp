/*
 * Checks the queries about the program's surroundings: its folders, environment variables, the
 * display, memory, ticks and the Shift key. Cases that depend on the environment set or unset a
 * variable for the length of a scope, and the executable's folder and the Shift state have
 * overrides for tests. Those overrides outlast a test, so each test that sets one ends by passing
 * std::nullopt.
 */
#include "platform/win/System.h"

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace rastova::win {
namespace {

using test::TScopedEnv;

TEST(SystemTest, ExecutableFolderIsTheProgramsFolderUnlessRedirected) {
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ExecutableFolder(), exe.parent_path().string() + "/");
  // The folder is given without a closing slash and comes back with one, so callers can append a
  // file name directly.
  SetExecutableFolderForTesting("/opt/app");
  EXPECT_EQ(ExecutableFolder(), "/opt/app/");
  SetExecutableFolderForTesting(std::nullopt);
  EXPECT_EQ(ExecutableFolder(), exe.parent_path().string() + "/");
}

TEST(SystemTest, AnEnvironmentVariableReadsAsItsValueOrEmpty) {
  {
    const TScopedEnv set("RASTOVA_SYSTEM_TEST", "a:b");
    EXPECT_EQ(GetEnvironmentVariable("RASTOVA_SYSTEM_TEST"), "a:b");
  }
  const TScopedEnv unset("RASTOVA_SYSTEM_TEST", std::nullopt);
  EXPECT_EQ(GetEnvironmentVariable("RASTOVA_SYSTEM_TEST"), "");
}

// The expected text is compared with \"remote\"; anything else stands for a local session.
struct EnvCase {
  const char* name;
  const char* value;  // nullptr: unset
  const char* expected;
};

struct DataFoldersCase {
  const char* name;
  const char* value;  // nullptr: unset
  std::vector<std::string> expected;
};

class DataFolderTest : public ::testing::TestWithParam<DataFoldersCase> {};

TEST_P(DataFolderTest, AreTheAbsoluteDataDirectoriesInOrder) {
  // A null value must become std::nullopt, which unsets the variable; building a std::string from
  // a null pointer is not allowed.
  const TScopedEnv env("XDG_DATA_DIRS", GetParam().value ? std::optional<std::string>(GetParam().value) : std::nullopt);
  EXPECT_EQ(AllUsersDataFolders(), GetParam().expected);
  // The single-folder query gives the first of the list, so front() needs every case to expect at
  // least one folder.
  EXPECT_EQ(AllUsersDataFolder(), GetParam().expected.front());
}

// Entries are split at colons, and those that are empty or do not start with a slash are dropped:
// \":/b::rel/share:/c/\" leaves /b/ and /c/, with the closing slash added once. If nothing is
// left, as with \"::share\", the two default folders apply, just as for an unset variable.
INSTANTIATE_TEST_SUITE_P(
    Values, DataFolderTest,
    ::testing::Values(DataFoldersCase{"Unset", nullptr, {"/usr/local/share/", "/usr/share/"}},
                      DataFoldersCase{"Empty", "", {"/usr/local/share/", "/usr/share/"}},
                      DataFoldersCase{"One", "/srv/data", {"/srv/data/"}},
                      DataFoldersCase{"Several", "/a/:/b:/c", {"/a/", "/b/", "/c/"}},
                      DataFoldersCase{"EmptyAndRelativeEntriesAreSkipped", ":/b::rel/share:/c/", {"/b/", "/c/"}},
                      DataFoldersCase{"OnlyInvalidEntries", "::share", {"/usr/local/share/", "/usr/share/"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The last folder of the executable's path is replaced by the module folder, whether or not the
// path was given with a closing slash.
TEST(SystemTest, InstalledModuleFolderSitsUnderTheExecutablesPrefix) {
  SetExecutableFolderForTesting("/opt/moved/bin");
  EXPECT_EQ(InstalledModuleFolder(), "/opt/moved/" RASTOVA_INSTALL_MODULEDIR "/");
  SetExecutableFolderForTesting("/home/me/apps/rastova/bin/");
  EXPECT_EQ(InstalledModuleFolder(), "/home/me/apps/rastova/" RASTOVA_INSTALL_MODULEDIR "/");
  SetExecutableFolderForTesting(std::nullopt);
}

class RemoteSessionTest : public ::testing::TestWithParam<EnvCase> {};

TEST_P(RemoteSessionTest, FollowsTheDisplay) {
  const TScopedEnv env("DISPLAY", GetParam().value ? std::optional<std::string>(GetParam().value) : std::nullopt);
  EXPECT_EQ(IsRemoteSession(), std::string(GetParam().expected) == "remote");
}

// A host before the colon makes the session remote, even localhost, which is how SSH forwarding
// appears. An empty host or \"unix\" is local, and so is having no display.
INSTANTIATE_TEST_SUITE_P(Displays, RemoteSessionTest,
                         ::testing::Values(EnvCase{"NoDisplay", nullptr, "local"},
                                           EnvCase{"LocalDisplay", ":0", "local"},
                                           EnvCase{"LocalScreen", ":1.0", "local"},
                                           EnvCase{"UnixSocket", "unix:0", "local"},
                                           EnvCase{"ForwardedOverSsh", "localhost:10.0", "remote"},
                                           EnvCase{"OtherHost", "workstation.example:0", "remote"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemTest, TempFolderFollowsTmpdir) {
  {
    TScopedEnv tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(TempFolder(), "/var/tmp/");
  }
  // An empty TMPDIR counts as unset; otherwise the result would be \"/\", the root folder.
  TScopedEnv empty("TMPDIR", "");
  EXPECT_EQ(TempFolder(), "/tmp/");
}

TEST(SystemTest, MachineFacts) {
  EXPECT_GT(TotalPhysicalMemory(), 16u << 20);
  const std::uint32_t before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 4 it gives 20.
  const std::uint32_t elapsed = GetTickCount() - before;
  // One tick less than the 20 ms slept is allowed for, as both readings are whole numbers; the
  // wide upper bound leaves room for a busy machine.
  EXPECT_GE(elapsed, 19u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_GE(ScreenBitsPerPixel(), 8);
  EXPECT_GT(SystemMetric(TSystemMetric::VScrollWidth), 0);
}

TEST(SystemTest, ShiftStateCanBeHeldForATest) {
  EXPECT_FALSE(KeyIsDown(TKey::Shift)) << "nobody presses keys on a headless run";
  SetShiftDownForTesting(true);
  EXPECT_TRUE(KeyIsDown(TKey::Shift));
  SetShiftDownForTesting(std::nullopt);
  EXPECT_FALSE(KeyIsDown(TKey::Shift));
}

}  // namespace
}  // namespace rastova::win
