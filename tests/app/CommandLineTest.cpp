// The application's command line and its answer when no display can be
// opened: the real program as a user starts it, and the display check on
// its own.

#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "platform/win/FileDescriptor.h"
#include "tests/support/TempFolder.h"
#include "uCommandLine.h"

namespace rastova::test {
namespace {

// Checks how the program answers when there is no display, from two sides. One side starts the
// built program as a child process with the display variables stripped and reads its exit code,
// output and error text. The other calls NoDisplayReason inside the test process, with arguments
// and environment variables set up for each case. The table of cases feeds one shared test body,
// and the last test opens a listening Unix socket so that a display can also be found.
struct TRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs the application with `arguments` and no display of any kind.
TRun RunWithoutDisplay(const QStringList& arguments, const QString& display = {}) {
  // The child gets a copy of this process's environment, so the removals below do not touch the
  // variables the other tests see.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // QT_QPA_PLATFORM goes too: a value such as offscreen inherited from the test run would let the
  // program start without a display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  if (!display.isEmpty()) env.insert("DISPLAY", display);
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(RASTOVA_PROGRAM, arguments);
  // An ASSERT macro returns without a value, so a function that returns TRun can only use the
  // EXPECT kind.
  EXPECT_TRUE(process.waitForFinished(60'000));
  // exitCode() means nothing after a crash, so a crash is reported as -1, which none of the
  // expected codes 0 and 1 can match.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

TEST(AppCommandLineTest, VersionAndHelpAnswerWithoutADisplay) {
  const TRun version = RunWithoutDisplay({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 can match only at the very start, so this is a prefix check and the Qt
  // version after the bracket is left open.
  EXPECT_EQ(version.out.rfind(std::string("rastova ") + RASTOVA_VERSION + " (Qt ", 0), 0u) << version.out;
  EXPECT_EQ(version.err, "");
  for (const char* option : {"--help", "-h"}) {
    const TRun help = RunWithoutDisplay({option});
    EXPECT_EQ(help.exitCode, 0) << option;
    EXPECT_EQ(help.out.rfind("Usage: rastova ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
  }
}

TEST(AppCommandLineTest, WithoutADisplayItSaysSoAndExitsWithOne) {
  const TRun unset = RunWithoutDisplay({});
  EXPECT_EQ(unset.exitCode, 1) << unset.err;
  EXPECT_EQ(unset.err.rfind("rastova: cannot open a display: DISPLAY is not set and WAYLAND_DISPLAY is not set.\n", 0),
            0u)
      << unset.err;
  EXPECT_NE(unset.err.find("kxtrack"), std::string::npos);
  EXPECT_EQ(unset.out, "");

  // Here DISPLAY is set but nobody listens, so the message must name the display instead of
  // calling the variable unset.
  const TRun nobody = RunWithoutDisplay({}, ":917");
  EXPECT_EQ(nobody.exitCode, 1) << nobody.err;
  EXPECT_NE(nobody.err.find("no X server answers on DISPLAY :917"), std::string::npos) << nobody.err;
}

struct TDisplayCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* platform;  // $QT_QPA_PLATFORM, nullptr: unset
  const char* display;   // $DISPLAY, nullptr: unset
  const char* reason;    // expected start of the reason; nullptr: none
};

class NoDisplayReasonTest : public ::testing::TestWithParam<TDisplayCase> {};

TEST_P(NoDisplayReasonTest, FollowsThePlatformAndTheDisplay) {
  const TDisplayCase& c = GetParam();
  const auto optional = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
  // These guards are named locals so that they last until the test body ends; an unnamed temporary
  // would be gone before NoDisplayReason runs.
  const TScopedEnv platform("QT_QPA_PLATFORM", optional(c.platform));
  const TScopedEnv display("DISPLAY", optional(c.display));
  const TScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  const std::optional<std::string> reason = NoDisplayReason(c.arguments);
  if (!c.reason) {
    EXPECT_EQ(reason, std::nullopt);
  } else {
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->rfind(c.reason, 0), 0u) << *reason;
  }
}

// The double-dash row sets xcb in the environment and still expects no reason, so the argument
// outranks the variable. In the fallback row, one platform that needs no display is enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoDisplayReasonTest,
    ::testing::Values(
        TDisplayCase{"NothingSet", {}, nullptr, nullptr, "cannot open a display: DISPLAY is not set"},
        TDisplayCase{"OffscreenNeedsNone", {}, "offscreen", nullptr, nullptr},
        TDisplayCase{"OffscreenByArgument", {"-platform", "offscreen"}, nullptr, nullptr, nullptr},
        TDisplayCase{"OffscreenByDoubleDashArgument", {"--platform", "offscreen"}, "xcb", nullptr, nullptr},
        TDisplayCase{"XcbWithoutDisplay", {}, "xcb", nullptr, "cannot open a display: DISPLAY is not set"},
        TDisplayCase{"FallbackListEndingOffscreen", {}, "wayland;offscreen", nullptr, nullptr},
        TDisplayCase{"NoServerOnTheDisplay", {}, nullptr, ":918",
                     "cannot open a display: no X server answers on DISPLAY :918"},
        TDisplayCase{"DisplayArgumentWins", {"-display", ":919"}, nullptr, nullptr,
                     "cannot open a display: no X server answers on DISPLAY :919"}),
    [](const auto& info) { return std::string(info.param.name); });

// gtest registers the table's suite as Cases/NoDisplayReasonTest, so this plain TEST forms a suite
// of its own and the two fixtures do not clash.
TEST(NoDisplayReasonTest, AListeningWaylandCompositorIsADisplay) {
  const TTempFolder runtime;
  const std::string path = (runtime.Path() / "wayland-test").string();
  win::TFileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // string::copy writes no terminator; the zeroed struct and the limit of one byte less than the
  // array supply it.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // No accept follows: the kernel completes connections to a listening socket from its backlog, so
  // a probe in this same thread succeeds.
  ASSERT_EQ(listen(listener.Get(), 1), 0);
  const TScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
  const TScopedEnv display("DISPLAY", std::nullopt);
  const TScopedEnv xdg("XDG_RUNTIME_DIR", runtime.Path().string());
  {
    const TScopedEnv wayland("WAYLAND_DISPLAY", "wayland-test");
    EXPECT_EQ(NoDisplayReason({}), std::nullopt);
  }
  const TScopedEnv gone("WAYLAND_DISPLAY", "wayland-gone");
  const std::optional<std::string> reason = NoDisplayReason({});
  ASSERT_TRUE(reason.has_value());
  EXPECT_NE(reason->find("nor a Wayland compositor on wayland-gone"), std::string::npos) << *reason;
}

}  // namespace
}  // namespace rastova::test
