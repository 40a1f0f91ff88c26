#pragma once
// Internal to the tracking unit: the tracked outline scan-converted straight
// into a 24-bit frame's rows, without the vector engine's path machinery
// (which allocates for every stroke and costs several times as long on
// 24-bit images).
//
// The shape matches the engine's stroke of the same rectangle: a pen of
// `penWidth` centred on the edges of the turned rectangle whose corners are
// (-halfWidth, -halfHeight) and (halfWidth - 1, halfHeight - 1) in the
// turned frame, with mitred (square) corners. Coordinates are bitmap
// coordinates whose whole numbers are pixel centres. Each pixel is blended
// towards `colour` by how much of it the stroke covers, measured along the
// rectangle's own axes.

#include <cstdint>

namespace rastova {

class TKXBitmap;

struct TTurnedStroke {
  double centreX = 0, centreY = 0;
  double angleDegrees = 0;
  std::int32_t halfWidth = 0, halfHeight = 0;
  double penWidth = 1;
  std::uint8_t red = 0, green = 0, blue = 0;
};

// Whether the frame is one this raster draws into: 24-bit pixels whose rows
// can be written in place (not file storage).
bool RasterDrawsInto(const TKXBitmap& frame);

// Draws the stroke into the rows of a frame RasterDrawsInto accepts;
// everything outside the frame is clipped. Allocates nothing.
void RasterTurnedStroke(TKXBitmap& frame, const TTurnedStroke& stroke);

}  // namespace rastova
