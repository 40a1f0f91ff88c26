#pragma once
// Helpers shared by the canvas tests: frames in platform storage, pixel
// snapshots and a clean engine binding for every test.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/canvas/kxGdiPlus.h"

namespace rastova::test {

inline constexpr std::uint8_t kBackground = 0x40;

// A 24-bit frame in platform storage with the given row order, every byte
// kBackground.
std::unique_ptr<TKXBitmap> MakeFrame(std::int32_t width, std::int32_t height, TKXRowOrder order,
                                     TKXPixelFormat format = kx24RGB);

// All pixels in logical rows, for comparing before and after.
struct TSnapshot {
  std::int32_t Width = 0;
  std::vector<TRGB> Pixels;
  TRGB At(std::int32_t x, std::int32_t y) const { return Pixels[static_cast<std::size_t>(y * Width + x)]; }
};
TSnapshot Snapshot(TKXBitmap& bitmap);

bool IsBackground(const TRGB& c);
// Mostly red: what a red outline leaves at its centre line.
bool IsRed(const TRGB& c);

// The changed pixels between two snapshots as (x, y) pairs.
std::vector<gdi::TPoint> Changed(const TSnapshot& before, const TSnapshot& after);

// Unloads the engine and forgets every user and any module file name, now
// and again when it goes, so that each test starts from nothing loaded.
class TFreshEngine {
public:
  TFreshEngine() { Reset(); }
  ~TFreshEngine() { Reset(); }
  TFreshEngine(const TFreshEngine&) = delete;
  TFreshEngine& operator=(const TFreshEngine&) = delete;

private:
  static void Reset();
};

// Sets UseGdiPlus for the test's duration.
class TScopedUseGdiPlus {
public:
  explicit TScopedUseGdiPlus(bool value);
  ~TScopedUseGdiPlus();
  TScopedUseGdiPlus(const TScopedUseGdiPlus&) = delete;
  TScopedUseGdiPlus& operator=(const TScopedUseGdiPlus&) = delete;

private:
  bool saved_;
};

// The tracking application's outline: red, 4 pixels, clear brush, about
// (centreX, centreY), rotated by angle.
void DrawTrackingBox(TKXCanvas& canvas, double centreX, double centreY, double angle, std::int32_t halfWidth,
                     std::int32_t halfHeight);

}  // namespace rastova::test
