/*
 * Checks the process-wide settings, the instances that forward to them, the counted start-up and
 * shut-down, the debug log and the plug-in load handlers. Each test runs between a fresh
 * StaticInit and the next fixture's StaticFinal, so a test that shuts the library down itself
 * starts it again before it ends. The log and the handlers are reached through the settings, which
 * is why they are tested on the same fixture.
 */
#include "lib/settings/kxSettings.h"

#include <cerrno>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win/SystemLog.h"

namespace rastova {
namespace {

// Every test starts from a freshly started library: the test main's
// StaticInit is undone and done again, so no state leaks between tests.
class FreshLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    StaticFinal();
    // One shut-down must be enough to free the settings. If a test had left an extra StaticInit
    // behind, the old instance would still be here and its values would leak into this test.
    ASSERT_EQ(SettingsInstance(), nullptr);
    StaticInit();
    ASSERT_NE(SettingsInstance(), nullptr);
  }
  TKXGlobalSettings& Settings() { return *SettingsInstance(); }
};

using SettingsDefaults = FreshLibrary;

TEST_F(SettingsDefaults, MasterHoldsTheInitialValues) {
  TKXGlobalSettings& s = Settings();
  EXPECT_TRUE(s.IsMaster());
  EXPECT_TRUE(s.UseGdiPlus());
  EXPECT_EQ(s.DefaultFileThreshold(), -1);
  EXPECT_TRUE(s.AllowFileFallback());
  EXPECT_TRUE(s.AllowSegmentedMemory());
  EXPECT_EQ(s.DefaultAllocatorKind(), 2);
  EXPECT_EQ(s.TempPath(), "");
  EXPECT_EQ(s.GrayWeights(), (TKXGrayWeights{21, 71, 8}));
  EXPECT_EQ(s.DefaultFontName(), "Arial");
  EXPECT_EQ(s.PropertyDialogPlacement(), 1);
  EXPECT_EQ(s.DefaultResampleFilter(), rfFastLinear);
  EXPECT_EQ(static_cast<int>(rfFastLinear), 9);
  EXPECT_FALSE(s.DebugLogEnabled());
  EXPECT_EQ(s.DebugLogText(), "");
  EXPECT_TRUE(s.LoadedPlugIns().Empty());
  EXPECT_TRUE(s.RequestedPlugIns().Empty());
  EXPECT_EQ(s.RastovaVersion().KXLibVersionStr(), "10.0.0.0");
}

// These values depend on the screen, so the test checks ranges and relations between them rather
// than exact numbers, apart from the border width.
TEST_F(SettingsDefaults, ScreenAndMetricValuesAreTakenAtCreation) {
  TKXGlobalSettings& s = Settings();
  EXPECT_GE(s.DisplayBitsPerPixel(), 8);
  EXPECT_GT(s.EdgeWidth(), 0);
  EXPECT_EQ(s.EdgeHeight(), s.EdgeWidth());
  EXPECT_EQ(s.BorderWidth(), 1);
  EXPECT_GT(s.VScrollWidth(), 0);
  EXPECT_EQ(s.HScrollHeight(), s.VScrollWidth());
}

TEST(PlugInSetTest, IsOneByteWithBitNForValueN) {
  static_assert(sizeof(TKXPlugIns) == 1);
  // A raw value of 2 is bit 1 alone; 0x81 below is bits 7 and 0 together.
  EXPECT_EQ(TKXPlugIns{kxpiKXVision}.Raw(), 2);
  EXPECT_EQ((TKXPlugIns{kxpiKXLib, kxpiHeif}.Raw()), 0x81);
}

using SettingsForwarding = FreshLibrary;

TEST_F(SettingsForwarding, InstanceMadeAfterStartUpReadsAndWritesTheProcessWideValues) {
  Settings().SetTempPath("/var/tmp/rastova");
  // Created while the process-wide instance exists, so it is not the master and its getters and
  // setters work on the shared values, including those set before it was made.
  TKXGlobalSettings placed;
  EXPECT_FALSE(placed.IsMaster());
  EXPECT_EQ(placed.TempPath(), "/var/tmp/rastova");

  placed.SetDefaultFileThreshold(1 << 20);
  placed.SetGrayWeights({30, 59, 11});
  placed.SetDebugLogEnabled(true);
  EXPECT_EQ(Settings().DefaultFileThreshold(), 1 << 20);
  EXPECT_EQ(Settings().GrayWeights(), (TKXGrayWeights{30, 59, 11}));
  EXPECT_TRUE(Settings().DebugLogEnabled());
}

