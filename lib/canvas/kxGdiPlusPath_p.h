#pragma once
// Path geometry of the canvas: built as a Qt path, handed to the engine
// figure by figure. Not part of the library's interface.

#include <vector>

#include <QPainterPath>

#include "lib/canvas/kxGdiPlus.h"
#include "platform/gdi/GdiPlusFlat.h"

namespace rastova {

// Appends the arc of the ellipse in `box` from startAngle over sweepAngle
// degrees, clockwise on the screen, joined to the current point by a line.
void AddArc(QPainterPath& path, const QRectF& box, double startAngle, double sweepAngle);

// The path of a segment list; raises "Invalid Path" for a malformed one
// (no leading kxsMove, a coordinate that is not a number, an unknown kind).
QPainterPath PathOfSegments(const std::vector<TKXPathSegment>& segments);

// Appends an elliptical arc in end-point form from the current point to
// segment.To as straight pieces, one per 6 degrees of sweep (2 to 96).
void AddEndPointArc(QPainterPath& path, const TKXPathSegment& segment);

// Adds every figure of `path` to the engine path `target`; a figure that
// ends where it began is closed.
void AddToEnginePath(const QPainterPath& path, gdi::GpPath* target);

}  // namespace rastova
