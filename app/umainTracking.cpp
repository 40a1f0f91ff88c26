// The tracking step of the main window: every captured frame goes to the
// tracker (or, while "Auto detect face" is down, to the face finder), the
// back projection to the second view and the tracked outline onto the frame.

#include <algorithm>
#include <cstdint>

#include <QToolButton>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/canvas/KXTrackedOutline.h"
#include "lib/capture/kxDS.h"
#include "lib/vision/KXVisionCalls.h"
#include "lib/view/RastovaView.h"
#include "uapplication.h"
#include "umain.h"

using namespace rastova;

namespace {

constexpr std::int32_t kSmallestSelection = 5;
constexpr std::int32_t kTrackerConversion = 1;
constexpr char kFaceClassifier[] = "face";

bool IsEmpty(TKXBitmap& bitmap) { return bitmap.Width() <= 0 || bitmap.Height() <= 0; }

// An image laid over the frame's own pixels (the bitmap turns top-down);
// empty when the bitmap holds no frame.
TKXVisionRef<TKXVisionImage> ImageOverFrame(TKXBitmap& frame) {
  TKXVisionRef<TKXVisionImage> image;
  if (!IsEmpty(frame)) frame.ToVisionImage(false, image);
  return image;
}

void CopyBackProjection(TKXVisionImage& backProjection, TRastovaView& view) {
  const std::int32_t height = kxv::Height(backProjection);
  const std::int32_t rowLength = kxv::RowLength(backProjection);
  const std::int32_t width = kxv::Width(backProjection);
  const std::uint8_t* row0 = kxv::RowPointer(backProjection, 0);
  CopyFromBuffer(*view.Bitmap(), row0, width, height, kx8g, kxTopDown, rowLength);
  view.Update();
}

}  // namespace

void TMainForm::RastovaView1DShowNewFrame(TObject* /*Sender*/) {
  try {
    ProcessFrame();
  } catch (const std::exception& error) {
    StopCaptureAfterFrameError(error);
  }
}

void TMainForm::ProcessFrame() {
  if (AutoDetectFace->isChecked()) {
    DetectFace();
    return;
  }
  TKXBitmap& frame = *RastovaView1->Bitmap();
  CaptureEngine().GetSample(&frame, true);
  if (Tracker && !IsEmpty(frame)) TrackAndDraw(frame);
  RastovaView1->Update();
}

void TMainForm::TrackAndDraw(TKXBitmap& frame) {
  TKXVisionRotatedRect r;
  TKXVisionRef<TKXVisionImage> backProjection;
  {
    // The frame's image must be gone before the canvas is made: making the
    // platform canvas moves the bitmap's pixels.
    const TKXVisionRef<TKXVisionImage> image = ImageOverFrame(frame);
    if (!image) return;
    const TKXVisionRef<TKXVisionImage> converted = kxv::Convert(*image, kTrackerConversion);
    backProjection = kxv::Track(*Tracker, *converted, r);
  }
  if (!HasArea(r) || !backProjection) return;
  CopyBackProjection(*backProjection, *RastovaView2);
  DrawTrackedOutline(frame, r);
}

void TMainForm::DetectFace() {
  TKXBitmap& frame = *RastovaView1->Bitmap();
  CaptureEngine().GetSample(&frame, true);
  if (ObjectsFinder) {
    const TKXVisionRef<TKXVisionImage> image = ImageOverFrame(frame);
    if (image) {
      kxv::FindObjects(*ObjectsFinder, *image);
      if (kxv::Count(*ObjectsFinder, kFaceClassifier) > 0) {
        const TKXVisionRect face = kxv::Rect(*ObjectsFinder, kFaceClassifier, 0);
        if (Tracker) kxv::Initialize(*Tracker, *image, face);
        AutoDetectFace->setChecked(false);
      }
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
  if (!Tracker || left == TKXMask::kEmptyCorner || right < left || bottom < top) return;
  const TKXVisionRef<TKXVisionImage> image = ImageOverFrame(*RastovaView1->Bitmap());
  if (!image) return;
  // Differences of inclusive corners, widened to the smallest size.
  const TKXVisionRect rect{left, top, std::max(kSmallestSelection, right - left),
                           std::max(kSmallestSelection, bottom - top)};
  kxv::Initialize(*Tracker, *image, rect);
  RastovaView1->Deselect();
}

void TMainForm::StopCaptureAfterFrameError(const std::exception& error) {
  // Stopped before the box shows, so no frame raises a second one behind it.
  StopCapture(std::string("Capture stopped: ") + error.what());
  ShowException(error);
}
