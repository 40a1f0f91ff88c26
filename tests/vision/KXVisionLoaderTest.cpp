/*
 * Tests how the vision and codec plug-ins are found, checked, loaded and unloaded, mostly by
 * comparing the debug log line by line. A test installs prepared modules under a temporary folder,
 * calls one of the loading functions and then reads the log, the set of loaded plug-ins or the
 * version. The loader keeps its module between calls, so an earlier load in the same test affects
 * a later one. The order and wording of the log lines are therefore part of what these tests fix.
 */
#include "lib/vision/KXVision.h"

#include <atomic>
#include <cfenv>
#include <thread>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "lib/core/kxException.h"
#include "lib/settings/kxSettings.h"
#include "platform/win/Module.h"
#include "tests/vision/support/PlugInFixture.h"

namespace rastova {
namespace {

using Lines = std::vector<std::string>;

// The lines of a folder search that found nothing in the folder.
Lines NothingIn(const std::string& folder) {
  Lines lines;
  // A line ends in 0 for a candidate that could not be loaded, while the line of a loaded one ends
  // in H. The names come from the loader's own list, so the search order is the same here.
  for (std::string_view name : PlugInFileNames) lines.push_back(folder + "/" + std::string(name) + ": 0");
  return lines;
}

// The left side is taken by value, so the caller's list stays as it is and sums can be chained.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Written out instead of built from PlugInFileNames, so a change to the names or their order in
// the loader shows up here.
const Lines kBareNamesNotFound = {"kxvision.dll: 0", "kxvision32.dll: 0", "kxlib.dll: 0", "kxlib32.dll: 0"};

class VisionLoaderTest : public test::PlugInTest {
protected:
  std::string PlugInsFolder() const { return Folder() + "/plugins"; }
};

// A successful load leaves five lines in this order: header, file, version, result of the factory
// call and path. Later tests build their expectations from the same block.
TEST_F(VisionLoaderTest, LoadFromAFolderLeavesTheDocumentedLogAndAcceptsThePlugIn) {
  const std::string file = Install("kxv_good", "plugins/kxvision.dll");
  EXPECT_TRUE(KXVisionInitialize(PlugInsFolder(), true));
  EXPECT_EQ(LogLines(), (Lines{"KXVISION INITIALIZATION...", file + ": H", "KXVision Version: 10.0.0.0",
                               "KXVision Create: ok", "Path: " + file}));
  EXPECT_TRUE(SettingsInstance()->LoadedPlugIns().Contains(kxpiKXVision));
  EXPECT_EQ(KXVisionGetVersion(), "10.0.0.0");
  EXPECT_TRUE(KXVisionGetLibrary());
}

TEST_F(VisionLoaderTest, SectionStartsWithAnEmptyLineWhenTheLogHasText) {
  Install("kxv_good", "plugins/kxvision.dll");
  DebugLog("earlier");
  ASSERT_TRUE(KXVisionInitialize(PlugInsFolder(), false));
  const Lines lines = LogLines();
  // Stops the test before the indexing below could read past the end of a shorter log.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "KXVISION INITIALIZATION...");
}

// The first file loads and shows its version but has no factory, so its block ends with FAILED and
// the search goes on. The third file leaves no line at all, because the search stops at the first
// success.
TEST_F(VisionLoaderTest, CandidatesAreTriedInOrderAndTheFirstWithAFactoryWins) {
  Install("kxv_no_factory", "plugins/kxvision.dll");
  const std::string second = Install("kxv_good", "plugins/kxvision32.dll");
  Install("kxv_good", "plugins/kxlib.dll");
  EXPECT_TRUE(KXVisionInitialize(PlugInsFolder(), false));
  const std::string first = PlugInsFolder() + "/kxvision.dll";
  EXPECT_EQ(LogLines(), (Lines{"KXVISION INITIALIZATION...", first + ": H", "KXVision Version: 10.0.0.0",
                               "KXVision Create: FAILED", "Path: " + first, second + ": H",
                               "KXVision Version: 10.0.0.0", "KXVision Create: ok", "Path: " + second}));
}

// Nine lines are expected: the header, the four names in the folder and then the same four names
// without a folder.
TEST_F(VisionLoaderTest, FolderWithoutPlugInTriesTheFolderThenTheBareNames) {
  EXPECT_FALSE(KXVisionInitialize(PlugInsFolder(), false));
  EXPECT_EQ(LogLines(), Lines{"KXVISION INITIALIZATION..."} + NothingIn(PlugInsFolder()) + kBareNamesNotFound);
  EXPECT_FALSE(SettingsInstance()->LoadedPlugIns().Contains(kxpiKXVision));
}

// The same failing search returns false or raises, depending on the second argument alone.
TEST_F(VisionLoaderTest, FailureRaisesOnlyWhenAsked) {
  EXPECT_FALSE(KXVisionInitialize(PlugInsFolder(), false));
  try {
    KXVisionInitialize(PlugInsFolder(), true);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(),
                 "A required library file (kxvision.dll) has not been initialized or is outdated "
                 "(Version expected: 10.0.0.0)");
  }
}

// The ending decides how the path is read: as a file it is tried directly, and no candidate names
// are appended to it. The mixed case of the file name shows that the comparison ignores case.
TEST_F(VisionLoaderTest, PathEndingInDllInAnyCaseIsLoadedAsAFile) {
  const std::string file = Install("kxv_good", "elsewhere/Vision.DLL");
  EXPECT_TRUE(KXVisionInitialize(file, false));
  EXPECT_EQ(LogLines(), (Lines{"KXVISION INITIALIZATION...", file + ": H", "KXVision Version: 10.0.0.0",
                               "KXVision Create: ok", "Path: " + file}));
}

TEST_F(VisionLoaderTest, GarbageFileIsNeverLoadedAndTheNextCandidateIsTried) {
  Install("kxv_good", "plugins/kxvision32.dll");
  std::ofstream(Folder() + "/plugins/kxvision.dll") << "MZ this is no module";
  EXPECT_TRUE(KXVisionInitialize(PlugInsFolder(), false));
  const Lines lines = LogLines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], PlugInsFolder() + "/kxvision.dll: not loaded: it has no version note, 10.0.0.0 is expected");
  EXPECT_EQ(lines[5], PlugInsFolder() + "/kxvision32.dll: H");
}

