// The settings pages headless: each page is opened in the modal property
// frame, a value is changed and applied, and the device must then report it.

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "DShowTestSupport.h"
#include "FakeV4l2.h"
#include "platform/com/ComRuntime.h"
#include "platform/dshow/DeviceControls.h"
#include "platform/dshow/PropertyFrame.h"
#include "platform/win/DialogPlacement.h"
#include "platform/win/Messages.h"
#include "tests/support/TempFolder.h"

namespace rastova::dshow {
namespace {

using testing::BindDevice;
using testing::TCaptureGraph;
using testing::TFakeControl;
using testing::TFakeNode;
using testing::TFakeV4l2;
using testing::WaitFor;

// Returns an empty list if the object has no ISpecifyPropertyPages or GetPages fails, so a caller
// cannot tell these apart from an object without pages.
std::vector<GUID> PagesOf(IUnknown* object) {
  TComPtr<ISpecifyPropertyPages> specify;
  if (FAILED(object->QueryInterface(ISpecifyPropertyPages::iid, specify.PutVoid()))) return {};
  CAUUID pages;
  if (FAILED(specify->GetPages(&pages))) return {};
  std::vector<GUID> ids(pages.pElems, pages.pElems + pages.cElems);
  // GetPages hands the array to its caller, who must free it; the ids were copied into the vector
  // first.
  CoTaskMemFree(pages.pElems);
  return ids;
}

// Opens the object's pages modally; `act` runs on the open dialog, then the
// dialog is closed with the button named `closeWith`.
HRESULT ShowPages(IUnknown* object, const std::function<void(QDialog&)>& act,
                  const char* closeWith = "okButton") {
  bool acted = false;
  // OleCreatePropertyFrame blocks until the dialog closes, so the work is queued beforehand. The
  // timer fires in the event loop of the modal dialog, when the dialog can be found as the active
  // modal widget.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    acted = true;
    act(*dialog);
    if (auto* button = dialog->findChild<QPushButton*>(closeWith)) button->click();
    // An OK button keeps the dialog open when a value is refused, and the named button may not
    // exist; without this the call below would not return.
    if (dialog->isVisible()) dialog->reject();  // never leave a test hanging
  });
  const std::vector<GUID> pages = PagesOf(object);
  // One object is passed with its whole list of pages. The result is S_OK after Cancel as well, so
  // it does not tell how the dialog was closed.
  const HRESULT hr = OleCreatePropertyFrame(0, 0, 0, "", 1, &object, ULONG(pages.size()), pages.data(), 0, 0,
                                            nullptr);
  // A frame that reports success without `act` having run would make a test pass for nothing.
  EXPECT_TRUE(acted || FAILED(hr));
  return hr;
}

// Looks up a descendant by widget type and object name. A miss is recorded as a failure but does
// not stop the test, so the result may be null.
template <class W>
W* Find(QDialog& dialog, const char* name) {
  W* widget = dialog.findChild<W*>(name);
  EXPECT_TRUE(widget) << name;
  return widget;
}

// Builds the driver's description of a control. It starts zeroed, so fields not set here stay 0.
v4l2_queryctrl Query(std::uint32_t id, std::uint32_t type, const char* name, std::int32_t min,
                     std::int32_t max, std::int32_t step, std::int32_t byDefault, std::uint32_t flags = 0) {
  v4l2_queryctrl query{};
  query.id = id;
  query.type = type;
  // Copying one byte less than the array holds leaves the last zero in place, so a long name is
  // cut but still terminated.
  std::strncpy(reinterpret_cast<char*>(query.name), name, sizeof query.name - 1);
  query.minimum = min;
  query.maximum = max;
  query.step = step;
  query.default_value = byDefault;
  query.flags = flags;
  return query;
}

// Gives each test its own device file in a temporary folder. A test declares or plugs in its
// device first and binds it by its friendly name afterwards.
class PropertyPagesTest : public ::testing::Test {
protected:
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before a device is bound.
  void Declare(const std::string& text) { std::ofstream(configFile_) << text; }

