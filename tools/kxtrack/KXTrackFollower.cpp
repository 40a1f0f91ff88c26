#include "tools/kxtrack/KXTrackFollower.h"

#include <cmath>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/canvas/kxGdiPlus.h"
#include "lib/core/kxException.h"
#include "lib/core/kxTypes.h"
#include "platform/gdi/Canvas.h"
#include "lib/vision/KXVision.h"
#include "lib/vision/KXVisionCalls.h"

namespace rastova::kxtrack {
namespace {

constexpr char kFaceName[] = "face";
constexpr char kFaceClassifier[] = ":FRONTALFACEDEFAULT";
constexpr std::int32_t kTrackerColourSpace = 1;
constexpr float kOutlineWidth = 4.0f;

bool Within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

bool OutlineIsDrawable(const TKXVisionRotatedRect& box, std::int32_t frameWidth, std::int32_t frameHeight) {
  const double reach = double(frameWidth) + double(frameHeight);
  return box.width > 0 && box.height > 0 && Within(box.centerX, -reach, frameWidth + reach) &&
         Within(box.centerY, -reach, frameHeight + reach) && Within(box.width, 0, 2 * reach) &&
         Within(box.height, 0, 2 * reach) && std::isfinite(box.angle);
}

void DrawTrackedOutline(TKXBitmap& frame, const TKXVisionRotatedRect& box) {
  if (!OutlineIsDrawable(box, frame.Width(), frame.Height())) return;
  TKXCanvas canvas(frame.PlatformCanvas(), true, true);
  canvas.Translate(box.centerX, box.centerY);
  canvas.Rotate(box.angle);
  canvas.Pen().SetColor(clRed);
  canvas.Pen().SetWidth(kOutlineWidth);
  canvas.Brush().SetStyle(gdi::bsClear);
  // Computed in floating point, then truncated toward zero.
  const auto halfWidth = std::int32_t(double(box.width) / 2);
  const auto halfHeight = std::int32_t(double(box.height) / 2);
  canvas.Rectangle(-halfWidth, -halfHeight, halfWidth, halfHeight);
}

TKXTrackFollower::TKXTrackFollower() {
  const TKXVisionRef<TKXVisionLibrary> library = KXVisionGetLibrary();
  if (!library) throw EKXException(KXVisionNotInitializedText());
  tracker_ = kxv::CreateObjectTracker(*library);
  finder_ = kxv::CreateObjectsFinder(*library);
  const TKXVisionRef<TKXVisionClassifier> face = kxv::LoadClassifier(*library, kFaceClassifier);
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
  found = hasBackProjection && OutlineIsDrawable(box, frame.Width(), frame.Height());
  if (found) DrawTrackedOutline(frame, box);
  return box;
}

}  // namespace rastova::kxtrack