// A file that others could have planted, or that would fault when mapped,
// runs no code: the system log says why and the next candidate is tried.
struct RefusalCase {
  const char* name;
  // Damages the installed copy, or the folder it lies in, after Install has put a good module
  // there.
  std::function<void(const std::string& file)> spoil;
  // Just the beginning of the reason; the log line may go on after it.
  const char* refusal;
};

class PlugInRefusalTest : public VisionLoaderTest, public ::testing::WithParamInterface<RefusalCase> {};

// The good module is spoiled after it has been installed, so the damage is the one thing that can
// cause the refusal. A file named directly brings no search through other names, which leaves two
// lines: header and refusal.
TEST_P(PlugInRefusalTest, RefusesBeforeLoadingAndTriesTheNextCandidate) {
  const std::string file = Install("kxv_good", "plugins/kxvision.dll");
  const std::string next = Install("kxv_good", "other/kxvision.dll");
  GetParam().spoil(file);
  EXPECT_FALSE(KXVisionInitialize(file, false));
  const Lines lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with start position 0 can match at the very beginning alone, so this tests whether the
  // line starts with the text.
  EXPECT_EQ(lines[1].rfind(file + ": not loaded: " + GetParam().refusal, 0), 0u) << lines[1];
  // The second copy lies in a folder of its own, which the folder case has not touched, so it is
  // still accepted.
  EXPECT_TRUE(KXVisionInitialize(next, false)) << "nothing of the refused file stayed loaded";
}

// The second case adds one permission bit and keeps the others, while the third opens the folder
// and leaves the file's own permissions alone. Each case thus meets one check of the loader.
INSTANTIATE_TEST_SUITE_P(
    Files, PlugInRefusalTest,
    ::testing::Values(
        RefusalCase{"Truncated", [](auto& file) { std::filesystem::resize_file(file, 4096); }, "it is truncated"},
        RefusalCase{"WritableByOthers",
                    [](auto& file) { std::filesystem::permissions(file, std::filesystem::perms::others_write,
                                                                  std::filesystem::perm_options::add); },
                    "it is writable by group or others"},
        RefusalCase{"InAFolderOthersMayWriteInto",
                    [](auto& file) { std::filesystem::permissions(std::filesystem::path(file).parent_path(),
                                                                  std::filesystem::perms::all); },
                    "its folder "}),
    [](const auto& info) { return std::string(info.param.name); });

