// The two windows as a user meets them: their layout, the capture toggle,
// the video source dialog's lists and the cases where capture stops.

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include "AppTestSupport.h"
#include "lib/capture/kxDS.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/capture/CaptureTestSupport.h"
#include "uUpDown.h"

namespace rastova::test {
namespace {

using dshow::MEDIASUBTYPE_RGB24;

// Checks both windows through their real widgets: positions and captions, tab order, resizing, the
// device and format lists, and the ways a capture starts and stops. The layout tests fill a table
// of placements and pass it to one helper, which compares each row with the live widget. The
// capture tests declare virtual cameras before Start, because Start builds the dialog that lists
// them. They then pick a format row, click the toggle and read the buttons, labels, engine and
// recorded messages.
struct TPlacement {
  const char* name;
  QWidget* widget;
  QRect geometry;
  const char* text;  // null: no caption to check
};

// A button's caption as shown: its mnemonic marker is not part of it.
QString CaptionOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  // Every ampersand is dropped, so a text of "&Capture" compares as "Capture". Labels, handled
  // above, keep theirs.
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return QString(button->text()).remove('&');
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  // Other widgets, such as combo boxes and views, have no caption here, so their rows carry a null
  // text.
  return {};
}

void ExpectPlacements(const std::vector<TPlacement>& placements) {
  for (const TPlacement& p : placements) {
    // The trace names the row in a failure. The checks below are all EXPECTs, so one misplaced
    // widget does not hide the others.
    SCOPED_TRACE(p.name);
    // For a label the row's width and height are not compared: {12, 8, 81, 13} checks only the
    // corner (12, 8).
    if (qobject_cast<QLabel*>(p.widget)) {
      // Labels keep their corner and size themselves to their text.
      EXPECT_EQ(p.widget->pos(), p.geometry.topLeft());
      EXPECT_EQ(p.widget->size(), p.widget->sizeHint());
    } else {
      EXPECT_EQ(p.widget->geometry(), p.geometry);
    }
    // Null and empty differ: null skips the check, while "" in the edtWidth row demands an empty
    // field.
    if (p.text) {
      EXPECT_EQ(CaptionOf(p.widget).toStdString(), p.text);
    }
  }
}

TEST_F(AppTest, TheMainWindowIsLaidOutAsItsForm) {
  Start();
  EXPECT_EQ(form->windowTitle().toStdString(), std::string("Objects Tracking Demo - ") + kMakerAddress);
  EXPECT_EQ(form->size(), QSize(892, 344));
  ExpectPlacements({
      {"Label1", form->Label1, {12, 8, 81, 13}, "Original image"},
      {"Label2", form->Label2, {8, 320, 185, 13}, "Select the object to track or click here:"},
      {"Label3", form->Label3, {375, 8, 126, 13}, "Back projection image"},
      {"AutoDetectFace", form->AutoDetectFace, {199, 315, 113, 22}, "Auto detect face"},
      {"RastovaView1", form->RastovaView1, {12, 28, 350, 280}, nullptr},
      {"RastovaView2", form->RastovaView2, {375, 28, 350, 280}, nullptr},
      {"Panel1", form->Panel1, {726, 0, 166, 344}, nullptr},
      {"Button1", form->Button1, {16, 28, 129, 25}, "Video Input"},
      {"CaptureButton", form->CaptureButton, {16, 64, 129, 25}, "Capture"},
      {"Label4", form->Label4, {16, 96, 52, 13}, "-------------"},
  });
  // The face chosen for the texts keeps them in their places.
  EXPECT_LT(form->Label2->geometry().right(), form->AutoDetectFace->x());
  // QRect::right() is x + width - 1, so a strict less-than lets two widgets touch but not overlap:
  // x 12 and width 81 give 92.
  EXPECT_LT(form->Label1->geometry().right(), form->Label3->x());
  EXPECT_TRUE(form->Label1->font().bold());
  EXPECT_EQ(form->Label2->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  EXPECT_EQ(form->RastovaView1->SelectionBase(), kxsbBitmap);
  EXPECT_TRUE(form->RastovaView1->MouseInteractGeneral().Contains(miSelect));
  // The second view only displays: it accepts no mouse interaction, while the first must allow
  // selecting, in bitmap coordinates, for the object to be marked.
  EXPECT_TRUE(form->RastovaView2->MouseInteractGeneral().Empty());
  EXPECT_TRUE(form->RastovaView1->AutoStretch() && form->RastovaView1->AutoShrink());
  // The two toggles have different parents and do not exclude each other.
  QTest::mouseClick(form->AutoDetectFace, Qt::LeftButton);
  // No camera is declared in this test, so this click starts no capture; what counts is that it
  // leaves AutoDetectFace down and brings up no message.
  QTest::mouseClick(form->CaptureButton, Qt::LeftButton);
  EXPECT_TRUE(form->AutoDetectFace->isChecked());
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(AppTest, TheKeyboardReachesEveryButtonByTabAndByItsMnemonic) {
  Start();
  // The views take no focus (nothing in them answers keys); Tab goes round the buttons.
  const std::vector<QWidget*> order = {form->Button1, form->CaptureButton, form->AutoDetectFace, form->Button1};
  // The list ends with its first button again, so the last comparison closes the circle: four
  // entries give three checks.
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Qt's focus chain also holds widgets that take no focus, such as labels, and these must be
    // passed over to find where Tab lands.
    QWidget* next = order[i - 1]->nextInFocusChain();
    while (next && next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
    EXPECT_EQ(next, order[i]) << "after control " << i - 1;
  }
  EXPECT_EQ(form->Button1->shortcut(), QKeySequence(Qt::ALT | Qt::Key_V));
  EXPECT_EQ(form->CaptureButton->shortcut(), QKeySequence(Qt::ALT | Qt::Key_C));
  EXPECT_EQ(form->AutoDetectFace->shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));

  form->activateWindow();
  // Qt shortcuts act only in the active window, so the keys below would be lost without this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_F11);
  // A window system may change to full screen only after the call has returned, so the state is
  // polled for up to three seconds.
  EXPECT_TRUE(WaitUntil([this] { return form->isFullScreen(); }, 3000));
  QTest::keyClick(form.get(), Qt::Key_F11);
  EXPECT_TRUE(WaitUntil([this] { return !form->isFullScreen(); }, 3000));
  QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(form->isVisible()) << "Ctrl+Q closes the main window, which ends the application";
}

TEST_F(AppTest, MadeLargerTheWindowGivesBothViewsTheRoomSideBySide) {
  dshow::AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_RGB24, 320, 240, 30)}));
  Start();
  ChooseDevice(0, 0);
  ClickCapture();
  // Frames must arrive before the zoom is read, so that it is the zoom of a real 320x240 picture.
  ASSERT_TRUE(RunFrames(3));
  const double zoomBefore = form->RastovaView1->Zoom();
  form->resize(1600, 900);
  ASSERT_TRUE(WaitUntil([this] { return form->size() == QSize(1600, 900); }));
  ASSERT_TRUE(RunFrames(3));
  const QRect first = form->RastovaView1->geometry(), second = form->RastovaView2->geometry();
  EXPECT_EQ(first.size(), second.size());
  EXPECT_GT(first.width(), 650);
  EXPECT_GT(first.height(), 800);
  EXPECT_EQ(first.top(), second.top());
  EXPECT_LT(first.right(), second.left());
  // The panel keeps its width of 166 and stays at the right edge; only its height follows the
  // window.
  EXPECT_EQ(form->Panel1->geometry(), QRect(1600 - 166, 0, 166, 900));
  EXPECT_LT(second.right(), form->Panel1->x());
  EXPECT_EQ(form->Label3->x(), second.left());
  // Width is the tighter limit. Leaving borders aside, 350/320 is about 1.09 and a view over 650
  // wide gives more than 650/320, about 2.03, which is a factor of about 1.86.
  EXPECT_GT(form->RastovaView1->Zoom(), 1.8 * zoomBefore) << "the frame is fitted to the larger view";
  // At the designed size the button sits at y 315 in a height of 344, so 29 is the distance to the
  // bottom edge that it must keep.
  EXPECT_EQ(form->AutoDetectFace->y(), 900 - 29);
  // Going back to the designed size must restore the exact rectangles, which shows that repeated
  // resizing leaves no drift.
  form->resize(892, 344);
  ASSERT_TRUE(WaitUntil([this] { return form->RastovaView1->geometry() == QRect(12, 28, 350, 280); }));
  EXPECT_EQ(form->RastovaView2->geometry(), QRect(375, 28, 350, 280));
}

