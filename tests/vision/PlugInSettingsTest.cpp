#include "lib/settings/kxSettings.h"

#include <regex>

#include <gtest/gtest.h>

#include "lib/core/kxException.h"
#include "lib/vision/KXVision.h"
#include "tests/vision/support/PlugInFixture.h"

namespace rastova {
namespace {

using Lines = std::vector<std::string>;

class PlugInSettingsTest : public test::PlugInTest {
protected:
  TKXGlobalSettings& Settings() { return *SettingsInstance(); }
  // Compares whole lines, after SplitLog has replaced a nonzero handle at the end of a line with
  // H.
  bool LogHas(const std::string& line) {
    const Lines lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(PlugInSettingsTest, LoadPlugInsFromWithAnEmptySetTriesEveryLoaderNotLoadedYet) {
  Install("kxv_good", "plugins/kxvision.dll");
  const TKXPlugIns loaded = Settings().LoadPlugInsFrom(Folder() + "/plugins", {});
  EXPECT_EQ(loaded, TKXPlugIns{kxpiKXVision});
  EXPECT_TRUE(LogHas("KXVISION INITIALIZATION..."));
  EXPECT_TRUE(LogHas("KXLIB INITIALIZATION..."));
  // An empty request is recorded as all eight low bits, not as an empty set.
  EXPECT_EQ(Settings().RequestedPlugIns().Raw(), 0xFF);

  // Without this reset the vision line of the first call would still be found below.
  Settings().SetDebugLogText("");
  Settings().LoadPlugInsFrom(Folder() + "/plugins", {});
  EXPECT_FALSE(LogHas("KXVISION INITIALIZATION...")) << "the vision plug-in is loaded already";
  // The first call did not load this one, so a second LoadPlugInsFrom tries it again although it
  // was requested before.
  EXPECT_TRUE(LogHas("KXLIB INITIALIZATION..."));
}

TEST_F(PlugInSettingsTest, ForwardingInstanceLoadsIntoTheProcessWideSettings) {
  Install("kxv_good", "plugins/kxvision.dll");
  // A separate object, yet the request made through it must show up in the process-wide instance.
  TKXGlobalSettings placed;
  EXPECT_EQ(placed.LoadPlugInsFrom(Folder() + "/plugins", {kxpiKXVision}), TKXPlugIns{kxpiKXVision});
  EXPECT_EQ(Settings().RequestedPlugIns(), TKXPlugIns{kxpiKXVision});
  EXPECT_FALSE(LogHas("KXLIB INITIALIZATION..."));
}

TEST_F(PlugInSettingsTest, PlugInThatCannotAnswerItsVersionIsNeverReportedLoaded) {
  Install("kxv_info_fails", "bin/kxvision.dll");
  EXPECT_NO_THROW(Settings().LoadPlugInsFrom(ExeFolder(), {kxpiKXVision}));
  EXPECT_FALSE(Settings().PlugInsAvailable({kxpiKXVision}, false));
  EXPECT_FALSE(Settings().PlugInsAvailable({kxpiKXVision}, false)) << "asked again";
  EXPECT_FALSE(Settings().LoadedPlugIns().Contains(kxpiKXVision));
  EXPECT_EQ(KXVisionGetVersion(), "");
}

TEST_F(PlugInSettingsTest, LoadPlugInsUsesTheExecutablesFolderWhenAsked) {
  Install("kxv_good", "bin/kxvision.dll");
  EXPECT_TRUE(Settings().LoadPlugIns({kxpiKXVision}, true).Contains(kxpiKXVision));
}

TEST_F(PlugInSettingsTest, HeifAloneIsNeverAvailableAndLoadsNothing) {
  EXPECT_FALSE(Settings().PlugInsAvailable({kxpiHeif}, false));
  // The empty log shows that no load was attempted, while the request itself is still recorded.
  EXPECT_EQ(Settings().DebugLogText(), "");
  EXPECT_TRUE(Settings().RequestedPlugIns().Contains(kxpiHeif));
}

TEST_F(PlugInSettingsTest, EmptySetIsNotAvailable) { EXPECT_FALSE(Settings().PlugInsAvailable({}, false)); }

TEST_F(PlugInSettingsTest, AvailableLoadsFromTheExecutablesFolderOnce) {
  Install("kxv_good", "bin/kxvision.dll");
  EXPECT_TRUE(Settings().PlugInsAvailable({kxpiKXVision}, false));
  // A handle of 0 would stay 0 in the line, so the H also proves that the load succeeded.
  EXPECT_EQ(LogLines()[1], ExeFolder() + "/kxvision.dll: H");

  // Asked for before: not loaded again, so after an unload it stays missing.
  KXVisionUnload();
  Settings().SetDebugLogText("");
  EXPECT_TRUE(Settings().PlugInsAvailable({kxpiKXVision}, false)) << "LoadedPlugIns is not cleared by an unload";
  EXPECT_EQ(Settings().DebugLogText(), "");
}

TEST_F(PlugInSettingsTest, MissingPlugInRaisesWhenAsked) {
  EXPECT_THROW(Settings().PlugInsAvailable({kxpiKXVision}, true), EKXException);
  // With false as the second argument a missing plug-in gives a plain false instead of an
  // exception.
  EXPECT_FALSE(Settings().PlugInsAvailable({kxpiKXVision, kxpiKXLib}, false));
}

TEST_F(PlugInSettingsTest, DiagnosticLinesTellWhatIsLoaded) {
  EXPECT_EQ(DiagnosticText(1), "KXVision/KXLib DLL: Unavailable");
  Install("kxv_good", "bin/kxvision.dll");
  Settings().LoadPlugIns({kxpiKXVision}, true);
  EXPECT_EQ(DiagnosticText(1), "KXVision DLL: v10.0.0.0");
  EXPECT_EQ(DiagnosticText(2), "KXLang DLL: Unavailable");
  EXPECT_EQ(DiagnosticText(6), "LibHeif DLL: Unavailable");
  EXPECT_EQ(DiagnosticText(7), "ImageMagick DLL: Unavailable");
  EXPECT_EQ(DiagnosticText(8), "JPEG Engines: None");
  EXPECT_EQ(DiagnosticText(14), "HEIF Engines: None");
  // Index 14 is the last one expected to give text here; indexes beyond either end give an empty
  // string.
  EXPECT_EQ(DiagnosticText(15), "");
  EXPECT_EQ(DiagnosticText(-1), "");
}

TEST_F(PlugInSettingsTest, DiagnosticLineOfTheCodecPlugIn) {
  Install("kxv_codec", "bin/kxlib32.dll");
  // No load call comes first, so asking for the line is what loads the plug-in. The first answer
  // has no version and the second has, so these two calls can't be merged or swapped.
  EXPECT_EQ(DiagnosticText(1), "KXLib DLL: Available");
  EXPECT_EQ(DiagnosticText(1), "KXLib DLL: v10.0.0.0");
  EXPECT_EQ(DiagnosticText(8), "JPEG Engines: [DLL]");
  EXPECT_EQ(DiagnosticText(12), "PDF Engines: None");
}

TEST(DiagnosticVersionTest, NamesTheLibraryVersionWordSizeAndBuildDate) {
  const std::string line = DiagnosticText(0);
  // The whole line must match, but the date is checked for its form only: the pattern accepts
  // months 00 to 19 and days 00 to 39.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(Rastova Version: v10\.0\.0\.0/64bit \(20\d\d-[01]\d-[0-3]\d\))")))
      << line;
}

}  // namespace
}  // namespace rastova