struct MismatchCase {
  const char* name;
  const char* module;
  // The version noted in the file. It appears twice in the expected log, in the refusal and in the
  // last mismatch line.
  const char* fileVersion;
};

class VersionMismatchTest : public VisionLoaderTest, public ::testing::WithParamInterface<MismatchCase> {};

// A mismatch is found by reading the file, so the log has a refusal where a loaded module would
// have its H line, and no factory result follows.
TEST_P(VersionMismatchTest, RefusesTheFileBeforeLoadingIt) {
  const MismatchCase& c = GetParam();
  const std::string file = Install(c.module, "plugins/kxvision.dll");
  EXPECT_FALSE(KXVisionInitialize(file, false));
  // Without any characters in fileVersion the refusal has a wording of its own, while the last log
  // line simply ends after the colon.
  const std::string version = *c.fileVersion ? std::string("version ") + c.fileVersion : "no version note";
  EXPECT_EQ(LogLines(), (Lines{"KXVISION INITIALIZATION...", file + ": not loaded: it has " + version +
                                   ", 10.0.0.0 is expected",
                               "Version MISMATCH", "KXVision Expected Version: 10.0.0.0",
                               std::string("KXVision File Version: ") + c.fileVersion}));
  EXPECT_FALSE(SettingsInstance()->LoadedPlugIns().Contains(kxpiKXVision));
  // This call searches by bare name and writes to the log itself, so it has to come after the log
  // has been compared.
  EXPECT_FALSE(KXVisionGetLibrary()) << "nothing was loaded, so a bare-name load found nothing";
}

