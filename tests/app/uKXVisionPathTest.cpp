/*
 * Exercises the search for the kxvision plug-in and the copying of plug-ins next to the
 * executable, inside a temporary folder tree that plays a whole machine. LocatorTest points the
 * environment and the executable's folder into that tree; the tests write short texts as plug-ins,
 * call a locator function, then check the returned path, the bytes beside the executable or the
 * debug log. LocatorSearchTest runs the same fixture over a table of search orders, and
 * TFileSizeLimit makes a copy fail midway. Paths are compared as text, so "../" parts and trailing
 * slashes matter.
 */
#include "app/uKXVisionPath.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/win/System.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using rastova::test::TScopedEnv;
using rastova::test::TTempFolder;

// A private machine: the executable in root/app/bin, the configuration in
// root/config, the all-users data folder root/share.
class LocatorTest : public ::testing::Test {
protected:
  // Root() reads folder_, which is therefore declared before both variables; members are
  // initialised in declaration order, whatever the order written here.
  LocatorTest()
      : config_("XDG_CONFIG_HOME", Root() + "/config"), data_("XDG_DATA_DIRS", Root() + "/share:/usr/share") {}

  // Runs after the constructor has set the environment, so the static state is built anew with the
  // private folders in place. Shift is pinned to "not down", since a key really held would force
  // copies.
  void SetUp() override {
    rastova::StaticFinal();
    rastova::StaticInit();
    fs::create_directories(ExeFolder());
    rastova::win::SetExecutableFolderForTesting(ExeFolder());
    rastova::win::SetShiftDownForTesting(false);
  }
  // The overrides outlive the fixture object unless they are taken back here.
  void TearDown() override {
    rastova::win::SetExecutableFolderForTesting(std::nullopt);
    rastova::win::SetShiftDownForTesting(std::nullopt);
  }

  std::string Root() const { return folder_.Path().string(); }
  // Ends in a slash because the tests append file names to it directly.
  std::string ExeFolder() const { return Root() + "/app/bin/"; }
  fs::path TempParent() const { return folder_.Path().parent_path(); }
  std::string InstalledPlugIn() const { return Root() + "/share/Rastova/KXVision/Binaries/kxvision.dll"; }
  std::string Write(const std::string& relative, const std::string& content) const {
    return folder_.Write(relative, content).string();
  }
  // Tests call this after SetUp, so the settings must be read later than StaticInit for the lines
  // to count. The escaped backslashes reach the file as single ones.
  void Configure(const std::string& lines) {
    Write("config/Quillfen/Rastova.conf", "[SOFTWARE\\Quillfen\\Rastova]\n" + lines);
  }
  // Returns an empty string for a missing file, so comparing with the expected text also proves
  // that the file exists.
  static std::string Content(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Directory order is unspecified; sorting lets the tests compare against a fixed list.
  std::vector<std::string> ExeFolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ExeFolder())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  // Must stay the first member: the two variables below take their values from its path.
  TTempFolder folder_;
  TScopedEnv config_;
  TScopedEnv data_;
};

TEST_F(LocatorTest, WithoutConfigurationTheInstalledPlugInIsCopiedFromTheDataFolder) {
  Write("share/Rastova/KXVision/Binaries/kxvision.dll", "installed plug-in");
  EXPECT_EQ(LocateKXVisionDLL(), ExeFolder() + "kxvision.dll");
  EXPECT_EQ(Content(ExeFolder() + "kxvision.dll"), "installed plug-in");
  EXPECT_EQ(ExeFolderEntries(), std::vector<std::string>{"kxvision.dll"}) << "no temporary file is left";
  EXPECT_TRUE(rastova::SettingsInstance()->DebugLogEnabled());
}

// Both texts are 17 bytes long, so the sizes agree although the contents differ, and the old
// content staying shows that no copy was made.
TEST_F(LocatorTest, PlugInOfTheSameSizeNextToTheExecutableIsKept) {
  Write("share/Rastova/KXVision/Binaries/kxvision.dll", "installed plug-in");
  Write("app/bin/kxvision.dll", "an older build!!!");
  EXPECT_EQ(LocateKXVisionDLL(), ExeFolder() + "kxvision.dll");
  EXPECT_EQ(Content(ExeFolder() + "kxvision.dll"), "an older build!!!");
}