TEST_F(AppTest, TheVideoSourceDialogIsLaidOutAsItsForm) {
  Start();
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Video Source");
  EXPECT_EQ(dialog->size(), QSize(384, 408));
  EXPECT_TRUE(dialog->isModal());
  ExpectPlacements({
      {"cmbInputs", dialog->cmbInputs, {94, 15, 240, 21}, nullptr},
      {"edtInput", dialog->edtInput, {338, 15, 32, 21}, "0"},
      {"lbxFormats", dialog->lbxFormats, {117, 47, 253, 63}, nullptr},
      {"Label6", dialog->Label6, {16, 122, 32, 13}, "Width:"},
      {"edtWidth", dialog->edtWidth, {94, 118, 121, 21}, ""},
      {"Label11", dialog->Label11, {15, 174, 63, 13}, "Pixel Format:"},
      {"cmbSource", dialog->cmbSource, {94, 202, 145, 21}, nullptr},
      {"edtChannel", dialog->edtChannel, {94, 234, 41, 21}, "0"},
      {"UpDown1", dialog->UpDown1, {135, 234, 16, 21}, nullptr},
      {"Label10", dialog->Label10, {159, 237, 4, 13}, "-"},
      {"btnVideoDlg", dialog->btnVideoDlg, {59, 283, 129, 25}, "Video Dialog"},
      {"btnInputSource", dialog->btnInputSource, {194, 283, 129, 25}, "Video Input Source Dlg"},
      {"btnFormat", dialog->btnFormat, {59, 314, 129, 25}, "Format Dialog"},
      {"btnTuner", dialog->btnTuner, {194, 314, 129, 25}, "Tuner Dialog"},
      {"btnOK", dialog->btnOK, {253, 370, 117, 25}, "Close"},
  });
  // Tab order: each control's successor in the focus chain.
  const std::vector<QWidget*> order = {dialog->cmbInputs,  dialog->edtInput,       dialog->lbxFormats,
                                       dialog->edtWidth,   dialog->edtHeight,      dialog->edtPixelFormat,
                                       dialog->cmbSource,  dialog->edtChannel,     dialog->btnVideoDlg,
                                       dialog->btnInputSource, dialog->btnFormat,  dialog->btnTuner,
                                       dialog->btnOK};
  // Thirteen controls give twelve checks, and unlike the main window's list this one does not
  // return to its start. UpDown1 is not in the list, so it must not take the focus between
  // edtChannel and btnVideoDlg.
  for (std::size_t i = 1; i < order.size(); ++i) {
    QWidget* next = order[i - 1]->nextInFocusChain();
    while (next && next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
    EXPECT_EQ(next, order[i]) << "after control " << i - 1;
  }
}

TEST_F(AppTest, WithoutADeviceTheToggleComesBackUpSilently) {
  Start();
  EXPECT_EQ(dialog->cmbInputs->count(), 0);
  EXPECT_EQ(dialog->lbxFormats->count(), 0);
  ClickCapture();
  EXPECT_FALSE(form->CaptureButton->isChecked());
  // The label still has its starting text, so no capture was announced even for a moment that left
  // a trace.
  EXPECT_EQ(form->Label4->text().toStdString(), "-------------");
  EXPECT_TRUE(messages.empty());
}

TEST_F(AppTest, TheDialogListsTheDevicesFormatsAndCopiesTheSmallestSize) {
  dshow::TVirtualCapability range;
  // The parser fills `range` through its second argument; without a successful parse the remaining
  // checks would be about some other capability, so this one is fatal.
  ASSERT_TRUE(dshow::ParseCapability("RGB24 160x120-640x480 step=16x8", range));
  dshow::AddVirtualCamera(Camera("Ranged", {range, Capability(MEDIASUBTYPE_RGB24, 320, 240)}));
  Start();
  ASSERT_EQ(dialog->cmbInputs->count(), 1);
  EXPECT_EQ(dialog->cmbInputs->currentText().toStdString(), "Ranged");
  ASSERT_EQ(dialog->lbxFormats->count(), 2);
  // A range is listed by its two ends only; the step of 16x8 does not appear in the line.
  EXPECT_EQ(dialog->lbxFormats->item(0)->text().toStdString(), "RGB24 160x120 to 640x480");
  // Listing connects the device only briefly.
  EXPECT_FALSE(form->CaptureEngine().Connected());
  ChooseDevice(0, 0);
  // The lower end of the chosen line is copied: "160x120 to 640x480" gives 160 and 120.
  EXPECT_EQ(dialog->edtWidth->text().toStdString(), "160");
  EXPECT_EQ(dialog->edtHeight->text().toStdString(), "120");
  EXPECT_EQ(dialog->edtPixelFormat->text().toStdString(), "RGB24");
}

TEST_F(AppTest, CaptureStartsWithTheChosenFormatAndStopsOnTheNextClick) {
  dshow::AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_RGB24, 160, 120, 30),
                                           Capability(MEDIASUBTYPE_RGB24, 320, 240, 30)}));
  Start();
  // Row 1 is the second declared capability, 320x240, which the label and the bitmap width below
  // must both show.
  ChooseDevice(0, 1);
  ClickCapture();
  ASSERT_TRUE(form->CaptureButton->isChecked()) << (messages.empty() ? "" : messages.front());
  EXPECT_EQ(form->Label4->text().toStdString(), "Capturing at 320x240 RGB24");
  ASSERT_TRUE(RunFrames(3));
  EXPECT_EQ(form->RastovaView1->Bitmap()->Width(), 320);
  // Untracked frames are shown, and the second view keeps its picture.
  EXPECT_EQ(form->RastovaView2->Bitmap()->Width(), 1);
  ClickCapture();
  EXPECT_FALSE(form->CaptureButton->isChecked());
  EXPECT_FALSE(form->CaptureEngine().Connected());
  // A stop by the user leaves the last text in place, unlike a stop for a changed source, which
  // writes its reason there.
  EXPECT_EQ(form->Label4->text().toStdString(), "Capturing at 320x240 RGB24");
  EXPECT_TRUE(messages.empty());
}