INSTANTIATE_TEST_SUITE_P(Modules, VersionMismatchTest,
                         ::testing::Values(MismatchCase{"FileWithoutVersionNote", "kxv_no_note", ""},
                                           MismatchCase{"FileOfAnotherVersion", "kxv_wrong_note", "9.1.2.3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the file's note is right and the module loads, but the version it reports when asked is
// another one. The last log line still shows the file's note, so expected and file version look
// equal although the plug-in was refused.
TEST_F(VisionLoaderTest, PlugInReportingAnotherVersionIsUnloaded) {
  const std::string file = Install("kxv_wrong_info", "plugins/kxvision.dll");
  EXPECT_FALSE(KXVisionInitialize(PlugInsFolder(), false));
  EXPECT_EQ(LogLines(), (Lines{"KXVISION INITIALIZATION...", file + ": H", "KXVision Version: 10.0.0.0",
                               "KXVision Create: ok", "Path: " + file, "Version MISMATCH",
                               "KXVision Expected Version: 10.0.0.0", "KXVision File Version: 10.0.0.0"}));
  EXPECT_FALSE(SettingsInstance()->LoadedPlugIns().Contains(kxpiKXVision));
  EXPECT_FALSE(KXVisionGetLibrary()) << "the module was unloaded, so a bare-name load found nothing";
}

// The factory exists and is called but hands back no root object. The log then looks the same as
// for a module without a factory, and the search goes on to the second file.
TEST_F(VisionLoaderTest, FactoryLeavingTheRootEmptyIsUnloadedAndTheNextCandidateWins) {
  const std::string empty = Install("kxv_empty_root", "plugins/kxvision.dll");
  const std::string good = Install("kxv_good", "plugins/kxvision32.dll");
  EXPECT_TRUE(KXVisionInitialize(PlugInsFolder(), false));
  EXPECT_EQ(LogLines(), (Lines{"KXVISION INITIALIZATION...", empty + ": H", "KXVision Version: 10.0.0.0",
                               "KXVision Create: FAILED", "Path: " + empty, good + ": H",
                               "KXVision Version: 10.0.0.0", "KXVision Create: ok", "Path: " + good}));
  EXPECT_TRUE(SettingsInstance()->LoadedPlugIns().Contains(kxpiKXVision));
}

TEST_F(VisionLoaderTest, FactoryLeavingTheRootEmptyKeepsNoModule) {
  Install("kxv_empty_root", "plugins/kxvision.dll");
  EXPECT_FALSE(KXVisionInitialize(PlugInsFolder(), false));
  // Emptying the log makes its first line belong to the second search. If the module had stayed
  // loaded, the call below would have found it and written no new header.
  SettingsInstance()->SetDebugLogText("");
  EXPECT_FALSE(KXVisionInitialize(PlugInsFolder(), false));
  EXPECT_EQ(LogLines().front(), "KXVISION INITIALIZATION...") << "nothing stayed loaded: the search runs again";
  EXPECT_FALSE(SettingsInstance()->LoadedPlugIns().Contains(kxpiKXVision));
}

// A plug-in that cannot tell its version is treated like one with the wrong version: the three
// mismatch lines end the log and the module is unloaded.
TEST_F(VisionLoaderTest, FailingVersionQueryUnloadsTheModuleAndRaisesOnlyWhenAsked) {
  const std::string file = Install("kxv_info_fails", "plugins/kxvision.dll");
  EXPECT_FALSE(KXVisionInitialize(PlugInsFolder(), false));
  const Lines lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  // Comparing the last three lines alone keeps this test independent of what the load wrote before
  // them.
  EXPECT_EQ((Lines(lines.end() - 3, lines.end())),
            (Lines{"Version MISMATCH", "KXVision Expected Version: 10.0.0.0", "KXVision File Version: 10.0.0.0"}));
  EXPECT_EQ(KXVisionGetVersion(), "") << "unloaded";
  EXPECT_FALSE(SettingsInstance()->LoadedPlugIns().Contains(kxpiKXVision));
  // With the flag set the caller gets the same message as for a file that was not found, with no
  // hint of the failed query.
  try {
    KXVisionInitialize(PlugInsFolder(), true);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(),
                 "A required library file (kxvision.dll) has not been initialized or is outdated (Version expected: "
                 "10.0.0.0)");
  }
}

// KXVisionLoad accepts modules that KXVisionInitialize has to turn down. The two calls together
// show that Initialize checks a module that is already there instead of taking it as approved.
TEST_F(VisionLoaderTest, ModuleLoadedWithoutACheckIsCheckedBeforeItIsAccepted) {
  // The second round works because the first module has been unloaded; a load without the reload
  // flag would otherwise keep the old one.
  for (const char* module : {"kxv_wrong_info", "kxv_info_fails"}) {
    const std::string file = Install(module, std::string(module) + "/kxvision.dll");
    // As KXVisionGetLibrary loads: no version check.
    KXVisionLoad(file, false);
    ASSERT_TRUE(KXVisionGetLibrary()) << module;
    EXPECT_FALSE(KXVisionInitialize(file, false)) << module;
    EXPECT_FALSE(SettingsInstance()->LoadedPlugIns().Contains(kxpiKXVision)) << module;
    // With no module loaded there is no version to report, so this tells a real unload from a mere
    // refusal.
    EXPECT_EQ(KXVisionGetVersion(), "") << module << " is unloaded";
  }
  const std::string good = Install("kxv_good", "good/kxvision.dll");
  KXVisionLoad(good, false);
  // The positive counterpart: a module loaded without a check is accepted once the check succeeds.
  EXPECT_TRUE(KXVisionInitialize(good, false));
}

// Without the reload flag the second call does not even write a header. With it, the whole
// five-line block is written again, set off by an empty line because the log already has text.
TEST_F(VisionLoaderTest, SecondLoadWithoutReloadChangesNothingAndReloadLoadsAgain) {
  Install("kxv_good", "plugins/kxvision.dll");
  KXVisionLoad(PlugInsFolder(), false);
  const Lines once = LogLines();
  KXVisionLoad(PlugInsFolder(), false);
  EXPECT_EQ(LogLines(), once);
  KXVisionLoad(PlugInsFolder(), true);
  EXPECT_EQ(LogLines(), once + Lines{""} + once);
  EXPECT_TRUE(KXVisionGetLibrary());
}

TEST_F(VisionLoaderTest, RefusingHandlerLeavesTheHeaderAndTheRefusal) {
  Install("kxv_good", "plugins/kxvision.dll");
  // Refuses the vision plug-in alone; any other kind would stay allowed.
  SettingsInstance()->OnLoadPlugIn = [](TObject*, TKXPlugIn plugIn, std::string&, bool& allow) {
    allow = plugIn != kxpiKXVision;
  };
  EXPECT_FALSE(KXVisionInitialize(PlugInsFolder(), false));
  // The refusal comes before the search, so no candidate is listed although a good one is
  // installed.
  EXPECT_EQ(LogLines(), (Lines{"KXVISION INITIALIZATION...", PlugInsFolder() + ": Loading blocked"}));
}

TEST_F(VisionLoaderTest, HandlerMayPointTheLoaderElsewhere) {
  const std::string file = Install("kxv_good", "other/kxvision32.dll");
  // The path is passed by reference, and what the handler leaves in it replaces the path the
  // caller gave. The plug-ins folder itself holds nothing here, so the load can succeed just
  // through the new path.
  SettingsInstance()->OnLoadPlugIn = [&](TObject*, TKXPlugIn, std::string& path, bool&) { path = file; };
  EXPECT_TRUE(KXVisionInitialize(PlugInsFolder(), false));
  EXPECT_EQ(LogLines()[1], file + ": H");
}

// The log is a by-product: switching it off must not change the outcome of the load.
TEST_F(VisionLoaderTest, DisabledLogStaysEmpty) {
  Install("kxv_good", "plugins/kxvision.dll");
  SettingsInstance()->SetDebugLogEnabled(false);
  EXPECT_TRUE(KXVisionInitialize(PlugInsFolder(), false));
  EXPECT_EQ(SettingsInstance()->DebugLogText(), "");
}

// With nothing loaded yet, this call starts a load by itself. The four bare names are listed
// twice, so a failed search leaves nine lines.
TEST_F(VisionLoaderTest, GetLibraryLoadsByBareNameOnlyAndChecksNoVersion) {
  EXPECT_FALSE(KXVisionGetLibrary());
  EXPECT_EQ(LogLines(), Lines{"KXVISION INITIALIZATION..."} + kBareNamesNotFound + kBareNamesNotFound);
}

// The first argument chooses the executable's folder and the second is the raise flag. The module
// is installed under bin, which is where ExeFolder is expected to point.
TEST_F(VisionLoaderTest, InitFromExeFolderLooksInTheExecutablesFolder) {
  Install("kxv_good", "bin/kxvision.dll");
  EXPECT_TRUE(KXVisionInitFromExeFolder(true, false));
  EXPECT_EQ(LogLines()[1], ExeFolder() + "/kxvision.dll: H");
}

// The same file lies beside the executable, yet without the flag it is not found. The log is the
// one a search by bare name leaves.
TEST_F(VisionLoaderTest, InitFromExeFolderWithoutTheFlagUsesBareNames) {
  Install("kxv_good", "bin/kxvision.dll");
  EXPECT_FALSE(KXVisionInitFromExeFolder(false, false));
  EXPECT_EQ(LogLines(), Lines{"KXVISION INITIALIZATION..."} + kBareNamesNotFound + kBareNamesNotFound);
}

TEST_F(VisionLoaderTest, ShutDownUnloadsThePlugIn) {
  Install("kxv_good", "plugins/kxvision.dll");
  ASSERT_TRUE(KXVisionInitialize(PlugInsFolder(), false));
  // Ends and restarts the library's global state inside the test, so that the next calls meet a
  // fresh start.
  StaticFinal();
  StaticInit();
  // Logging is switched on again after the restart, since the last check reads the log.
  SettingsInstance()->SetDebugLogEnabled(true);
  EXPECT_EQ(KXVisionGetVersion(), "");
  // This load has no reload flag, so it would write nothing if the old module were still there.
  // The header proves that it had gone.
  KXVisionLoad(PlugInsFolder(), false);
  EXPECT_EQ(LogLines().front(), "KXVISION INITIALIZATION...") << "nothing was loaded any more";
}

TEST_F(VisionLoaderTest, LoadingKeepsTheCallersFloatingPointEnvironment) {
  Install("kxv_changes_fp", "plugins/kxvision.dll");
  // Fixes the starting point, so that the same mode after the load means the caller's setting has
  // been kept.
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_TRUE(KXVisionInitialize(PlugInsFolder(), false));
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// The loader is also linked into a separate host library, and this copy of it has to look beside
// that library, not beside the test program. The host is copied into a folder with the plug-in
// next to it to make the two places differ.
TEST_F(VisionLoaderTest, LoaderInsideALibraryLooksInThatLibrarysFolderFirst) {
  const std::string host = Folder() + "/host/libhost.so";
  std::filesystem::create_directories(Folder() + "/host");
  std::filesystem::copy_file(RASTOVA_LIBRARY_HOST, host);
  const std::string plugIn = Install("kxv_good", "host/kxvision.dll");
  // The module object has to outlive the calls through load, whose code lies in the library it
  // keeps loaded.
  win::TModule module = win::TModule::Load(host);
  ASSERT_TRUE(module.Loaded());
  // An export carries no type information, so this signature has to match the host's function
  // exactly.
  const auto load = reinterpret_cast<const char* (*)(const char*)>(module.Export("kxv_host_load"));
  ASSERT_NE(load, nullptr);
  // The bare name is not on the search path: only the host's folder has it.
  EXPECT_EQ(SplitLog(load("kxvision.dll")),
            (Lines{plugIn + ": H", "KXVision Version: 10.0.0.0", "KXVision Create: ok", "Path: " + plugIn}));
}

// Four threads ask for the same plug-in at once. Each must be told it succeeded, but one header
// and five lines in all show that a single thread did the loading.
TEST_F(VisionLoaderTest, ConcurrentLoadsLoadOnce) {
  Install("kxv_good", "plugins/kxvision.dll");
  std::vector<std::thread> threads;
  // Atomic because all four threads add to it without a lock.
  std::atomic<int> accepted{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { accepted += KXVisionInitialize(PlugInsFolder(), false) ? 1 : 0; });
  }
  // Joining first makes sure that no thread still writes to the log or to accepted when they are
  // read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(accepted, 4);
  const Lines lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "KXVISION INITIALIZATION..."), 1);
  EXPECT_EQ(lines.size(), 5u);
}

