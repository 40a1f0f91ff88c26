/*
 * Prepares frames with a uniform background, records their pixels before and after drawing, and
 * lists the points that differ. Colour tests with tolerances classify those pixels, and a rotated
 * box supplies something to draw. The remaining helpers reset the shared GDI+ state and change the
 * global setting for one scope.
 */
#include "CanvasTestSupport.h"

#include <cstring>

#include "lib/settings/kxSettings.h"
#include "platform/gdi/Canvas.h"

namespace rastova::test {

std::unique_ptr<TKXBitmap> MakeFrame(std::int32_t width, std::int32_t height, TKXRowOrder order,
                                     TKXPixelFormat format) {
  auto bitmap = std::make_unique<TKXBitmap>(width, height, format);
  bitmap->PlatformCanvas();
  bitmap->SetRowOrder(order);
  // Whole rows are filled, padding included, so every colour channel holds kBackground, as
  // IsBackground expects.
  for (std::int32_t y = 0; y < height; ++y)
    std::memset(bitmap->ScanLine(y), kBackground, static_cast<std::size_t>(bitmap->RowLength()));
  return bitmap;
}

TSnapshot Snapshot(TKXBitmap& bitmap) {
  TSnapshot snapshot{bitmap.Width(), {}};
  for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    for (std::int32_t x = 0; x < bitmap.Width(); ++x) snapshot.Pixels.push_back(bitmap.GetPixelRGB(x, y));
  return snapshot;
}

bool IsBackground(const TRGB& c) { return c == TRGB{kBackground, kBackground, kBackground}; }

bool IsRed(const TRGB& c) { return c.r > 200 && c.g < 90 && c.b < 90; }

// Both snapshots must have the same size, since one index serves both. Pixels are stored row by
// row: at width 10, index 23 is the point (3, 2).
std::vector<gdi::TPoint> Changed(const TSnapshot& before, const TSnapshot& after) {
  std::vector<gdi::TPoint> changed;
  for (std::size_t i = 0; i < before.Pixels.size(); ++i)
    if (!(before.Pixels[i] == after.Pixels[i]))
      changed.push_back(gdi::TPoint{static_cast<std::int32_t>(i) % before.Width,
                                    static_cast<std::int32_t>(i) / before.Width});
  return changed;
}

void TFreshEngine::Reset() {
  while (GdiPlusUseCount() > 0) GdiPlusRelease(false);
  GdiPlusRelease(true);
  SetGdiPlusModuleFileName({});
}

// The old value is saved before the new one is set, and the destructor puts it back.
TScopedUseGdiPlus::TScopedUseGdiPlus(bool value) : saved_(SettingsInstance()->UseGdiPlus()) {
  SettingsInstance()->SetUseGdiPlus(value);
}

TScopedUseGdiPlus::~TScopedUseGdiPlus() { SettingsInstance()->SetUseGdiPlus(saved_); }

void DrawTrackingBox(TKXCanvas& canvas, double centreX, double centreY, double angle, std::int32_t halfWidth,
                     std::int32_t halfHeight) {
  // Moving the origin first makes the box turn about its own centre. The transform, pen and brush
  // stay changed afterwards.
  canvas.Translate(centreX, centreY);
  canvas.Rotate(angle);
  canvas.Pen().SetColor(clRed);
  canvas.Pen().SetWidth(4.0f);
  canvas.Brush().SetStyle(gdi::bsClear);
  canvas.Rectangle(-halfWidth, -halfHeight, halfWidth, halfHeight);
}

}  // namespace rastova::test