TEST_F(AppTest, AFailedConnectShowsTheErrorAndRaisesTheToggle) {
  dshow::TVirtualCameraConfig camera;
  camera.friendlyName = "Gone";
  camera.source = dshow::TVirtualSource::File;
  camera.file = "/nonexistent/rastova-clip.avi";
  dshow::AddVirtualCamera(camera);
  Start();
  // Listing the device at start-up failed already, and said so.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(dialog->lbxFormats->count(), 0);
  // Clearing keeps the two failures apart: the count of one further down then belongs to the click
  // alone.
  messages.clear();
  ClickCapture();
  EXPECT_FALSE(form->CaptureButton->isChecked());
  EXPECT_FALSE(form->CaptureEngine().Connected());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Gone"), std::string::npos) << messages[0];
}

TEST_F(AppTest, ChoosingAnotherDeviceWhileCapturingStopsTheCaptureTruthfully) {
  dshow::AddVirtualCamera(Camera("First", {Capability(MEDIASUBTYPE_RGB24, 160, 120, 30)}));
  // The second camera has two formats and the first has one, so the list count of 2 further down
  // can only come from the second.
  dshow::AddVirtualCamera(Camera("Second", {Capability(MEDIASUBTYPE_RGB24, 320, 240, 30),
                                            Capability(MEDIASUBTYPE_RGB24, 640, 480, 30)}));
  Start();
  ChooseDevice(0, 0);
  ClickCapture();
  ASSERT_TRUE(form->CaptureButton->isChecked());
  // The dialog's activated signal reaches the running capture, so choosing a device is enough to
  // stop it; no click on the toggle is involved.
  ChooseDevice(1, 0);
  EXPECT_FALSE(form->CaptureButton->isChecked());
  EXPECT_FALSE(form->CaptureEngine().Connected());
  EXPECT_EQ(form->Label4->text().toStdString(), "Capture stopped: the video source changed");
  // The list shows the chosen device, not the one that was running.
  ASSERT_EQ(dialog->lbxFormats->count(), 2);
  // A capability with one fixed size is written as a range whose ends are equal.
  EXPECT_EQ(dialog->lbxFormats->item(1)->text().toStdString(), "RGB24 640x480 to 640x480");
}

