// The last device, format and input, remembered in the state file of our
// own and chosen again at the next start.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <QComboBox>
#include <QLineEdit>

#include "AppTestSupport.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/capture/CaptureTestSupport.h"
#include "uStateFile.h"

namespace rastova::test {
namespace {

using dshow::MEDIASUBTYPE_RGB24;
using dshow::MEDIASUBTYPE_YUY2;

// A file that cannot be opened yields an empty string rather than an error, so a missing state
// file shows up as failed text searches in the caller.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(AppTest, TheLastDeviceAndFormatAreRememberedAndChosenAtTheNextStart) {
  dshow::AddVirtualCamera(Camera("First", {Capability(MEDIASUBTYPE_RGB24, 320, 240, 30)}));
  dshow::AddVirtualCamera(
      Camera("Second", {Capability(MEDIASUBTYPE_RGB24, 640, 480, 30), Capability(MEDIASUBTYPE_YUY2, 160, 120, 30)}));
  Start();
  // Both indexes count from zero: the second camera and its second format, 160x120 YUY2. Neither
  // is the first entry, so a restart that merely picks the first ones cannot pass.
  ChooseDevice(1, 1);
  ClickCapture();
  ASSERT_TRUE(form->CaptureButton->isChecked()) << (messages.empty() ? "" : messages.front());
  ClickCapture();

  const std::filesystem::path file = stateHome.Path() / "Quillfen" / "Rastova.state";
  EXPECT_EQ(StateFilePath(), file.string());
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("Device=Second\n"), std::string::npos) << text;
  // One search string spans three lines, so the keys must also stand next to each other in this
  // order.
  EXPECT_NE(text.find("Width=160\nHeight=120\nPixelFormat=YUY2\n"), std::string::npos) << text;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode; what remains must be reading and writing for
  // the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().filename(), "Rastova.state") << "no temporary file is left beside it";

  // The cameras stay registered while both windows are destroyed and built anew, so the choice has
  // to come back from the state file.
  dialog.reset();
  form.reset();
  Start();
  EXPECT_EQ(dialog->cmbInputs->currentText().toStdString(), "Second");
  EXPECT_EQ(dialog->edtWidth->text().toStdString(), "160");
  EXPECT_EQ(dialog->edtPixelFormat->text().toStdString(), "YUY2");
  ClickCapture();
  EXPECT_EQ(form->Label4->text().toStdString(), "Capturing at 160x120 YUY2");
}

TEST_F(AppTest, ARememberedDeviceThatIsGoneLeavesTheDialogAsItStarts) {
  std::filesystem::create_directories(stateHome.Path() / "Quillfen");
  // The folder must exist first, as ofstream creates none. The unnamed stream is destroyed at the
  // end of this statement, which flushes the text before Start.
  std::ofstream(stateHome.Path() / "Quillfen" / "Rastova.state") << "[Video Input]\nDevice=Unplugged\nWidth=99\n";
  dshow::AddVirtualCamera(Camera("Only", {Capability(MEDIASUBTYPE_RGB24, 320, 240, 30)}));
  Start();
  EXPECT_EQ(dialog->cmbInputs->currentText().toStdString(), "Only");
  EXPECT_EQ(dialog->edtWidth->text().toStdString(), "");
}

}  // namespace
}  // namespace rastova::test