TEST_F(SettingsForwarding, InstanceOutlivingShutDownStillAnswers) {
  // Held by pointer so that the test decides when it is destroyed, here after the shut-down and
  // before the library starts again.
  auto placed = std::make_unique<TKXGlobalSettings>();
  // Changed on the master only. The default name expected below therefore shows that the instance
  // did not take over the shared value when the master went away.
  Settings().SetDefaultFontName("Changed");
  StaticFinal();
  // The process-wide settings are gone; the instance answers from its own
  // initial values instead of reading freed memory.
  EXPECT_EQ(placed->DefaultFontName(), "Arial");
  placed->SetUseGdiPlus(false);
  EXPECT_FALSE(placed->UseGdiPlus());
  placed.reset();
  StaticInit();
}

using StartUpTest = FreshLibrary;

// The fixture leaves the count at one. The second StaticInit raises it to two and keeps the same
// instance, the first StaticFinal lowers it to one, and the next reaches zero and frees the
// settings.
TEST_F(StartUpTest, IsCountedSoOnlyTheLastShutDownFreesTheSettings) {
  TKXGlobalSettings* first = SettingsInstance();
  StaticInit();
  EXPECT_EQ(SettingsInstance(), first);
  StaticFinal();
  EXPECT_EQ(SettingsInstance(), first);
  StaticFinal();
  EXPECT_EQ(SettingsInstance(), nullptr);
  StaticFinal();  // one too many: nothing happens
  EXPECT_EQ(SettingsInstance(), nullptr);
  // A single start must bring the settings back, which would fail if the surplus shut-down had
  // pushed the count below zero.
  StaticInit();
  ASSERT_NE(SettingsInstance(), nullptr);
  EXPECT_TRUE(SettingsInstance()->IsMaster());
}

class DebugLogTest : public FreshLibrary {
protected:
  void SetUp() override {
    FreshLibrary::SetUp();
    Settings().SetDebugLogEnabled(true);
  }
  std::string Log() { return Settings().DebugLogText(); }
};

TEST_F(DebugLogTest, DisabledLogRecordsNothing) {
  Settings().SetDebugLogEnabled(false);
  DebugLog("HEADER", true);
  DebugLog("line");
  EXPECT_EQ(Log(), "");
}

TEST_F(DebugLogTest, SectionsAreSeparatedByAnEmptyLineExceptTheFirst) {
  DebugLog("FIRST...", true);
  DebugLog("a");
  DebugLog("SECOND...", true);
  DebugLog("b");
  // The empty line belongs to the start of a section and is left out while the log is still empty,
  // so the text never opens with a blank line.
  EXPECT_EQ(Log(), "FIRST...\r\na\r\n\r\nSECOND...\r\nb\r\n");
}

TEST_F(DebugLogTest, LineWithoutSectionFlagNeverAddsAnEmptyLine) {
  DebugLog("a");
  DebugLog("b");
  EXPECT_EQ(Log(), "a\r\nb\r\n");
}

// The limit is tested against the text already there, not against the length it would reach. At
// 10000 characters "last" and its line end still go in, making 10006; after that both plain lines
// and section headers are dropped.
TEST_F(DebugLogTest, TextOfExactlyTheLimitTakesOneMoreLineThenNothing) {
  Settings().SetDebugLogText(std::string(10000, 'x'));
  DebugLog("last");
  const std::string full = std::string(10000, 'x') + "last\r\n";
  EXPECT_EQ(Log(), full);
  DebugLog("more");
  DebugLog("HEADER...", true);
  EXPECT_EQ(Log(), full);
}