// The same 17-byte pair as above, but with Shift down the equal sizes no longer prevent the copy.
TEST_F(LocatorTest, HoldingShiftCopiesEvenWhenTheSizesAgree) {
  Write("share/Rastova/KXVision/Binaries/kxvision.dll", "installed plug-in");
  Write("app/bin/kxvision.dll", "an older build!!!");
  rastova::win::SetShiftDownForTesting(true);
  EXPECT_EQ(LocateKXVisionDLL(), ExeFolder() + "kxvision.dll");
  EXPECT_EQ(Content(ExeFolder() + "kxvision.dll"), "installed plug-in");
}

// 24 bytes installed against 5 beside the executable: the difference in size alone triggers the
// replacement.
TEST_F(LocatorTest, InstalledPlugInOfAnotherSizeReplacesTheOneNextToTheExecutable) {
  Write("share/Rastova/KXVision/Binaries/kxvision.dll", "installed plug-in, newer");
  Write("app/bin/kxvision.dll", "stale");
  EXPECT_TRUE(EnsurePlugInFiles({rastova::kxpiKXVision}));
  EXPECT_EQ(Content(ExeFolder() + "kxvision.dll"), "installed plug-in, newer");
}

TEST_F(LocatorTest, CopyKeepsThePermissionsOfTheSource) {
  const std::string installed = Write("share/Rastova/KXVision/Binaries/kxvision.dll", "installed plug-in");
  // Set explicitly because the umask influences the mode of a new file. 0750 has an execute bit
  // that a plainly created file would lack.
  chmod(installed.c_str(), 0750);
  ASSERT_TRUE(CopyNextToExe(installed));
  struct stat info {};
  ASSERT_EQ(stat((ExeFolder() + "kxvision.dll").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);
}

// The first call finds no plug-in anywhere and fails; the second succeeds without an installed
// source, because the file already beside the executable is enough.
TEST_F(LocatorTest, WithoutAnInstalledPlugInACopyNextToTheExecutableCounts) {
  EXPECT_FALSE(EnsurePlugInFiles({rastova::kxpiKXVision}));
  Write("app/bin/kxvision.dll", "plug-in");
  EXPECT_TRUE(EnsurePlugInFiles({rastova::kxpiKXVision}));
  EXPECT_EQ(LocateKXVisionDLL(), ExeFolder() + "kxvision.dll");
}

TEST_F(LocatorTest, FailedCopyIsReportedAndLeavesNothingBehind) {
  const std::string installed = Write("share/Rastova/KXVision/Binaries/kxvision.dll", "installed plug-in");
  rastova::win::SetExecutableFolderForTesting(Root() + "/no/such/folder/");
  EXPECT_FALSE(CopyNextToExe(installed));
  EXPECT_FALSE(EnsurePlugInFiles({rastova::kxpiKXVision}));
  // Checks the topmost missing folder, so a copy that created part of the path would be noticed.
  EXPECT_FALSE(fs::exists(Root() + "/no"));
}

TEST_F(LocatorTest, EveryDataFolderIsSearchedInOrder) {
  // Overrides the fixture's variable for this test only. The folder "empty" is never created, so a
  // missing entry in the list has to be passed over.
  const TScopedEnv data("XDG_DATA_DIRS", Root() + "/empty:" + Root() + "/second:" + Root() + "/third");
  Write("second/Rastova/KXVision/Binaries/kxvision.dll", "from the second");
  Write("third/Rastova/KXVision/Binaries/kxvision.dll", "from the third");
  Write("third/Rastova/DLL/kxlib32.dll", "codec");
  EXPECT_EQ(KXVisionFolder(), Root() + "/second/Rastova/KXVision/");
  // Only the third folder holds the codec plug-in, yet the second is returned: the first existing
  // Rastova folder wins, whatever it contains.
  EXPECT_EQ(RastovaFolder(), Root() + "/second/Rastova/");
  EXPECT_EQ(LocateKXVisionDLL(), ExeFolder() + "kxvision.dll");
  EXPECT_EQ(Content(ExeFolder() + "kxvision.dll"), "from the second");
}

// Nothing exists here, and the result is still a usable path under the first entry of
// XDG_DATA_DIRS, not an empty string.
TEST_F(LocatorTest, WithoutAnyInstalledFolderTheFirstDataFolderIsNamed) {
  EXPECT_EQ(RastovaFolder(), Root() + "/share/Rastova/");
  EXPECT_EQ(KXVisionFolder(), Root() + "/share/Rastova/KXVision/");
}

TEST_F(LocatorTest, InstalledModuleFolderIsSearchedLast) {
  // The macro is a string literal joined at compile time, giving a folder below root/app, the
  // parent of the executable's bin.
  const std::string modules = Root() + "/app/" RASTOVA_INSTALL_MODULEDIR "/";
  Write("app/" RASTOVA_INSTALL_MODULEDIR "/kxvision.dll", "installed module");
  EXPECT_EQ(LocateKXVisionDLL(), modules + "kxvision.dll");
  EXPECT_EQ(ExeFolderEntries(), std::vector<std::string>{}) << "nothing is copied from the module folder";
  // With the module still in place, a plug-in two folders up takes over, which proves that the
  // module folder ranks behind it.
  Write("kxvision32.dll", "two folders up");
  EXPECT_EQ(LocateKXVisionDLL(), ExeFolder() + "../../kxvision32.dll");
}

TEST_F(LocatorTest, NoCopyIsMadeIntoASystemFolder) {
  const std::string installed = Write("share/Rastova/KXVision/Binaries/kxvision.dll", "installed plug-in");
  for (const char* folder : {"/usr/lib/", "/opt/", "/"}) {
    rastova::win::SetExecutableFolderForTesting(folder);
    rastova::SettingsInstance()->SetDebugLogEnabled(true);
    // Cleared in each round, so the line found below belongs to this folder and not to the
    // previous one.
    rastova::SettingsInstance()->SetDebugLogText("");
    EXPECT_FALSE(CopyNextToExe(installed)) << folder;
    EXPECT_FALSE(fs::exists(std::string(folder) + "kxvision.dll")) << folder;
    EXPECT_NE(rastova::SettingsInstance()->DebugLogText().find(
                  std::string("Copy of kxvision.dll skipped: ") + folder + " is a system folder"),
              std::string::npos)
        << rastova::SettingsInstance()->DebugLogText();
  }
}

TEST_F(LocatorTest, NoCopyIsMadeIntoAFolderThisUserCannotWrite) {
  const std::string installed = Write("share/Rastova/KXVision/Binaries/kxvision.dll", "installed plug-in");
  // Readable by the other user, but not writable by group or others, since a source that others
  // may change is refused for that reason instead.
  chmod(installed.c_str(), 0644);
  // Every folder on the way must be open to the other user; the executable's
  // folder is not writable by it.
  for (fs::path folder = fs::path(installed).parent_path(); folder != TempParent(); folder = folder.parent_path())
    chmod(folder.c_str(), 0755);
  chmod(ExeFolder().c_str(), 0555);
  // Root may write anywhere: the check runs as another user, in a child.
  const pid_t child = fork();
  // A negative result means that no child exists, and the waiting below would be pointless.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    rastova::SettingsInstance()->SetDebugLogEnabled(true);
    rastova::SettingsInstance()->SetDebugLogText("");
    const bool copied = CopyNextToExe(installed);
    const bool logged = rastova::SettingsInstance()->DebugLogText().find("is not writable by this user") !=
                        std::string::npos;
    // Assertions made in the child would not reach the parent, so the outcome travels as an exit
    // code: 1 if copied, 0 if refused and logged, 2 if refused silently. _exit skips destructors,
    // which could otherwise remove the folder the parent still uses.
    _exit(copied ? 1 : logged ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Restored before the assertions that follow, because a failing ASSERT returns at once and the
  // folder's contents could not be deleted by an ordinary user.
  chmod(ExeFolder().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: copied anyway, 2: not logged, 3: could not change user";
  EXPECT_EQ(ExeFolderEntries(), std::vector<std::string>{});
}

// The result is true although the codec plug-in was not copied: a vision plug-in beside the
// executable settles the request, whether it was copied in this call or an earlier one.
TEST_F(LocatorTest, CodecPlugInIsOnlyCopiedWhenTheVisionPlugInIsMissing) {
  Write("share/Rastova/DLL/kxlib32.dll", "codec plug-in");
  Write("share/Rastova/KXVision/Binaries/kxvision.dll", "vision");
  EXPECT_TRUE(EnsurePlugInFiles({rastova::kxpiKXVision, rastova::kxpiKXLib}));
  EXPECT_FALSE(fs::exists(ExeFolder() + "kxlib32.dll"));
  EXPECT_TRUE(EnsurePlugInFiles({rastova::kxpiKXLib}));
  EXPECT_FALSE(fs::exists(ExeFolder() + "kxlib32.dll")) << "the vision plug-in stands next to the executable";
}

TEST_F(LocatorTest, CodecPlugInIsCopiedFromTheLibraryFolder) {
  Write("share/Rastova/DLL/kxlib32.dll", "codec plug-in");
  EXPECT_TRUE(EnsurePlugInFiles({rastova::kxpiKXLib}));
  EXPECT_EQ(Content(ExeFolder() + "kxlib32.dll"), "codec plug-in");
}

// Makes writing more than a few bytes to any file fail (EFBIG), for as long
// as it lives; this works for every user, root included.
class TFileSizeLimit {
public:
  // The signal is ignored before the limit drops, because SIGXFSZ ends the process by default;
  // ignored, it leaves write to fail with EFBIG. Only the soft limit is lowered, so a process
  // without privileges can raise it again.
  TFileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  // Undone in reverse order: the limit is lifted before the old handler returns, so no write can
  // meet both the limit and the default action.
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }
  // A copy would restore the limit and the handler a second time.
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  rlimit saved_{};
  sighandler_t previousHandler_;
};

TEST_F(LocatorTest, FailedVisionCopyIsNotHiddenByAStalePlugInNextToTheExecutable) {
  Write("share/Rastova/KXVision/Binaries/kxvision.dll", "installed plug-in, newer");
  Write("app/bin/kxvision.dll", "stale");
  // Starts as true, so the false expected below can only come from the call.
  bool result = true;
  {
    // The block keeps the limit to this one call; the assertions and the test's own output run
    // without it. The 24-byte source passes the 8-byte limit, so the copy breaks off partway.
    TFileSizeLimit limit;
    result = EnsurePlugInFiles({rastova::kxpiKXVision, rastova::kxpiKXLib});
  }
  EXPECT_FALSE(result);
  EXPECT_EQ(Content(ExeFolder() + "kxvision.dll"), "stale") << "the half copy never replaced it";
  EXPECT_EQ(ExeFolderEntries(), std::vector<std::string>{"kxvision.dll"}) << "no temporary file is left";
}

TEST_F(LocatorTest, OtherPlugInsAreAllTriedAndAnyFailureIsReported) {
  Write("share/Rastova/DLL/Heif/kxheif32.dll", "heif");
  Write("share/Rastova/DLL/Zip/kx7zip32.dll", "zip");
  // No language plug-in is installed, so the call fails, but the two requested after it must still
  // arrive.
  EXPECT_FALSE(EnsurePlugInFiles({rastova::kxpiLanguages, rastova::kxpiSevenZip, rastova::kxpiHeif}));
  // The digit 7 sorts before the letter h. The outer parentheses keep the macro from splitting the
  // list at its comma.
  EXPECT_EQ(ExeFolderEntries(), (std::vector<std::string>{"kx7zip32.dll", "kxheif32.dll"}));
  // No ImageMagick file was written, yet the result is true: its absence does not count as a
  // failure.
  EXPECT_TRUE(EnsurePlugInFiles({rastova::kxpiSevenZip, rastova::kxpiHeif, rastova::kxpiImageMagick}));
}

// Both codec names resemble the vision plug-in's, and finding them must give an empty result
// rather than a wrong module.
TEST_F(LocatorTest, CodecPlugInNextToTheExecutableIsNeverReturned) {
  Write("app/bin/kxlib32.dll", "codec");
  Write("app/bin/kxlib.dll", "codec");
  EXPECT_EQ(FindPlugInIn(ExeFolder()), "");
  EXPECT_EQ(LocateKXVisionDLL(), "");
}

// The name is judged by its file part alone; "kxlib" in the folder must not rule the file out. The
// folder is passed without a slash, which the result supplies.
TEST_F(LocatorTest, FolderNamedLikeTheCodecPlugInStillYieldsItsPlugIn) {
  Write("tools/kxlib-build/kxvision32.dll", "vision");
  EXPECT_EQ(FindPlugInIn(Root() + "/tools/kxlib-build"), Root() + "/tools/kxlib-build/kxvision32.dll");
}

TEST_F(LocatorTest, FolderEntryThatIsNoFileIsSkipped) {
  // A folder takes the name that is tried first, so the search must check the kind of entry and go
  // on to kxvision32.dll.
  fs::create_directories(ExeFolder() + "kxvision.dll");
  Write("app/bin/kxvision32.dll", "vision");
  EXPECT_EQ(FindPlugInIn(ExeFolder()), ExeFolder() + "kxvision32.dll");
}

struct SearchCase {
  const char* name;
  std::vector<std::string> present;  // relative to the root
  const char* expected;              // relative to the executable's folder, "" for none
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base
// beside the one from LocatorTest.
class LocatorSearchTest : public LocatorTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(LocatorSearchTest, SearchesTheFoldersAroundTheExecutableInOrder) {
  for (const std::string& file : GetParam().present) Write(file, "vision");
  // An empty expectation stays empty instead of becoming the executable's folder. Found paths keep
  // their "../" parts unresolved.
  const std::string expected = *GetParam().expected ? ExeFolder() + GetParam().expected : "";
  EXPECT_EQ(LocateKXVisionDLL(), expected);
}

// Together the rows fix the order: the executable's folder, ../../Binaries, the parent, the
// grandparent. The folder outranks the name: kxvision32.dll beside the executable beats
// kxvision.dll in Binaries. Within one folder kxvision.dll comes first.
INSTANTIATE_TEST_SUITE_P(
    Folders, LocatorSearchTest,
    ::testing::Values(
        SearchCase{"NowhereGivesEmpty", {}, ""},
        SearchCase{"ExecutablesFolderFirst", {"app/bin/kxvision32.dll", "Binaries/kxvision.dll"}, "kxvision32.dll"},
        SearchCase{"BinariesBesideTheAppBeforeTheParent", {"Binaries/kxvision.dll", "app/kxvision.dll"},
                   "../../Binaries/kxvision.dll"},
        SearchCase{"ParentBeforeGrandparent", {"app/kxvision.dll", "kxvision.dll"}, "../kxvision.dll"},
        SearchCase{"Grandparent", {"kxvision32.dll"}, "../../kxvision32.dll"},
        SearchCase{"FirstNameWinsWithinAFolder", {"app/kxvision.dll", "app/kxvision32.dll"}, "../kxvision.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

// A parent folder that anyone may write into can hold a planted plug-in; a
// sticky one cannot have the user's own file replaced.
TEST_F(LocatorTest, PlugInInAFolderOthersMayWriteIntoIsSkippedWithALogLine) {
  const std::string planted = Write("app/kxvision.dll", "planted");
  Write("kxvision32.dll", "the user's own");
  fs::permissions(Root() + "/app", fs::perms::all);
  // The parent would normally be searched before the grandparent, so this result shows that the
  // file there was passed over and the search went on.
  EXPECT_EQ(LocateKXVisionDLL(), ExeFolder() + "../../kxvision32.dll");
  EXPECT_NE(rastova::SettingsInstance()->DebugLogText().find(ExeFolder() + "../kxvision.dll: skipped: its folder "),
            std::string::npos);
  // The same file with the same write permissions; only the sticky bit is new, and the parent wins
  // again.
  fs::permissions(Root() + "/app", fs::perms::all | fs::perms::sticky_bit);
  EXPECT_EQ(LocateKXVisionDLL(), ExeFolder() + "../kxvision.dll");
}

TEST_F(LocatorTest, InstalledPlugInThatOthersMayChangeIsNotCopied) {
  const std::string installed = Write("share/Rastova/KXVision/Binaries/kxvision.dll", "installed plug-in");
  // Adds one bit to the existing mode, so group write alone must be enough for the refusal.
  fs::permissions(installed, fs::perms::group_write, fs::perm_options::add);
  EXPECT_FALSE(EnsurePlugInFiles({rastova::kxpiKXVision}));
  EXPECT_TRUE(ExeFolderEntries().empty()) << "a copy would have been the user's own, and trusted";
}

TEST_F(LocatorTest, ConfiguredFoldersComeFirstWhenTheyExist) {
  Write("opt/kxv/Binaries/kxvision.dll", "configured");
  Write("opt/rastova/DLL/kxlib32.dll", "codec");
  Write("share/Rastova/KXVision/Binaries/kxvision.dll", "from the data folder");
  // Both paths are given without a trailing slash and come back with one. The vision folder is
  // configured outside the library folder, so neither is derived from the other.
  Configure("RastovaPath=" + Root() + "/opt/rastova\nKXVisionPath=" + Root() + "/opt/kxv\n");
  EXPECT_EQ(KXVisionFolder(), Root() + "/opt/kxv/");
  EXPECT_EQ(RastovaFolder(), Root() + "/opt/rastova/");
  EXPECT_EQ(LocateKXVisionDLL(), ExeFolder() + "kxvision.dll");
  EXPECT_EQ(Content(ExeFolder() + "kxvision.dll"), "configured");
}

TEST_F(LocatorTest, ConfiguredFoldersThatDoNotExistFallBack) {
  Configure("RastovaPath=" + Root() + "/gone\nKXVisionPath=" + Root() + "/gone/kxv\n");
  EXPECT_EQ(RastovaFolder(), Root() + "/share/Rastova/");
  // Created only now: the library folder was already named above without existing, as the last
  // resort.
  fs::create_directories(Root() + "/share/Rastova/KXVision");
  EXPECT_EQ(KXVisionFolder(), Root() + "/share/Rastova/KXVision/");
}

// The configured path already ends in a slash, which must not be doubled. The KXVision folder
// below it does not exist and is named all the same.
TEST_F(LocatorTest, VisionFolderFallsBackToTheOneUnderTheLibraryFolder) {
  fs::create_directories(Root() + "/opt/rastova");
  Configure("RastovaPath=" + Root() + "/opt/rastova/\n");
  EXPECT_EQ(KXVisionFolder(), Root() + "/opt/rastova/KXVision/");
}

// Works on the text of the path; neither file exists here.
TEST_F(LocatorTest, ExeFolderFileTakesTheNamePartOnly) {
  EXPECT_EQ(ExeFolderFile("/a/b/Binaries/kxvision.dll"), ExeFolder() + "kxvision.dll");
  EXPECT_EQ(ExeFolderFile("kxlib32.dll"), ExeFolder() + "kxlib32.dll");
}

TEST_F(LocatorTest, SameFileSizeNeedsBothFiles) {
  const std::string a = Write("a", "1234");
  const std::string b = Write("b", "abcd");
  const std::string c = Write("c", "abc");
  EXPECT_TRUE(SameFileSize(a, b));
  EXPECT_FALSE(SameFileSize(a, c));
  EXPECT_FALSE(SameFileSize(a, Root() + "/missing"));
  // Two missing files must not count as equal, or an absent plug-in would look like one that is up
  // to date.
  EXPECT_FALSE(SameFileSize(Root() + "/missing", Root() + "/missing"));
}

}  // namespace
