/*
 * Draws a finished track as one picture: on the left the path of the centre over the first frame,
 * on the right both coordinates against time. Each panel supplies its own mapping from a row to a
 * point, and a shared pair of helpers splits the rows into unbroken runs and draws them, so a lost
 * stretch appears as a gap instead of a false straight line. A separate conversion turns a
 * captured frame into the image type the left panel takes; a null image is accepted there and
 * leaves an empty box.
 */
#include "uTrackPlot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QPainter>
#include <QPainterPath>

#include "lib/bitmap/kxxBitmaps.h"

using rastova::TKXTrackRow;

namespace {

constexpr int kPlotWidth = 1100;
constexpr int kPlotHeight = 460;
constexpr int kMargin = 40;
const QRect kPictureArea(kMargin, kMargin, 480, 380);
// The left edge is 40 + 480 + 70 = 590 and the width 1100 - 590 - 40 = 470; the gap of 70 holds
// the value labels, which are drawn left of the axes.
const QRect kTimeArea(kMargin + 480 + 70, kMargin, kPlotWidth - (kMargin + 480 + 70) - kMargin, 380);
const QColor kXColour(200, 40, 40);
const QColor kYColour(40, 90, 200);
const QColor kLostShade(0, 0, 0, 40);

// Runs of consecutive found rows; a lost row ends a run.
template <typename Point>
std::vector<std::vector<QPointF>> FoundRuns(const std::vector<TKXTrackRow>& rows, Point point) {
  std::vector<std::vector<QPointF>> runs(1);
  for (const TKXTrackRow& row : rows) {
    // `point` is called for found rows only, which lets the callers dereference the region
    // unchecked. Several lost rows in a row open just one new run, and the last run may stay
    // empty.
    if (row.region)
      runs.back().push_back(point(row));
    else if (!runs.back().empty())
      runs.emplace_back();
  }
  return runs;
}

void DrawRuns(QPainter& painter, const std::vector<std::vector<QPointF>>& runs, const QColor& colour) {
  painter.setPen(QPen(colour, 2));
  for (const auto& run : runs) {
    // A polyline needs two points, so a lone found row is drawn as a dot or it would not show.
    if (run.size() == 1) painter.drawEllipse(run.front(), 2, 2);
    if (run.size() >= 2) painter.drawPolyline(run.data(), int(run.size()));
  }
}

void DrawPicture(QPainter& painter, const std::vector<TKXTrackRow>& rows, const QImage& firstFrame) {
  QSizeF frameSize = firstFrame.isNull() ? QSizeF(kPictureArea.size()) : QSizeF(firstFrame.size());
  // The smaller ratio keeps the proportions and fits both sides: a 640 by 480 frame gives
  // min(0.75, 0.79) = 0.75 and is drawn 480 by 360. Without a frame the scale is 1.
  const double scale =
      std::min(kPictureArea.width() / frameSize.width(), kPictureArea.height() / frameSize.height());
  const QRectF target(kPictureArea.topLeft(), frameSize * scale);
  if (!firstFrame.isNull()) painter.drawImage(target, firstFrame);
  painter.setPen(Qt::gray);
  painter.drawRect(target);
  const auto place = [&](const TKXTrackRow& row) {
    return QPointF(target.left() + row.region->centerX * scale, target.top() + row.region->centerY * scale);
  };
  painter.save();
  painter.setClipRect(target);  // a centre beyond the frame's edge stays off the captions
  DrawRuns(painter, FoundRuns(rows, place), QColor(255, 220, 0));
  painter.restore();
  painter.setPen(Qt::black);
  painter.drawText(QPointF(kPictureArea.left(), kPictureArea.bottom() + 24), "Path of the centre over the first frame");
}

void DrawTimeAxes(QPainter& painter, const std::vector<TKXTrackRow>& rows) {
  // The first and last rows give the time range, so rows must come in time order. The end lies at
  // least a millisecond after the start, which keeps atTime from dividing by zero for a single
  // row.
  const double start = rows.empty() ? 0 : rows.front().seconds;
  const double end = rows.empty() ? 1 : std::max(rows.back().seconds, start + 1e-3);
  double low = 0, high = 1;
  bool any = false;
  for (const TKXTrackRow& row : rows) {
    if (!row.region) continue;
    const double values[] = {row.region->centerX, row.region->centerY};
    for (double v : values) {
      // The first found value replaces the 0 to 1 defaults, so these do not stretch the range.
      // Both coordinates share one range and therefore one pixel scale.
      low = any ? std::min(low, v) : v;
      high = any ? std::max(high, v) : v;
      any = true;
    }
  }
  // A centre that hardly moves still gets a span of one pixel, so atValue never divides by zero.
  if (high - low < 1) high = low + 1;
  const QRectF area(kTimeArea);
  const auto atTime = [&](double seconds) { return area.left() + (seconds - start) / (end - start) * area.width(); };
  // Screen y grows downwards, so values are taken off the bottom edge: with a range of 100 to 200,
  // the value 150 lands 190 above it, at half of the height 380.
  const auto atValue = [&](double value) { return area.bottom() - (value - low) / (high - low) * area.height(); };

  // Lost stretches: from a lost row to the next row.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].region) continue;
    // A lost last row has no next row and ends at its own time; the fill below is at least one
    // pixel wide, so it remains visible. Shading comes before the curves, which then lie on top.
    const double to = i + 1 < rows.size() ? rows[i + 1].seconds : rows[i].seconds;
    painter.fillRect(QRectF(QPointF(atTime(rows[i].seconds), area.top()), QPointF(std::max(atTime(to), atTime(rows[i].seconds) + 1), area.bottom())),
                     kLostShade);
  }
  painter.setPen(Qt::black);
  painter.drawRect(area);
  DrawRuns(painter, FoundRuns(rows, [&](const TKXTrackRow& r) { return QPointF(atTime(r.seconds), atValue(r.region->centerX)); }),
           kXColour);
  DrawRuns(painter, FoundRuns(rows, [&](const TKXTrackRow& r) { return QPointF(atTime(r.seconds), atValue(r.region->centerY)); }),
           kYColour);

