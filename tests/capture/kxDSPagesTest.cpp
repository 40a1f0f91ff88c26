// The settings dialogs of the engine's filters and pins, opened headless.

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <string>

#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "lib/capture/kxDS.h"
#include "lib/settings/kxSettings.h"
#include "platform/win/DialogPlacement.h"

namespace rastova {
namespace {

using namespace rastova::com;
using namespace rastova::dshow;
using test::Camera;
using test::Capability;

// What a modal dialog opened by a call showed before it was closed.
struct TShownDialog {
  // Stays false when no dialog was found, in which case the other fields keep their empty
  // defaults.
  bool shown = false;
  QString tabs;  // the page titles, joined by '|'
  // Includes the window's frame, to match the way the placement is calculated.
  QRect frame;
  // Points to the dialog's parent without owning it.
  QWidget* parent = nullptr;
};

// Runs `show`, closing the first modal dialog it opens with Cancel.
TShownDialog CloseTheDialogOf(const std::function<void()>& show) {
  TShownDialog seen;
  // The timer has to be queued before the call, because a modal dialog blocks until it is closed.
  // It then fires inside the dialog's own event loop, the one place from which the dialog can be
  // inspected and closed.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Reached with no dialog when the call opened nothing and the timer fires from the later
    // processEvents.
    if (!dialog) return;
    seen.shown = true;
    seen.frame = dialog->frameGeometry();
    seen.parent = dialog->parentWidget();
    if (auto* tabs = dialog->findChild<QTabWidget*>("pages"))
      for (int i = 0; i < tabs->count(); ++i) seen.tabs += (i ? "|" : "") + tabs->tabText(i);
    if (auto* cancel = dialog->findChild<QPushButton*>("cancelButton")) cancel->click();
    if (dialog->isVisible()) dialog->reject();  // never leave a test hanging
  });
  show();
  // The timer's function refers to the local result, so it must not be left pending when this
  // function returns.
  QCoreApplication::processEvents();  // a timer left over when nothing opened
  return seen;
}

// Restores the user's placement setting.
class TPlacementSetting {
public:
  // The initialiser reads the old value before the body replaces it; the other way round the
  // destructor would restore the test's own value.
  explicit TPlacementSetting(std::uint8_t value) : before_(SettingsInstance()->PropertyDialogPlacement()) {
    SettingsInstance()->SetPropertyDialogPlacement(value);
  }
  ~TPlacementSetting() { SettingsInstance()->SetPropertyDialogPlacement(before_); }

private:
  std::uint8_t before_;
};

// The base of the dialog tests. It holds the placement setting at 0 for each test, so the user's
// own choice cannot influence where dialogs open.
class EnginePagesTest : public test::CaptureTest {
protected:
  // A capture card with a crossbar and a tuner, bound.
  void BindCard(TKXDirectShow& engine) {
    TVirtualCameraConfig card = Camera("Card", {Capability(MEDIASUBTYPE_YUY2, 64, 48)});
    // The inputs include no audio, and no audio device or codec is set anywhere, which is why
    // those page kinds find nothing.
    card.crossbarInputs = {{PhysConn_Video_Tuner, "Video Tuner"}, {PhysConn_Video_Composite, "Video Composite"}};
    card.tunerChannels = {{4, true}};
    AddVirtualCamera(card);
    engine.SetVideoInput(0, 0, 0, 0, "", 0);
    ASSERT_TRUE(engine.VideoInputFilter());
  }
  // A member, so the setting is restored when the fixture is destroyed, even after a failed
  // assertion.
  TPlacementSetting placement_{0};
};

struct TPagesCase {
  const char* name;
  // Kind and target are plain integers so that the table can hold values outside the enumerations,
  // such as kind 6 and target 3.
  int kind;
  int target;
  const char* tabs;  // empty: no dialog, false
};

class EnginePagesCaseTest : public EnginePagesTest, public ::testing::WithParamInterface<TPagesCase> {};

