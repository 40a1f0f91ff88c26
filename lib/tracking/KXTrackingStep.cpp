/*
 * Follows one object from frame to frame. A start lays an image over the frame and gives the
 * tracker its first rectangle; each later frame is converted, tracked, checked against the frame's
 * size and outlined. Both ways of starting set the one flag that Track tests before it uses the
 * tracker. An image laid over a frame lives no longer than the call that made it, so it is gone
 * before the outline is drawn. Found, lost and skipped frames alike leave through Recorded.
 */
#include "lib/tracking/KXTrackingStep.h"

#include <algorithm>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/core/kxException.h"
#include "lib/tracking/KXTrackedOutline.h"
#include "lib/vision/KXVision.h"
#include "lib/vision/KXVisionCalls.h"
#include "platform/win/StageTimes.h"

namespace rastova {
namespace {

constexpr char kFaceName[] = "face";
constexpr char kFaceClassifier[] = ":FRONTALFACEDEFAULT";
constexpr std::int32_t kTrackerColourSpace = 1;

bool IsEmpty(const TKXBitmap& bitmap) { return bitmap.Width() <= 0 || bitmap.Height() <= 0; }

// An image laid over the frame's own pixels (the bitmap turns top-down);
// empty when the bitmap holds no frame.
TKXVisionRef<TKXVisionImage> ImageOverFrame(TKXBitmap& frame) {
  TKXVisionRef<TKXVisionImage> image;
  if (!IsEmpty(frame)) frame.ToVisionImage(false, image);
  return image;
}

// The image's own row length is passed because its rows may be longer than their visible pixels.
void CopyBackProjection(TKXVisionImage& from, TKXBitmap& to) {
  CopyFromBuffer(to, kxv::RowPointer(from, 0), kxv::Width(from), kxv::Height(from), kx8g, kxTopDown,
                 kxv::RowLength(from));
}

}  // namespace

// Each side is raised on its own and the corner stays put: 3 x 40 becomes 5 x 40, growing to the
// right.
TKXVisionRect WidenedToSmallest(const TKXVisionRect& rect) {
  return {rect.x, rect.y, std::max(rect.width, kSmallestTrackStart), std::max(rect.height, kSmallestTrackStart)};
}

TKXTrackingStep::TKXTrackingStep() {
  const TKXVisionRef<TKXVisionLibrary> library = KXVisionGetLibrary();
  if (!library) throw EKXException(KXVisionNotInitializedText());
  tracker_ = kxv::CreateObjectTracker(*library);
  finder_ = kxv::CreateObjectsFinder(*library);
  const TKXVisionRef<TKXVisionClassifier> face = kxv::LoadClassifier(*library, kFaceClassifier);
  // StartOnFace asks the finder for its results under this same name.
  kxv::AddClassifier(*finder_, kFaceName, *face);
}

TKXTrackingStep::~TKXTrackingStep() = default;

void TKXTrackingStep::StartOn(TKXBitmap& frame, const TKXVisionRect& rect) {
  const TKXVisionRef<TKXVisionImage> image = ImageOverFrame(frame);
  if (!image) return;
  kxv::Initialize(*tracker_, *image, WidenedToSmallest(rect));
  // Set only after Initialize returns, so a start that raises leaves the flag as it was.
  started_ = true;
}

bool TKXTrackingStep::StartOnFace(TKXBitmap& frame) {
  const TKXVisionRef<TKXVisionImage> image = ImageOverFrame(frame);
  if (!image) return false;
  kxv::FindObjects(*finder_, *image);
  if (kxv::Count(*finder_, kFaceName) <= 0) return false;
  kxv::Initialize(*tracker_, *image, kxv::Rect(*finder_, kFaceName, 0));
  started_ = true;
  return true;
}

TKXTrackRow TKXTrackingStep::Track(TKXBitmap& frame, std::int64_t frameIndex, double seconds,
                                   TKXBitmap* backProjection) {
  TKXTrackRow row{frameIndex, seconds, std::nullopt};
  TKXVisionRotatedRect region;
  // The order of the tests matters: TrackInto dereferences the image, which is null for an empty
  // frame.
  if (started_ && !IsEmpty(frame) && TrackInto(frame, region, backProjection)) {
    const win::TStageTimer timer(win::TStage::Drawing);
    DrawTrackedOutline(frame, region);
    row.region = region;
  }
  return Recorded(row);
}

// True when the region is found; the back projection is copied then.
bool TKXTrackingStep::TrackInto(TKXBitmap& frame, TKXVisionRotatedRect& region, TKXBitmap* backProjection) {
  TKXVisionRef<TKXVisionImage> projection;
  {
    // The block releases the frame's image before Track draws; the projection is declared outside
    // it because it is copied later.
    const win::TStageTimer timer(win::TStage::Tracker);
    const TKXVisionRef<TKXVisionImage> image = ImageOverFrame(frame);
    const TKXVisionRef<TKXVisionImage> converted = kxv::Convert(*image, kTrackerColourSpace);
    projection = kxv::Track(*tracker_, *converted, region);
  }
  // OutlineIsDrawable goes first, so that OutlineMeetsFrame sees only finite regions of bounded
  // size.
  const bool found = projection && OutlineIsDrawable(region, frame.Width(), frame.Height()) &&
                     OutlineMeetsFrame(region, frame.Width(), frame.Height());
  if (found && backProjection) CopyBackProjection(*projection, *backProjection);
  return found;
}

TKXTrackRow TKXTrackingStep::Skip(std::int64_t frameIndex, double seconds) {
  return Recorded({frameIndex, seconds, std::nullopt});
}

TKXTrackRow TKXTrackingStep::Recorded(const TKXTrackRow& row) {
  if (keepsRecord_) record_.Add(row);
  return row;
}

}  // namespace rastova
