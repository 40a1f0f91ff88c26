// The main window's part of the tracking step: every captured frame goes to
// the library's tracking step (or, while "Auto detect face" is down, to its
// face search), the back projection to the second view and the tracked
// outline onto the frame.

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <QToolButton>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "lib/tracking/KXTrackedOutline.h"
#include "lib/tracking/KXTrackingStep.h"
#include "lib/view/RastovaView.h"
#include "uTrackPlot.h"
#include "uapplication.h"
#include "umain.h"

using namespace rastova;

namespace {

// How much of the path T shows, back from the frame shown.
constexpr double kPathSeconds = 3.0;
// How often the frame rate shown is measured anew.
constexpr double kRateSeconds = 0.5;

}  // namespace

void TMainForm::RastovaView1DShowNewFrame(TObject* /*Sender*/) {
  try {
    ProcessFrame();
  } catch (const std::exception& error) {
    StopCaptureAfterFrameError(error);
  }
}

void TMainForm::StartRecording() {
  framesSinceStart_ = 0;
  if (Tracking) Tracking->ClearRecord();
}

// Live frames are numbered from the first one since capture started and
// timed from it.
void TMainForm::NextFrameTime(std::int64_t& frameIndex, double& seconds) {
  const auto now = std::chrono::steady_clock::now();
  if (framesSinceStart_ == 0) firstFrameAt_ = now;
  frameIndex = framesSinceStart_++;
  seconds = std::chrono::duration<double>(now - firstFrameAt_).count();
}

void TMainForm::ProcessFrame() {
  TKXBitmap& frame = *RastovaView1->Bitmap();
  std::int64_t frameIndex = 0;
  double seconds = 0;
  if (PlayingFile()) {
    TakeFileFrame(frame, frameIndex, seconds);
  } else {
    CaptureEngine().GetSample(&frame, true);
    NextFrameTime(frameIndex, seconds);
  }
  if (framesSinceStart_ == 1) firstFrame_ = FrameImage(frame);  // before anything is drawn on it
  bool found = false;
  if (Tracking) {
    if (AutoDetectFace->isChecked()) {
      if (Tracking->StartOnFace(frame)) AutoDetectFace->setChecked(false);
      Tracking->Skip(frameIndex, seconds);
    } else {
      const TKXTrackRow row = Tracking->Track(frame, frameIndex, seconds, RastovaView2->Bitmap());
      found = row.Found();
      if (found) RastovaView2->Update();
      if (showPath_) DrawTrackPath(frame, Tracking->Record().Rows(), seconds - kPathSeconds, seconds);
    }
  }
  RastovaView1->Update();
  NoteFrameShown(Tracking && Tracking->Started(), found);
}

// The state line: frames a second, and whether the object was found in the
// frame just shown. The text is made in place and set only when it changes.
void TMainForm::NoteFrameShown(bool tracking, bool found) {
  const auto now = std::chrono::steady_clock::now();
  if (framesCounted_++ == 0) rateSince_ = now;
  const double span = std::chrono::duration<double>(now - rateSince_).count();
  if (span >= kRateSeconds) {
    rateShown_ = double(framesCounted_ - 1) / span;
    framesCounted_ = 1;
    rateSince_ = now;
  }
  const char* object = !tracking ? ", select the object to track" : found ? ", Found" : ", Lost";
  char text[64];
  if (paused_)
    std::snprintf(text, sizeof text, "Paused%s", object);
  else
    std::snprintf(text, sizeof text, "%.1f fps%s", rateShown_, object);
  if (stateShown_ != text) ShowState(text);
}

void TMainForm::RastovaView1SelectionChange(TObject* /*Sender*/) {
  RunShowingErrors([this] { StartTrackingAtSelection(); });
}

void TMainForm::StartTrackingAtSelection() {
  const std::int32_t left = RastovaView1->SelectionLeft();
  const std::int32_t top = RastovaView1->SelectionTop();
  const std::int32_t right = RastovaView1->SelectionRight();
  const std::int32_t bottom = RastovaView1->SelectionBottom();
  // An empty selection reads as corners that form no rectangle.
  if (!Tracking || left == TKXMask::kEmptyCorner || right < left || bottom < top) return;
  // Differences of inclusive corners; the step widens them to its smallest start.
  Tracking->StartOn(*RastovaView1->Bitmap(), {left, top, right - left, bottom - top});
  RastovaView1->Deselect();
}

void TMainForm::StopCaptureAfterFrameError(const std::exception& error) {
  // Stopped before the box shows, so no frame raises a second one behind it.
  StopCapture(std::string("Capture stopped: ") + error.what());
  ShowException(error);
}