// Each kind and target shows the pages of its own object, or nothing and
// false where the card has no such filter or pin.
TEST_P(EnginePagesCaseTest, ShowsThePagesOfTheChosenObject) {
  const TPagesCase& c = GetParam();
  TKXDirectShow engine;
  BindCard(engine);
  engine.Connect();
  const auto kind = TKXPropertyPagesKind(c.kind);
  const auto target = TKXPropertyPagesTarget(c.target);
  const bool expected = *c.tabs != '\0';
  // With the third argument true the call just answers whether there are pages and opens nothing,
  // so it needs no dialog closer.
  EXPECT_EQ(engine.ShowPropertyPages(kind, target, true), expected) << "test only";
  // Starts as the opposite of what is expected, so the check fails if the call never gets as far
  // as assigning a result.
  bool result = !expected;
  const TShownDialog seen = CloseTheDialogOf([&] { result = engine.ShowPropertyPages(kind, target); });
  EXPECT_EQ(result, expected);
  EXPECT_EQ(seen.shown, expected);
  EXPECT_EQ(seen.tabs.toStdString(), c.tabs);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, EnginePagesCaseTest,
    ::testing::Values(TPagesCase{"DeviceFilter", kxppVideoInput, kxptFilter, "Video Settings|Stream Format"},
                      TPagesCase{"DeviceOutputPin", kxppVideoInput, kxptOutputPin, "Stream Format"},
                      TPagesCase{"DeviceHasNoInputPin", kxppVideoInput, kxptInputPin, ""},
                      TPagesCase{"Crossbar", kxppVideoInputSource, kxptFilter, "Crossbar"},
                      TPagesCase{"Tuner", kxppTuner, kxptFilter, "TV Tuner"},
                      TPagesCase{"NoAudioInput", kxppAudioInput, kxptFilter, ""},
                      TPagesCase{"NoVideoCodec", kxppVideoCodec, kxptFilter, ""},
                      TPagesCase{"NoAudioCodec", kxppAudioCodec, kxptFilter, ""},
                      TPagesCase{"KindOutOfRange", 6, kxptFilter, ""},
                      TPagesCase{"TargetOutOfRange", kxppVideoInput, 3, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Asking for pages on a disconnected engine connects it without running it, and the connection
// remains once the dialog is closed.
TEST_F(EnginePagesTest, ADisconnectedEngineConnectsAndStaysConnected) {
  TKXDirectShow engine;
  BindCard(engine);
  ASSERT_FALSE(engine.Connected());
  EXPECT_TRUE(CloseTheDialogOf([&] { EXPECT_TRUE(engine.ShowPropertyPages(kxppTuner, kxptFilter)); }).shown);
  EXPECT_TRUE(engine.Connected());
  EXPECT_EQ(engine.State(), kxgsStopped);
  engine.Disconnect();
  // The card has no audio codec, so the answer is false, yet the call still leaves the engine
  // connected.
  EXPECT_FALSE(engine.ShowPropertyPages(kxppAudioCodec, kxptFilter, true));
  EXPECT_TRUE(engine.Connected()) << "connects before it looks for the filter";
}

// Without a device the engine connects its empty graph: no object has pages,
// and nothing is raised or shown.
class EngineWithoutDeviceTest : public EnginePagesTest, public ::testing::WithParamInterface<TKXPropertyPagesKind> {};

// Goes through all three targets for each kind, first as a query and then as a real request.
TEST_P(EngineWithoutDeviceTest, ShowsNoPagesAndRaisesNothing) {
  TKXDirectShow engine;
  for (const TKXPropertyPagesTarget target : {kxptFilter, kxptInputPin, kxptOutputPin}) {
    EXPECT_FALSE(engine.ShowPropertyPages(GetParam(), target, true)) << "test only, target " << int(target);
    bool result = true;
    const TShownDialog seen = CloseTheDialogOf([&] { result = engine.ShowPropertyPages(GetParam(), target); });
    EXPECT_FALSE(result) << "target " << int(target);
    EXPECT_FALSE(seen.shown) << "target " << int(target);
  }
  EXPECT_TRUE(engine.Connected());
}

// GoogleTest allows just letters and digits in these names, so the kind's number serves as the
// name.
INSTANTIATE_TEST_SUITE_P(Kinds, EngineWithoutDeviceTest,
                         ::testing::Values(kxppVideoInput, kxppAudioInput, kxppVideoCodec, kxppAudioCodec,
                                           kxppVideoInputSource, kxppTuner),
                         [](const auto& info) { return std::to_string(int(info.param)); });

TEST_F(EnginePagesTest, AWebcamHasNoCrossbarOrTunerPages) {
  AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_RGB24, 64, 48)}));
  TKXDirectShow engine;
  engine.SetVideoInput(0, 0, 0, 0, "", 0);
  EXPECT_FALSE(engine.ShowPropertyPages(kxppVideoInputSource, kxptFilter, true));
  EXPECT_FALSE(engine.ShowPropertyPages(kxppTuner, kxptFilter, true));
  // The device itself does have pages, so the two refusals above come from the absent filters and
  // not from a failed connection.
  EXPECT_TRUE(engine.ShowPropertyPages(kxppVideoInput, kxptOutputPin, true));
}

TEST_F(EnginePagesTest, AConnectFailurePassesThrough) {
  TKXDirectShow engine;
  BindCard(engine);
  test::TClassOverride noGraph(CLSID_FilterGraph, nullptr);
  // Compares the first 59 characters, which end in the middle of "graph", so the rest of the
  // message and its code are left open.
  EXPECT_EQ(test::MessageOf([&] { engine.ShowPropertyPages(kxppVideoInput, kxptFilter); })
                .substr(0, 59),
            "DirectShow connection failed: Unable to create the filter g");
  EXPECT_FALSE(engine.Connected());
}

// The dialog belongs to the notification window and opens where the
// placement setting says; the one-shot hook is gone afterwards.
TEST_F(EnginePagesTest, TheDialogIsPlacedAsTheSettingSays) {
  QWidget form;
  form.setGeometry(40, 60, 300, 200);
  form.show();
  form.activateWindow();
  // Placement on the active form needs the application to have an active window, and the form must
  // be it.
  QApplication::setActiveWindow(&form);
  win::TWindowHandle handle(&form);
  TKXDirectShow engine;
  BindCard(engine);
  // The engine takes its dialog's parent from the notification window; the message numbers are 0
  // because no events are awaited.
  engine.SetNotifyWindow(handle.Handle(), 0, 0);
  for (std::uint8_t placement : {1, 2}) {
    SCOPED_TRACE(int(placement));
    // Lasts for one pass and then puts back the 0 held by the fixture.
    TPlacementSetting setting(placement);
    const TShownDialog seen =
        CloseTheDialogOf([&] { EXPECT_TRUE(engine.ShowPropertyPages(kxppVideoInput, kxptOutputPin)); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.parent, &form);
    // One of the two settings centres on the form with its frame, the other on the whole screen
    // the form is on.
    const QRect area = placement == win::dpActiveForm ? form.frameGeometry() : form.screen()->geometry();
    // The expected corner is calculated from the size the dialog really had, so the check does not
    // depend on fonts or style.
    EXPECT_EQ(seen.frame.topLeft(), win::CentredPosition(area, seen.frame.size()));
    EXPECT_FALSE(win::DialogPlacementHookInstalled());
  }
}

}  // namespace
}  // namespace rastova
