/*
 * Feeds frame bitmaps to the vision plug-in's tracker: StartOn and StartOnFace seed it with a
 * rectangle, and Track then asks it for the region in later frames. Each of them works on a
 * plug-in image laid over the bitmap, so that image must be gone before drawing starts.
 */
#include "tools/kxtrack/KXTrackFollower.h"

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/canvas/KXTrackedOutline.h"
#include "lib/core/kxException.h"
#include "lib/vision/KXVision.h"
#include "lib/vision/KXVisionCalls.h"

namespace rastova::kxtrack {
namespace {

constexpr char kFaceName[] = "face";
constexpr char kFaceClassifier[] = ":FRONTALFACEDEFAULT";
constexpr std::int32_t kTrackerColourSpace = 1;

}  // namespace

TKXTrackFollower::TKXTrackFollower() {
  const TKXVisionRef<TKXVisionLibrary> library = KXVisionGetLibrary();
  if (!library) throw EKXException(KXVisionNotInitializedText());
  tracker_ = kxv::CreateObjectTracker(*library);
  finder_ = kxv::CreateObjectsFinder(*library);
  const TKXVisionRef<TKXVisionClassifier> face = kxv::LoadClassifier(*library, kFaceClassifier);
  // StartOnFace reads its hits back under this same name, so both must use the one constant.
  kxv::AddClassifier(*finder_, kFaceName, *face);
}

void TKXTrackFollower::StartOn(TKXBitmap& frame, const TKXVisionRect& rect) {
  TKXVisionRef<TKXVisionImage> image;
  frame.ToVisionImage(false, image);
  kxv::Initialize(*tracker_, *image, rect);
  started_ = true;
}

bool TKXTrackFollower::StartOnFace(TKXBitmap& frame) {
  TKXVisionRef<TKXVisionImage> image;
  frame.ToVisionImage(false, image);
  kxv::FindObjects(*finder_, *image);
  // Rect number 0 exists only from a count of 1; returning here leaves the tracker and started_ as
  // they were.
  if (kxv::Count(*finder_, kFaceName) <= 0) return false;
  kxv::Initialize(*tracker_, *image, kxv::Rect(*finder_, kFaceName, 0));
  started_ = true;
  return true;
}

TKXVisionRotatedRect TKXTrackFollower::Track(TKXBitmap& frame, bool& found) {
  TKXVisionRotatedRect box;
  bool hasBackProjection = false;
  {
    TKXVisionRef<TKXVisionImage> image;
    frame.ToVisionImage(false, image);
    const TKXVisionRef<TKXVisionImage> converted = kxv::Convert(*image, kTrackerColourSpace);
    hasBackProjection = bool(kxv::Track(*tracker_, *converted, box));
  }  // every image goes before the canvas moves the frame's storage
  // A region the tracker reports but that cannot be drawn also counts as not found, though box is
  // still returned.
  found = hasBackProjection && OutlineIsDrawable(box, frame.Width(), frame.Height());
  if (found) DrawTrackedOutline(frame, box);
  return box;
}

}  // namespace rastova::kxtrack
