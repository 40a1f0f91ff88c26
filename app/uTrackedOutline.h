#pragma once
// The tracked region as the main window draws it: whether the tracker's
// rectangle counts as found, whether it can be drawn, and the corners of the
// outline around the tracked centre.

#include <cstdint>

#include "lib/vision/KXVisionInterfaces.h"

// Width and height above 0; a value that is not a number fails.
bool HasArea(const rastova::TKXVisionRotatedRect& r);

// Every value finite, the centre within the frame's reach and the size no
// larger than it: only such a rectangle gives integer corners that mean
// something.
bool IsDrawable(const rastova::TKXVisionRotatedRect& r, std::int32_t frameWidth, std::int32_t frameHeight);

// Half the width and half the height, each truncated toward zero.
struct TOutlineHalfSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
TOutlineHalfSize OutlineHalfSize(const rastova::TKXVisionRotatedRect& r);