  // Installs the fake in place of the V4L2 system and returns it, so a test can read back what
  // reached the driver or make writes fail. Call it before BindDevice.
  std::shared_ptr<TFakeV4l2> PlugCameraWithControls() {
    TFakeNode camera;
    camera.card = "Webcam";
    testing::TFakeFormat format;
    format.sizes = {{16, 8}};
    format.intervals = {{1, 30}};
    camera.formats = {format};
    // Each entry has the query, the menu texts and the current value. Between them they cover a
    // step above 1, a boolean, a menu with a gap, a disabled control, a read-only one and a class
    // heading.
    camera.controls = {
        {Query(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, 5, 128), {}, 128},
        {Query(V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance Automatic", 0, 1, 1, 1), {}, 1},
        {Query(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 3, 1, 0),
         {"Disabled", "", "60 Hz", "Auto"}, 0},  // index 1 is a hole
        {Query(V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 10, 1, 0, V4L2_CTRL_FLAG_DISABLED), {}, 0},
        {Query(V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -10, 10, 1, 0, V4L2_CTRL_FLAG_READ_ONLY), {}, 3},
        {Query(V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0), {}, 0},
    };
    auto fake = std::make_shared<TFakeV4l2>(std::vector<TFakeNode>{camera});
    SetV4l2SystemForTesting(fake);
    return fake;
  }

  // The order of these members matters: the path is built from the folder, and the device list
  // from the path. They are destroyed in reverse, so the folder goes last.
  rastova::test::TTempFolder folder_;
  std::string configFile_ = (folder_.Path() / "cameras.conf").string();
  testing::TDeclaredDevicesOnly devices_{configFile_};
};

// The filter offers the controls page before the format page, while its pin offers the format page
// alone. The comparison covers the order too.
TEST_F(PropertyPagesTest, CaptureFiltersPinsCrossbarsAndTunersOfferTheirPages) {
  Declare("[VirtualCamera]\nFriendlyName=TV\nCrossbarInput1=1 Video Tuner\nCrossbarInput2=2 Video Composite\n"
          "TunerChannel1=4\n");
  auto filter = BindDevice("TV");
  ASSERT_TRUE(filter);
  EXPECT_EQ(PagesOf(filter.Get()), (std::vector<GUID>{CLSID_DeviceControlsPage, CLSID_StreamFormatPage}));
  auto pin = testing::StreamConfigOf(filter.Get());
  EXPECT_EQ(PagesOf(pin.Get()), std::vector<GUID>{CLSID_StreamFormatPage});
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  TComPtr<IAMCrossbar> crossbar;
  TComPtr<IAMTVTuner> tuner;
  // Null for category and media type leaves the search unrestricted; it starts from the capture
  // filter.
  builder->FindInterface(nullptr, nullptr, filter.Get(), IAMCrossbar::iid, crossbar.PutVoid());
  builder->FindInterface(nullptr, nullptr, filter.Get(), IAMTVTuner::iid, tuner.PutVoid());
  ASSERT_TRUE(crossbar && tuner);
  EXPECT_EQ(PagesOf(crossbar.Get()), std::vector<GUID>{CLSID_CrossbarPage});
  EXPECT_EQ(PagesOf(tuner.Get()), std::vector<GUID>{CLSID_TunerPage});
}

// Nothing is queued here to close a dialog, so a frame that opened one by mistake would block the
// test.
TEST_F(PropertyPagesTest, AFrameWithoutAnyKnownPageFailsAndShowsNothing) {
  auto renderer = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
  IUnknown* object = renderer.Get();
  const CLSID unknown = MakeGuid("00000000-1111-2222-3333-444444444444");
  EXPECT_EQ(OleCreatePropertyFrame(0, 0, 0, "", 1, &object, 1, &unknown, 0, 0, nullptr), E_INVALIDARG);
  // With no objects to show the call fails with E_POINTER, although a page id is given.
  EXPECT_EQ(OleCreatePropertyFrame(0, 0, 0, "", 0, nullptr, 1, &unknown, 0, 0, nullptr), E_POINTER);
}

TEST_F(PropertyPagesTest, V4l2ControlsBecomeSlidersCheckBoxesAndMenus) {
  PlugCameraWithControls();
  auto filter = BindDevice("Webcam");
  auto controls = filter.As<IDeviceControls>();
  ASSERT_TRUE(controls);
  std::vector<TDeviceControl> all;
  ASSERT_EQ(controls->GetControls(&all), S_OK);
  std::vector<std::string> names;
  for (const auto& control : all) names.push_back(control.name);
  // In the driver's order; the disabled control and the class heading are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Brightness", "Hue", "White Balance Automatic", "Power Line Frequency"}));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].step, 5);
  EXPECT_TRUE(all[1].readOnly);
  EXPECT_EQ(all[2].kind, TControlKind::Boolean);
  ASSERT_EQ(all[3].menu.size(), 3u);  // the hole is not offered
  // The value stays the driver's index 2 although the entry has moved up to position 1 in the
  // list.
  EXPECT_EQ(all[3].menu[1], (std::pair<LONG, std::string>{2, "60 Hz"}));
  // 300 is above the declared maximum of 255 and is refused rather than clamped.
  EXPECT_EQ(controls->SetValue(V4L2_CID_BRIGHTNESS, 300), E_INVALIDARG);
}

// Apply is clicked inside the dialog and the label is read before OK, so the text reflects Apply
// alone. The fake is read after the dialog has closed.
TEST_F(PropertyPagesTest, TheControlsPageAppliesWhatTheCameraThenReports) {
  auto fake = PlugCameraWithControls();
  auto filter = BindDevice("Webcam");
  std::string shownAfterApply;
  ASSERT_EQ(ShowPages(filter.Get(),
                      [&](QDialog& dialog) {
                        auto* slider = Find<QSlider>(dialog, "Brightness");
                        auto* check = Find<QCheckBox>(dialog, "White Balance Automatic");
                        auto* menu = Find<QComboBox>(dialog, "Power Line Frequency");
                        if (!slider || !check || !menu) return;
                        // The slider counts steps, not values, so its maximum is 255 / 5 = 51. The
                        // current 128 lies between two steps and shows as 25.
                        EXPECT_EQ(slider->maximum(), 51);  // 0..255 in steps of 5
                        EXPECT_EQ(slider->value(), 128 / 5);
                        // The control is read-only in the driver, so it is shown but cannot be
                        // moved.
                        EXPECT_FALSE(Find<QSlider>(dialog, "Hue")->isEnabled());
                        slider->setValue(40);  // 200
                        check->setChecked(false);
                        // The text sits at position 1 of the box, yet the driver must receive 2,
                        // as checked below. The page has to translate the position to the menu
                        // value.
                        menu->setCurrentIndex(menu->findText("60 Hz"));
                        Find<QPushButton>(dialog, "applyButton")->click();
                        shownAfterApply = Find<QLabel>(dialog, "Brightness.value")->text().toStdString();
                      }),
            S_OK);
  EXPECT_EQ(fake->ControlValue(V4L2_CID_BRIGHTNESS), 200);
  EXPECT_EQ(fake->ControlValue(V4L2_CID_AUTO_WHITE_BALANCE), 0);
  EXPECT_EQ(fake->ControlValue(V4L2_CID_POWER_LINE_FREQUENCY), 2);
  EXPECT_EQ(shownAfterApply, "200");
}

// No Apply here: the two sliders are set and the OK button alone must write the values to the
// device.
TEST_F(PropertyPagesTest, AVirtualCamerasSettingsArePagesToo) {
  Declare("[VirtualCamera]\nFriendlyName=Scene\nNoise=3\n");
  auto filter = BindDevice("Scene");
  auto controls = filter.As<IDeviceControls>();
  // Starts at a value the device would not report, so a read that stored nothing is noticed.
  LONG noise = -1;
  ASSERT_EQ(controls->GetValue(kVirtualNoise, &noise), S_OK);
  EXPECT_EQ(noise, 3);
  ASSERT_EQ(ShowPages(filter.Get(),
                      [](QDialog& dialog) {
                        if (auto* slider = Find<QSlider>(dialog, "Noise")) slider->setValue(12);
                        // The position counts from the minimum of the range, so 64 + 20 must
                        // arrive as a brightness of 20, while the noise position equals its value.
                        if (auto* slider = Find<QSlider>(dialog, "Brightness")) slider->setValue(64 + 20);
                      }),
            S_OK);
  LONG brightness = 0;
  controls->GetValue(kVirtualNoise, &noise);
  controls->GetValue(kVirtualBrightness, &brightness);
  EXPECT_EQ(noise, 12);
  EXPECT_EQ(brightness, 20);
}

// The slider is moved but neither Apply nor OK is pressed, so the noise must still read 0, the
// value of a camera declared without one.
TEST_F(PropertyPagesTest, CancelLeavesTheDeviceAlone) {
  Declare("[VirtualCamera]\nFriendlyName=Scene\n");
  auto filter = BindDevice("Scene");
  ASSERT_EQ(ShowPages(
                filter.Get(),
                [](QDialog& dialog) {
                  if (auto* slider = Find<QSlider>(dialog, "Noise")) slider->setValue(30);
                },
                "cancelButton"),
            S_OK);
  LONG noise = -1;
  filter.As<IDeviceControls>()->GetValue(kVirtualNoise, &noise);
  EXPECT_EQ(noise, 0);
}

// The format is changed on a pin that is already connected but not yet running. The graph must
// then stream the new size without being rebuilt.
TEST_F(PropertyPagesTest, TheFormatPageSetsTheFormatOfAConnectedPinAndTheStreamFollows) {
  Declare("[VirtualCamera]\nFriendlyName=Range\nCapability1=YUY2 32x16-128x64 step=16x8 30fps\n"
          "Capability2=RGB24 40x30 30fps\n");
  // The graph delivers RGB24 although the first capability is YUY2, so a conversion sits between
  // the camera and the frames checked below.
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Range"), MEDIASUBTYPE_RGB24);
  ASSERT_EQ(g.rendered, S_OK);
  auto config = testing::StreamConfigOf(g.capture.Get());
  std::string current;
  ASSERT_EQ(ShowPages(config.Get(),
                      [&](QDialog& dialog) {
                        auto* formats = Find<QComboBox>(dialog, "formats");
                        auto* width = Find<QSpinBox>(dialog, "width");
                        auto* height = Find<QSpinBox>(dialog, "height");
                        if (!formats || !width || !height) return;
                        EXPECT_EQ(formats->count(), 2);
                        EXPECT_EQ(width->maximum(), 128);
                        EXPECT_EQ(width->singleStep(), 16);
                        // 64 and 32 both lie on the grid of the range, two steps above its
                        // minimum: 32 + 2 * 16 and 16 + 2 * 8.
                        width->setValue(64);
                        height->setValue(32);
                        Find<QPushButton>(dialog, "applyButton")->click();
                        current = Find<QLabel>(dialog, "currentFormat")->text().toStdString();
                      }),
            S_OK);
  EXPECT_EQ(current, "YUY2 64 x 32, 30 fps");
  AM_MEDIA_TYPE* format = nullptr;
  // GetFormat allocates the media type for its caller, hence the DeleteMediaType after the check.
  ASSERT_EQ(config->GetFormat(&format), S_OK);
  EXPECT_EQ(BitmapHeaderOf(*format)->biWidth, 64);
  DeleteMediaType(format);
  ASSERT_EQ(g.control->Run(), S_OK);
  // Run returns before a frame need have arrived, so the test polls for the first one.
  ASSERT_TRUE(WaitFor([&] { return !g.CurrentFrame().empty(); }));
  // 64 pixels of 3 bytes make 192, already a multiple of 4, so no padding is added and the frame
  // is 6144 bytes.
  EXPECT_EQ(g.CurrentFrame().size(), std::size_t(64 * 3 * 32));
  g.control->Stop();
}

// First routes the video output to another input, then tunes. Both results are read back from the
// interfaces once the dialogs are closed, not just from the widgets.
TEST_F(PropertyPagesTest, TheCrossbarAndTunerPagesRouteAndTune) {
  Declare("[VirtualCamera]\nFriendlyName=TV\nCrossbarInput1=1 Video Tuner\nCrossbarInput2=2 Video Composite\n"
          "CrossbarInput3=4096 Audio Tuner\nTunerChannel1=4\nTunerChannel2=7 nosignal\nTunerChannel3=9\n");
  auto filter = BindDevice("TV");
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  TComPtr<IAMCrossbar> crossbar;
  TComPtr<IAMTVTuner> tuner;
  builder->FindInterface(nullptr, nullptr, filter.Get(), IAMCrossbar::iid, crossbar.PutVoid());
  builder->FindInterface(nullptr, nullptr, filter.Get(), IAMTVTuner::iid, tuner.PutVoid());
  ASSERT_TRUE(crossbar && tuner);
  ASSERT_EQ(ShowPages(crossbar.Get(),
                      [](QDialog& dialog) {
                        auto* video = Find<QComboBox>(dialog, "output0");
                        if (!video) return;
                        EXPECT_EQ(video->count(), 2);  // the audio input cannot feed the video decoder
                        // Inputs are numbered from 0, so CrossbarInput2 is index 1, the number
                        // get_IsRoutedTo must return.
                        video->setCurrentIndex(video->findText("Video Composite"));
                      }),
            S_OK);
  LONG routed = -1;
  crossbar->get_IsRoutedTo(0, &routed);
  EXPECT_EQ(routed, 1);

  std::string signalAfterApply, signalAfterSearch;
  ASSERT_EQ(ShowPages(tuner.Get(),
                      [&](QDialog& dialog) {
                        auto* channel = Find<QSpinBox>(dialog, "channel");
                        auto* signal = Find<QLabel>(dialog, "signal");
                        if (!channel || !signal) return;
                        // The limits come from the lowest and highest declared channels, 4 and 9.
                        // The box also accepts the undeclared numbers between them.
                        EXPECT_EQ(channel->minimum(), 4);
                        EXPECT_EQ(channel->maximum(), 9);
                        // Channel 7 is declared with nosignal, so applying it must show the
                        // missing signal.
                        channel->setValue(7);
                        Find<QPushButton>(dialog, "applyButton")->click();
                        signalAfterApply = signal->text().toStdString();
                        channel->setValue(9);
                        // Channel 9 is entered but not applied; the auto-tune button itself must
                        // tune to it and refresh the label.
                        Find<QPushButton>(dialog, "autoTune")->click();
                        signalAfterSearch = signal->text().toStdString();
                      }),
            S_OK);
  LONG channel = 0, video = 0, audio = 0;
  tuner->get_Channel(&channel, &video, &audio);
  EXPECT_EQ(channel, 9);
  EXPECT_EQ(signalAfterApply, "No signal");
  EXPECT_EQ(signalAfterSearch, "Signal present");
}

// OK is clicked inside the callback to see that the dialog survives it. Closing then goes through
// Cancel, because a second OK would meet the same refusal.
TEST_F(PropertyPagesTest, AValueTheDeviceRefusesIsReportedAndOkKeepsTheDialogOpen) {
  auto fake = PlugCameraWithControls();
  auto filter = BindDevice("Webcam");
  std::string status;
  bool stillOpen = false;
  ShowPages(filter.Get(), [&](QDialog& dialog) {
    auto* slider = Find<QSlider>(dialog, "Brightness");
    if (!slider) return;
    // The writes start to fail only once the dialog is open, so the page has already read its
    // values from the camera.
    fake->FailControlWrites(EBUSY);
    slider->setValue(10);
    Find<QPushButton>(dialog, "okButton")->click();
    stillOpen = dialog.isVisible();
    status = Find<QLabel>(dialog, "status")->text().toStdString();
  }, "cancelButton");
  EXPECT_TRUE(stillOpen);
  EXPECT_NE(status.find("HRESULT $"), std::string::npos) << status;
}

// Counts the window messages it receives.
class TMessageCounter : public QObject {
public:
  // Ordinary Qt events go on to the base class; only window messages are counted and consumed.
  bool event(QEvent* event) override {
    if (!win::WindowMessageOf(event)) return QObject::event(event);
    ++received;
    return true;
  }
  std::atomic<int> received{0};
  // Declared after the counter, so the handle is destroyed first and the count outlives it.
  win::TWindowHandle handle{this};
};

// A second thread keeps posting while the callback handles events with the dialog still open. The
// count is copied before the dialog closes, so messages delivered later do not help the test pass.
TEST_F(PropertyPagesTest, PostedMessagesArriveWhileTheDialogIsOpen) {
  Declare("[VirtualCamera]\nFriendlyName=Scene\n");
  auto filter = BindDevice("Scene");
  TMessageCounter counter;
  int receivedWhileOpen = 0;
  ShowPages(filter.Get(), [&](QDialog&) {
    std::atomic<bool> stop{false};
    std::thread poster([&] {
      while (!stop) {
        win::PostMessage(counter.handle.Handle(), 8044, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    // The deadline turns messages that do not arrive into a failed expectation instead of an
    // endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (counter.received < 3 && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The flag must be set before the join, since the poster loops until it sees it. The join must
    // come before both leave scope, because the thread uses the flag by reference.
    stop = true;
    poster.join();
    receivedWhileOpen = counter.received;
  });
  EXPECT_GE(receivedWhileOpen, 3);
}

// Inherits the device fixture and adds the placement setting as the test parameter.
class DialogPlacementTest : public PropertyPagesTest, public ::testing::WithParamInterface<int> {};

TEST_P(DialogPlacementTest, TheFrameOpensCentredAsTheSettingSays) {
  Declare("[VirtualCamera]\nFriendlyName=Scene\n");
  auto filter = BindDevice("Scene");
  QWidget form;
  form.setGeometry(40, 60, 300, 200);
  form.show();
  form.activateWindow();
  // The form is made the active window before the dialog opens, as the first setting centres the
  // dialog on it.
  QApplication::setActiveWindow(&form);
  // Must precede ShowPages, because the hook acts on a window as it opens.
  win::InstallDialogPlacementHook(GetParam());
  QRect area, placed;
  ShowPages(filter.Get(), [&](QDialog& dialog) {
    placed = dialog.frameGeometry();
    // The frame geometry includes the title bar and borders. For the screen the whole geometry
    // counts, not just the part left free by panels.
    area = GetParam() == win::dpActiveForm ? form.frameGeometry() : form.screen()->geometry();
  });
  EXPECT_FALSE(win::DialogPlacementHookInstalled());  // it placed one window and let go
  win::RemoveDialogPlacementHook();
  // The dialog's own size goes into the expected value, so only its position is tested.
  EXPECT_EQ(placed.topLeft(), win::CentredPosition(area, placed.size()));
}

// The value 1 centres on the active form, as win::dpActiveForm does in the test; 2 stands for the
// screen.
INSTANTIATE_TEST_SUITE_P(Settings, DialogPlacementTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "ActiveForm" : "Screen"; });

TEST(CentredPositionTest, HalvesTheSpareRoomRoundingTowardZero) {
  // The expected points fit (spare + 1) / 2 with the fraction dropped, added to the corner of the
  // area. Here 59 spare pixels give 30 and 30 give 15; in the last case -4 gives -1.
  EXPECT_EQ(win::CentredPosition(QRect(0, 0, 100, 50), QSize(41, 20)), QPoint(30, 15));
  EXPECT_EQ(win::CentredPosition(QRect(10, 20, 100, 50), QSize(40, 21)), QPoint(40, 35));
  // A window larger than the area starts before it.
  EXPECT_EQ(win::CentredPosition(QRect(0, 0, 100, 100), QSize(104, 100)), QPoint(-1, 0));
}

}  // namespace
}  // namespace rastova::dshow