TEST_F(DebugLogTest, PlatformFailuresNameObjectCallAndErrorUntilShutDown) {
  const std::string text = win::LogSystemError("/dev/video7", "VIDIOC_DQBUF", ENODEV);
  EXPECT_EQ(text, "/dev/video7: VIDIOC_DQBUF failed: No such device");
  EXPECT_EQ(Log(), text + "\r\n");
  StaticFinal();
  win::LogSystemError("/dev/video7", "VIDIOC_QBUF", EIO);  // no library: dropped
  StaticInit();
  // Empty for two reasons: the first failure went away with the old settings, and the second was
  // reported while there was no log to take it.
  EXPECT_EQ(Settings().DebugLogText(), "");
}

TEST_F(DebugLogTest, ForwardingInstanceSeesTheSameLog) {
  TKXGlobalSettings placed;
  DebugLog("line");
  EXPECT_EQ(placed.DebugLogText(), "line\r\n");
}

TEST_F(DebugLogTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The line is put together before the call, so any mixing of threads could only come from
      // the log itself.
      for (int i = 0; i < kLines; ++i) DebugLog("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  // All writers must have finished before the log is read, or the count below could come up short.
  for (auto& th : threads) th.join();

  std::istringstream lines(Log());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    // getline removes only the line feed, so the carriage return of each line end is still there.
    ASSERT_EQ(line.back(), '\r') << line;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Together with the final count of 4 x 50 = 200 it catches lines that were split, merged or
    // lost.
    ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(DebugLogTest, AfterShutDownLoggingIsIgnored) {
  StaticFinal();
  DebugLog("nobody listens", true);
  StaticInit();
  EXPECT_EQ(Log(), "");
}

class AllowPlugInLoadTest : public DebugLogTest {};

TEST_F(AllowPlugInLoadTest, WithoutHandlersEveryLoadIsAllowed) {
  std::string path = "/opt/kxvision.dll";
  EXPECT_TRUE(Settings().AllowPlugInLoad(kxpiKXVision, path));
  EXPECT_EQ(path, "/opt/kxvision.dll");
  EXPECT_EQ(Log(), "");
}

// The handlers sit on two forwarding instances while the question is put to the master, so the
// call has to reach handlers across instances. A refusal ends the round, but the path the refusing
// handler wrote still reaches the caller and the log.
TEST_F(AllowPlugInLoadTest, SecondHandlerIsNotAskedOnceTheFirstRefused) {
  TKXGlobalSettings first;
  TKXGlobalSettings second;
  std::vector<std::string> asked;
  TObject* firstSender = nullptr;
  first.OnLoadPlugIn = [&](TObject* sender, TKXPlugIn plugIn, std::string& path, bool& allow) {
    asked.push_back("first");
    firstSender = sender;
    EXPECT_EQ(plugIn, kxpiKXVision);
    path = "/changed/kxvision.dll";
    allow = false;
  };
  second.OnLoadPlugIn = [&](TObject*, TKXPlugIn, std::string&, bool&) { asked.push_back("second"); };

  std::string path = "/opt";
  EXPECT_FALSE(Settings().AllowPlugInLoad(kxpiKXVision, path));
  EXPECT_EQ(asked, std::vector<std::string>{"first"});
  // The sender is the instance that owns the handler, not the master that was asked.
  EXPECT_EQ(firstSender, &first);
  EXPECT_EQ(path, "/changed/kxvision.dll");
  EXPECT_EQ(Log(), "/changed/kxvision.dll: Loading blocked\r\n");
}

TEST_F(AllowPlugInLoadTest, HandlersAreAskedInCreationOrderAndMayChangeThePath) {
  TKXGlobalSettings first;
  TKXGlobalSettings second;
  // Neither handler touches the allow flag, so the load stays allowed, and each one receives the
  // path as the previous one left it: "/opt", then "/opt/a", then "/opt/a/b".
  first.OnLoadPlugIn = [](TObject*, TKXPlugIn, std::string& path, bool&) { path += "/a"; };
  second.OnLoadPlugIn = [](TObject*, TKXPlugIn, std::string& path, bool&) { path += "/b"; };
  std::string path = "/opt";
  // Asked through a forwarding instance this time, and the handler of the other instance still
  // runs.
  EXPECT_TRUE(first.AllowPlugInLoad(kxpiKXLib, path));
  EXPECT_EQ(path, "/opt/a/b");
}

}  // namespace
}  // namespace rastova