  painter.setPen(Qt::black);
  const auto number = [](double value) { return QString::number(value, 'f', value >= 100 ? 0 : 1); };
  painter.drawText(QPointF(area.left(), area.bottom() + 16), number(start) + " s");
  const QString endText = number(end) + " s";
  painter.drawText(QPointF(area.right() - painter.fontMetrics().horizontalAdvance(endText), area.bottom() + 16), endText);
  painter.drawText(QRectF(area.left() - 66, area.top() - 6, 60, 14), Qt::AlignRight, number(high) + " px");
  painter.drawText(QRectF(area.left() - 66, area.bottom() - 8, 60, 14), Qt::AlignRight, number(low) + " px");
  painter.setPen(kXColour);
  painter.drawText(QPointF(area.left(), area.bottom() + 36), "x of the centre");
  painter.setPen(kYColour);
  painter.drawText(QPointF(area.left() + 130, area.bottom() + 36), "y of the centre");
  painter.setPen(Qt::black);
  painter.drawText(QPointF(area.left() + 260, area.bottom() + 36), "shaded: lost");
}

}  // namespace

QImage FrameImage(rastova::TKXBitmap& frame) {
  if (frame.PixelFormat() != rastova::kx24RGB || frame.Width() <= 0 || frame.Height() <= 0) return {};
  QImage image(frame.Width(), frame.Height(), QImage::Format_BGR888);
  // Rows are copied one by one because QImage pads each line to a multiple of four bytes: five
  // pixels take 15 bytes in a line of 16.
  for (int y = 0; y < frame.Height(); ++y) std::memcpy(image.scanLine(y), frame.ScanLine(y), std::size_t(frame.Width()) * 3);
  return image;
}

QImage TrackPlot(const std::vector<TKXTrackRow>& rows, const QImage& firstFrame) {
  QImage plot(kPlotWidth, kPlotHeight, QImage::Format_RGB32);
  plot.fill(Qt::white);
  QPainter painter(&plot);
  painter.setRenderHint(QPainter::Antialiasing);
  DrawPicture(painter, rows, firstFrame);
  DrawTimeAxes(painter, rows);
  return plot;
}
