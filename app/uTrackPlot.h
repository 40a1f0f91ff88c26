#pragma once
// The trajectory plot saved beside a track table: on the left the first
// frame with the path of the object's centre over it, on the right the
// centre's x and y over time; stretches where the object was lost are
// shaded on the time axis and break the lines.

#include <string>
#include <vector>

#include <QImage>

#include "lib/tracking/KXTrackRecord.h"

namespace rastova {
class TKXBitmap;
}

// A copy of a 24-bit frame as an image of its own.
QImage FrameImage(rastova::TKXBitmap& frame);

// The plot of `rows` over `firstFrame` (which may be null).
QImage TrackPlot(const std::vector<rastova::TKXTrackRow>& rows, const QImage& firstFrame);
