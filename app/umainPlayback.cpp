// Video files in the main window: played by the capture engine's own file
// playback at the file's rate, paused and resumed, stepped a frame at a
// time while paused, returned to the start, and stopped at the end.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QComboBox>
#include <QStringList>
#include <QTimer>
#include <QToolButton>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "lib/capture/kxDSReceiver.h"
#include "lib/core/kxException.h"
#include "uSourceErrors.h"
#include "uapplication.h"
#include "umain.h"
#include "uvideoinputform.h"

using namespace rastova;

namespace {

// The engine's time formats.
constexpr std::int32_t kFrameFormat = 1;
constexpr std::int32_t kMediaTimeFormat = 5;
constexpr double kUnitsPerSecond = 10'000'000.0;
// How often the device list is read while a lost camera is awaited.
constexpr int kDevicePollMs = 500;

}  // namespace

void TMainForm::OpenFileClick() {
  const std::string path = ChooseFile(TFileQuestion::OpenVideo, filePath_);
  if (!path.empty()) OpenVideoFile(path);
}

void TMainForm::OpenFromArguments(const QStringList& arguments) {
  if (arguments.size() > 1) RunShowingErrors([this, &arguments] { OpenVideoFile(arguments.at(1).toStdString()); });
}

void TMainForm::OpenVideoFile(const std::string& path) {
  if (const std::string problem = FileProblem(path); !problem.empty()) {
    ShowState("Cannot play \"" + std::filesystem::path(path).filename().string() + "\": " + problem);
    return;
  }
  StopAwaitingDevice();
  if (CaptureEngine().Connected()) StopCapture("Capture stopped: a video file was opened");
  TKXDirectShow& engine = CaptureEngine();
  engine.SetVideoInput(-1, 0, 0, 0, "", 0);
  engine.SetFileInput(path);
  engine.SetEnableSampleGrabber(true);
  try {
    engine.Connect();
  } catch (const std::exception& error) {
    engine.SetFileInput("");
    ShowState(WhyTheFileFailed(path, error));
    return;
  }
  filePath_ = path;
  engine.SetTimeFormat(kMediaTimeFormat);
  frameInterval_ = engine.GetAverageTimePerFrame();
  CaptureButton->setChecked(true);
  std::int32_t width = 0, height = 0;
  std::string formatName;
  engine.GetCurrentVideoFormat(width, height, formatName);
  StartCapture(KXFormat("Playing %s at %dx%d", std::filesystem::path(path).filename().string().c_str(), width, height));
}

// The file's choice goes with its capture: the device dialog's choice
// applies again to the next Capture.
void TMainForm::CloseFile() {
  if (!PlayingFile()) return;
  CaptureEngine().SetFileInput("");
  filePath_.clear();
  paused_ = false;
}

void TMainForm::TogglePause() {
  if (!PlayingFile() || !CaptureEngine().Connected()) return;
  paused_ = !paused_;
  if (paused_)
    CaptureEngine().Pause();
  else
    CaptureEngine().Run();
  ShowState(paused_ ? "Paused: Left and Right step a frame, Space plays on" : "");
}

// The paused graph shows the frame it was moved to: it arrives as a new
// frame and goes through the tracking step like any other.
void TMainForm::StepFrames(int delta) {
  if (!PlayingFile() || !paused_ || !CaptureEngine().Connected()) return;
  TKXDirectShow& engine = CaptureEngine();
  engine.SetTimeFormat(kFrameFormat);
  const std::int64_t last = std::max<std::int64_t>(engine.Duration() - 1, 0);
  const std::int64_t target = std::clamp<std::int64_t>(engine.Position() + delta, 0, last);
  engine.SetPosition(target);
  engine.SetTimeFormat(kMediaTimeFormat);
}

void TMainForm::GoToStart() {
  if (!PlayingFile() || !CaptureEngine().Connected()) return;
  CaptureEngine().SetPosition(0);
}

// The engine's position names the frame last sent down the graph; one that
// moves while the sample is copied may name the next frame, so the copy is
// taken again until the position holds still around it.
void TMainForm::TakeFileFrame(TKXBitmap& frame, std::int64_t& frameIndex, double& seconds) {
  constexpr int kAttempts = 3;
  TKXDirectShow& engine = CaptureEngine();
  std::int64_t position = engine.Position();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    engine.GetSample(&frame, true);
    const std::int64_t after = engine.Position();
    if (after == position) break;
    position = after;
  }
  seconds = double(position) / kUnitsPerSecond;
  frameIndex = frameInterval_ > 0 ? std::llround(double(position) / double(frameInterval_)) : framesSinceStart_;
  ++framesSinceStart_;
}

void TMainForm::RastovaView1DShowEvent(TObject* /*Sender*/) {
  const TKXGraphEvents events = ReadGraphEvents(CaptureEngine());
  if (events.deviceLost && !PlayingFile()) {
    const std::string device = VideoInputForm->cmbInputs->currentText().toStdString();
    StopCapture("Capture stopped: the camera was disconnected");
    AwaitReturnOf(device);
  } else if (events.aborted)
    StopCapture(PlayingFile() ? "Capture stopped: the file could not be read any further"
                              : "Capture stopped: the camera stopped with an error");
  else if (events.complete && PlayingFile())
    StopCapture("Capture stopped: the end of the file was reached");
}

// The camera's name comes back in a fresh device list once its node is
// there again; it is then connected as the dialog still chooses it (the
// same device, format and input) and capture resumes, the track going on.
void TMainForm::AwaitReturnOf(const std::string& device) {
  awaitedDevice_ = device;
  if (!devicePoll_) {
    devicePoll_ = new QTimer(this);
    connect(devicePoll_, &QTimer::timeout, this, [this] { RunShowingErrors([this] { ReconnectIfBack(); }); });
  }
  devicePoll_->start(kDevicePollMs);
  ShowState("Waiting for \"" + device + "\" to come back: capture resumes when it does");
}

void TMainForm::StopAwaitingDevice() {
  awaitedDevice_.clear();
  if (devicePoll_) devicePoll_->stop();
}

void TMainForm::ReconnectIfBack() {
  if (!AwaitingDevice() || CaptureEngine().Connected()) return StopAwaitingDevice();
  TKXDirectShow probe;
  const std::vector<std::string>& present = probe.VideoInputs();
  if (std::find(present.begin(), present.end(), awaitedDevice_) == present.end()) return;
  try {
    VideoInputForm->ConnectDevice();
  } catch (const std::exception&) {
    return;  // listed but not ready yet: the next poll tries again
  }
  if (!CaptureEngine().Connected()) return;
  ApplyChosenInput();
  StopAwaitingDevice();
  CaptureButton->setChecked(true);
  StartCapture(CapturingStatus(), true);
}
