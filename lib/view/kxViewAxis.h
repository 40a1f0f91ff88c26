#pragma once
// TKXViewAxis: the geometry of one axis of an image view.
//
// A view keeps one for the columns and one for the rows. An axis knows its
// zoom, the content size, the scroll offset, where the zoomed image lies in
// the window and which part of the bitmap is visible, and it owns the two
// lookup tables that map window pixels to bitmap pixels and back. Drawing
// and mouse mapping both go through these tables, so a window pixel shows
// exactly the bitmap pixel that a click on it reports.
//
// Rounding: Round is round-half-to-even (the processor's default mode),
// Trunc truncates towards zero.

#include <cstdint>
#include <vector>

namespace rastova {

// Round-half-to-even and truncation of a double to int32, as the view uses them.
std::int32_t KXRound(double value);
std::int32_t KXTrunc(double value);

class TKXViewAxis {
public:
  // --- Zoom. A zoom at or below 0 counts as 100 in the factors.
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);
  double Factor() const { return factor_; }          // zoom / 100
  double InverseFactor() const { return inverse_; }  // 100 / zoom
  bool Enlarging() const { return factor_ > 1.0; }

  // --- Sizes, in window pixels unless said otherwise.
  std::int32_t ContentSize() const { return content_; }  // bitmap pixels
  void SetContentSize(std::int32_t size) { content_ = size; }
  std::int32_t Scroll() const { return scroll_; }
  void SetScroll(std::int32_t offset) { scroll_ = offset; }
  std::int32_t ZoomedSize() const { return zoomed_; }
  std::int32_t DrawnSize() const { return drawn_; }
  std::int32_t Offset() const { return offset_; }  // window position of the image's first pixel
  std::int32_t SourceStart() const { return sourceStart_; }  // bitmap pixels
  std::int32_t SourceSize() const { return sourceSize_; }    // bitmap pixels
  std::int32_t DestinationSize() const { return destSize_; }

  // Zoomed, drawn size and offset for an image area of `area` pixels with
  // alignment 0 (start), 1 (centre) or 2 (end); `lead` (ruler and margin
  // before the image) and `trail` (margin and ruler after it) shift it.
  void Layout(std::int32_t area, std::uint8_t alignment, std::int32_t lead, std::int32_t trail);

  // The largest scroll offset for an image area of `area` pixels; `grow`
  // measures the content one pixel larger, as the view does when the image
  // needs scrolling on both axes.
  std::int32_t LargestScroll(std::int32_t area, bool grow) const;
  std::int32_t ScaledContent(bool grow) const;

  // The scroll offset moved back to the first window pixel of its bitmap pixel.
  std::int32_t SnappedScroll() const;
  // Source range and destination size from the snapped scroll offset, then
  // the tables (rebuilt only when their key changed) and their start positions.
  void BuildVisibleRange();

  // --- Conversions.
  std::int32_t ScreenToBitmap(std::int32_t window) const;
  std::int32_t BitmapToScreen(std::int32_t bitmap) const;

  // --- Tables, for drawing and tests.
  bool HasTables() const { return !screenToBitmap_.empty(); }
  const std::vector<std::int32_t>& ScreenToBitmapTable() const { return screenToBitmap_; }
  const std::vector<std::int32_t>& BitmapToScreenTable() const { return bitmapToScreen_; }
  std::int32_t ScreenTableStart() const { return screenStart_; }
  std::int32_t BitmapTableStart() const { return bitmapStart_; }
  // How many times the tables were built; they are reused while the zoom,
  // the destination size and the content size stay.
  std::int64_t TableBuilds() const { return tableBuilds_; }

private:
  void ComputeSourceRange(std::int32_t snapped);
  void RebuildTablesIfNeeded();
  void PlaceTableStarts(std::int32_t snapped);

  double zoom_ = 100.0;
  double factor_ = 1.0;
  double inverse_ = 1.0;
  std::int32_t content_ = 0;
  std::int32_t scroll_ = 0;
  std::int32_t zoomed_ = 0;
  std::int32_t drawn_ = 0;
  std::int32_t offset_ = 0;
  std::int32_t sourceStart_ = 0;
  std::int32_t sourceSize_ = 0;
  std::int32_t destSize_ = 0;

  std::vector<std::int32_t> screenToBitmap_;
  std::vector<std::int32_t> bitmapToScreen_;
  std::int32_t screenStart_ = 0;
  std::int32_t bitmapStart_ = 0;
  struct TTableKey {
    double zoom = -1;
    std::int32_t destSize = -1;
    std::int32_t content = -1;
    friend bool operator==(const TTableKey&, const TTableKey&) = default;
  } key_;
  std::int64_t tableBuilds_ = 0;
};

}  // namespace rastova
