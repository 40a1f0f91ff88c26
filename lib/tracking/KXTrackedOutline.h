#pragma once
// A tracked region as the tracking programs draw it over a frame: whether
// the tracker's rectangle counts as found, whether it may be drawn, the red
// outline itself, and the path of its centre.

#include <cstdint>
#include <vector>

#include "lib/tracking/KXTrackRecord.h"
#include "lib/vision/KXVisionInterfaces.h"

namespace rastova {

class TKXBitmap;

// Width and height above 0; a value that is not a number fails.
bool HasArea(const TKXVisionRotatedRect& r);

// Whether a region may be drawn over a frame of the given size: it has area,
// every value is finite, the centre lies no further outside the frame than
// its width plus height and each side is at most twice that. Anything else
// (NaN, infinities, huge values) would overflow the integer corners.
bool OutlineIsDrawable(const TKXVisionRotatedRect& r, std::int32_t frameWidth, std::int32_t frameHeight);

// Whether any of a drawable region can lie inside the frame: the circle
// through its corners reaches into it. A region wholly outside shows
// nothing of the object, which then counts as lost.
bool OutlineMeetsFrame(const TKXVisionRotatedRect& r, std::int32_t frameWidth, std::int32_t frameHeight);

// Half the width and half the height, each truncated toward zero.
struct TOutlineHalfSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
TOutlineHalfSize OutlineHalfSize(const TKXVisionRotatedRect& r);

// Draws the region into the frame through its platform canvas: a red
// outline 4 pixels wide, a rectangle of the truncated half sizes turned
// about the region's centre by its angle, the inside left as it was.
// Draws nothing for a region OutlineIsDrawable refuses, nor when the
// drawing module does not run. Making the platform
// canvas may move the frame's pixels: images laid over them must be gone.
void DrawTrackedOutline(TKXBitmap& frame, const TKXVisionRotatedRect& r);

// Draws the path of the centre over the frame: a yellow line 2 pixels wide
// through the centres of the found rows timed within [fromSeconds,
// toSeconds], in row order; a lost row (or a region OutlineIsDrawable
// refuses) breaks the line. The same caution as for the outline applies.
void DrawTrackPath(TKXBitmap& frame, const std::vector<TKXTrackRow>& rows, double fromSeconds, double toSeconds);

}  // namespace rastova
