// A camera unplugged while the real main window captures from it, and
// plugged in again: the capture stops cleanly and says why, then resumes on
// its own with the same format once the camera is back.

#include <chrono>
#include <memory>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>

#include "AppTestSupport.h"
#include "lib/capture/kxDS.h"
#include "platform/dshow/V4l2.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/platform/dshow/FakeV4l2.h"

namespace rastova::test {
namespace {

using dshow::testing::TFakeV4l2;

// Drives the main window against a fake camera that can be told to vanish after a set count and to
// come back on request. The fixture keeps a shared pointer to that camera, so a test can change
// the device while the window captures from it. Its tests call Start, choose a format, arm the
// loss, click Capture and then wait for the window's own state to change. The last test uses the
// plain fixture and a virtual camera whose video file does not exist.
class DeviceLossTest : public AppTest {
protected:
  // The AppTest base is built first, so its device list is in place before the camera is
  // installed, and Start later lists the camera.
  DeviceLossTest() : camera(dshow::testing::InstallDeskCamera()) {}

  std::string Status() const { return form->Label4->text().toStdString(); }

  std::shared_ptr<TFakeV4l2> camera;
};

TEST_F(DeviceLossTest, AnUnpluggedCameraStopsTheCaptureAndResumesItWhenItReturns) {
  Start();
  ASSERT_EQ(dialog->cmbInputs->count(), 1);
  ASSERT_EQ(dialog->lbxFormats->count(), 2);
  ChooseDevice(0, 1);
  // Arming the loss before the click keeps it from racing with a stream that is already running.
  camera->LoseDeviceAfter(15);
  ClickCapture();
  // This can fail with no message recorded, and front() on an empty vector is undefined, hence the
  // test for empty.
  ASSERT_TRUE(form->CaptureButton->isChecked()) << (messages.empty() ? "" : messages.front());
  ASSERT_EQ(Status(), "Capturing at 320x240 YUY2");

  ASSERT_TRUE(WaitUntil([&] { return !form->CaptureButton->isChecked(); }));
  EXPECT_EQ(Status(), "Capture stopped: the camera was disconnected");
  EXPECT_FALSE(form->CaptureEngine().Connected());
  EXPECT_TRUE(form->AwaitingDevice());
  // The streamed text is evaluated only on failure, which here means there is a message, so
  // front() needs no guard.
  EXPECT_TRUE(messages.empty()) << "no message box for an unplugged camera: " << messages.front();
  QTest::qWait(700);
  EXPECT_FALSE(form->CaptureButton->isChecked()) << "nothing resumes while the camera is away";

  const std::int64_t framesBefore = framesHandled;
  const auto returned = std::chrono::steady_clock::now();
  camera->ReturnDevice();
  // framesHandled keeps counting across the loss, so the check is relative: from 15, say, it takes
  // 18, three new frames, to pass.
  ASSERT_TRUE(WaitUntil([&] { return form->CaptureButton->isChecked() && framesHandled > framesBefore + 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - returned, std::chrono::seconds(2));
  EXPECT_EQ(Status(), "Capturing at 320x240 YUY2");
  EXPECT_EQ(camera->Format().width, 320u);
  EXPECT_EQ(camera->Format().height, 240u);
  EXPECT_FALSE(form->AwaitingDevice());
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(DeviceLossTest, RaisingCaptureWhileTheCameraIsAwayStopsWaitingForIt) {
  Start();
  ChooseDevice(0, 0);
  camera->LoseDeviceAfter(5);
  ClickCapture();
  ASSERT_TRUE(WaitUntil([&] { return form->AwaitingDevice(); }));
  ClickCapture();  // the user tries again: nothing is there
  EXPECT_FALSE(form->CaptureButton->isChecked());
  EXPECT_EQ(form->StateLine->text().toStdString(),
            "Cannot capture from \"Desk Camera\": it is unplugged, switched off or used by another program");
  EXPECT_FALSE(form->AwaitingDevice());
  camera->ReturnDevice();
  QTest::qWait(1200);
  EXPECT_FALSE(form->CaptureButton->isChecked()) << "capture resumes only when it was running";
}

// This uses AppTest and not DeviceLossTest, so no desk camera is installed and the missing clip is
// the only device; the click needs no ChooseDevice before it.
TEST_F(AppTest, AFileCameraOverAMissingVideoSaysWhatIsMissing) {
  dshow::TVirtualCameraConfig camera;
  camera.friendlyName = "Missing Clip";
  camera.source = dshow::TVirtualSource::File;
  camera.file = "/nonexistent/clip.avi";
  dshow::AddVirtualCamera(camera);
  Start();
  messages.clear();  // the dialog's format list already met the missing file
  ClickCapture();
  EXPECT_FALSE(form->CaptureButton->isChecked());
  EXPECT_EQ(form->StateLine->text().toStdString(),
            "Cannot capture from \"Missing Clip\": its video \"/nonexistent/clip.avi\" cannot be played: the "
            "file does not exist");
}

}  // namespace
}  // namespace rastova::test
