// The main window's part of the tracking step: every captured frame goes to
// the library's tracking step (or, while "Auto detect face" is down, to its
// face search), the back projection to the second view and the tracked
// outline onto the frame.

#include <algorithm>
#include <cstdint>

#include <QToolButton>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "lib/tracking/KXTrackingStep.h"
#include "lib/view/RastovaView.h"
#include "uapplication.h"
#include "umain.h"

using namespace rastova;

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
  CaptureEngine().GetSample(&frame, true);
  std::int64_t frameIndex = 0;
  double seconds = 0;
  NextFrameTime(frameIndex, seconds);
  if (Tracking) {
    if (AutoDetectFace->isChecked()) {
      if (Tracking->StartOnFace(frame)) AutoDetectFace->setChecked(false);
      Tracking->Skip(frameIndex, seconds);
    } else {
      const TKXTrackRow row = Tracking->Track(frame, frameIndex, seconds, RastovaView2->Bitmap());
      if (row.Found()) RastovaView2->Update();
    }
  }
  RastovaView1->Update();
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