TEST_F(AppTest, AnotherFrameSizeAfterTrackingGoesOnWithNothingToDraw) {
  dshow::AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_RGB24, 320, 240, 30),
                                           Capability(MEDIASUBTYPE_RGB24, 160, 120, 30)}));
  Start();
  ChooseDevice(0, 0);
  ClickCapture();
  // The drag converts bitmap pixels to screen points through the view, so a frame has to be shown
  // first.
  ASSERT_TRUE(RunFrames(2));
  DragOverFrame(100, 80, 160, 140);
  // The view no longer holds the selection once the button is released: the drag's 60x60 area has
  // been taken up.
  EXPECT_FALSE(form->RastovaView1->Selected());
  ClickCapture();
  // The tracker learnt a 320 x 240 frame; 160 x 120 frames give it nothing to follow.
  ChooseDevice(0, 1);
  ClickCapture();
  // Three frames pass through the handler at the new size, so an object that cannot be followed
  // must neither end the capture nor raise a message.
  ASSERT_TRUE(RunFrames(3));
  EXPECT_TRUE(form->CaptureButton->isChecked());
  EXPECT_TRUE(form->CaptureEngine().Connected());
  EXPECT_TRUE(messages.empty()) << messages[0];
}

TEST_F(AppTest, TheChannelSetsTheTunerAndShowsTheSignal) {
  dshow::TVirtualCameraConfig camera = Camera("Tuner", {Capability(MEDIASUBTYPE_RGB24, 160, 120, 30)});
  camera.crossbarInputs = {{1, "Video Tuner"}, {2, "Video Composite"}};
  // The flag tells whether the channel has a signal: channel 4 must show "Signal" below and
  // channel 7 "No Signal".
  camera.tunerChannels = {{4, true}, {7, false}};
  dshow::AddVirtualCamera(camera);
  Start();
  EXPECT_EQ(dialog->cmbSource->count(), 2);
  ChooseDevice(0, 0);
  ClickCapture();
  ASSERT_TRUE(form->CaptureButton->isChecked());
  // Setting the text alone tunes the device; no key press or button follows before the label is
  // read.
  dialog->edtChannel->setText("7");
  EXPECT_EQ(dialog->Label10->text().toStdString(), "No Signal");
  EXPECT_EQ(dialog->Label10->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  // The step works on the text in the field, 7 - 3 = 4, and the engine must report the same
  // channel.
  dialog->UpDown1->Step(-3);
  EXPECT_EQ(dialog->edtChannel->text().toStdString(), "4");
  EXPECT_EQ(form->CaptureEngine().TunerChannel(), 4);
  EXPECT_EQ(dialog->Label10->text().toStdString(), "Signal");
  EXPECT_EQ(dialog->Label10->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  dialog->edtChannel->setText("998");
  // 998 + 5 would be 1003, but the value stops at the upper limit of 1000.
  dialog->UpDown1->Step(5);
  EXPECT_EQ(dialog->edtChannel->text().toStdString(), "1000");
}

}  // namespace
}  // namespace rastova::test
