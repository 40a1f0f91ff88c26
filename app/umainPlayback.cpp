// Video files in the main window: played by the capture engine's own file
// playback at the file's rate, paused and resumed, stepped a frame at a
// time while paused, returned to the start, and stopped at the end.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QStringList>
#include <QToolButton>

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

void TMainForm::FileFrameTime(std::int64_t& frameIndex, double& seconds) {
  const std::int64_t position = CaptureEngine().Position();
  seconds = double(position) / kUnitsPerSecond;
  frameIndex = frameInterval_ > 0 ? std::llround(double(position) / double(frameInterval_)) : framesSinceStart_;
  ++framesSinceStart_;
}

void TMainForm::RastovaView1DShowEvent(TObject* /*Sender*/) {
  const TKXGraphEvents events = ReadGraphEvents(CaptureEngine());
  if (events.deviceLost)
    StopCapture("Capture stopped: the camera was disconnected");
  else if (events.aborted)
    StopCapture(PlayingFile() ? "Capture stopped: the file could not be read any further"
                              : "Capture stopped: the camera stopped with an error");
  else if (events.complete && PlayingFile())
    StopCapture("Capture stopped: the end of the file was reached");
}