class KXLibLoaderTest : public test::PlugInTest {
protected:
  std::string PlugInsFolder() const { return Folder() + "/plugins"; }
};

// The codec plug-in is installed under the last of the four names, so three lines ending in 0 come
// before its block. It shares the file names with the vision plug-in but has its own header, texts
// and entry in the loaded set.
TEST_F(KXLibLoaderTest, LoadsTheCodecPlugInWithItsOwnTexts) {
  const std::string file = Install("kxv_codec", "plugins/kxlib32.dll");
  EXPECT_TRUE(KXLibInitialize(PlugInsFolder(), false));
  const std::string folder = PlugInsFolder() + "/";
  EXPECT_EQ(LogLines(), (Lines{"KXLIB INITIALIZATION...", folder + "kxvision.dll: 0", folder + "kxvision32.dll: 0",
                               folder + "kxlib.dll: 0", file + ": H", "KXLib Version: 10.0.0.0", "KXLib Create: ok",
                               "Path: " + file}));
  EXPECT_TRUE(SettingsInstance()->LoadedPlugIns().Contains(kxpiKXLib));
  EXPECT_EQ(KXLibGetVersion(), "10.0.0.0");
}

// The file name fits, but the module lacks the codec factory. The header, the four lines of that
// file and one line for each of the three other names add up to 8.
TEST_F(KXLibLoaderTest, VisionPlugInIsNoCodecPlugIn) {
  Install("kxv_good", "plugins/kxvision.dll");
  EXPECT_FALSE(KXLibInitialize(PlugInsFolder(), false));
  const Lines lines = LogLines();
  EXPECT_EQ(lines[3], "KXLib Create: FAILED");
  EXPECT_EQ(lines.size(), 8u) << "only the folder is searched, not the bare names";
  EXPECT_THROW(KXLibInitialize(PlugInsFolder(), true), EKXException);
}

TEST_F(KXLibLoaderTest, FailureMessageNamesEveryCandidate) {
  try {
    KXLibInitialize(PlugInsFolder(), true);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(),
                 "A required library file (kxvision.dll, kxvision32.dll, kxlib.dll or kxlib32.dll) was not "
                 "found, or is outdated (Version expected: 10.0.0.0)");
  }
}

// One pass over the bare names gives five lines, whereas the vision loader's tests above expect
// the same names twice.
TEST_F(KXLibLoaderTest, EmptyPathTriesTheBareNamesOnce) {
  EXPECT_FALSE(KXLibInitialize("", false));
  EXPECT_EQ(LogLines(), Lines{"KXLIB INITIALIZATION..."} + kBareNamesNotFound);
}

}  // namespace
}  // namespace rastova
