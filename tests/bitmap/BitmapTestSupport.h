#pragma once
// Small helpers shared by the bitmap tests.

#include <malloc.h>

#include <cstdint>
#include <string>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/settings/kxSettings.h"

namespace rastova::test {

// Sets a setting for the test's duration and restores it.
class TScopedTempPath {
public:
  explicit TScopedTempPath(const std::string& path) : saved_(SettingsInstance()->TempPath()) {
    SettingsInstance()->SetTempPath(path);
  }
  ~TScopedTempPath() { SettingsInstance()->SetTempPath(saved_); }

private:
  std::string saved_;
};

// For the test's duration the heap hands out memory full of a non-zero
// byte (calloc still clears), so that storage built without clearing and
// left partly unwritten shows the same wrong bytes on every run. Blocks of
// at most about 1 KiB come from a per-thread cache that is not poisoned.
class TPoisonedHeap {
public:
  TPoisonedHeap() { ::mallopt(M_PERTURB, 0x5A); }
  ~TPoisonedHeap() { ::mallopt(M_PERTURB, 0); }
  TPoisonedHeap(const TPoisonedHeap&) = delete;
  TPoisonedHeap& operator=(const TPoisonedHeap&) = delete;
};

// Every byte of every row, padding included, in logical row order.
inline bool SameRowBytes(TKXBitmap& a, TKXBitmap& b) {
  if (a.Height() != b.Height() || a.RowLength() != b.RowLength()) return false;
  for (std::int32_t y = 0; y < a.Height(); ++y)
    for (std::int64_t i = 0; i < a.RowLength(); ++i)
      if (a.ScanLine(y)[i] != b.ScanLine(y)[i]) return false;
  return true;
}

// A bitmap whose pixels are a pattern that tells rows and columns apart.
inline void PaintPattern(TKXBitmap& bitmap) {
  for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    for (std::int32_t x = 0; x < bitmap.Width(); ++x)
      bitmap.SetPixelRGB(x, y, ((x * 7 + y * 13) & 0xFF) << 16 | ((x * 3) & 0xFF) << 8 | ((y * 5) & 0xFF));
}

inline bool SamePixels(TKXBitmap& a, TKXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (std::int32_t y = 0; y < a.Height(); ++y)
    for (std::int32_t x = 0; x < a.Width(); ++x)
      if (!(a.GetPixelRGB(x, y) == b.GetPixelRGB(x, y))) return false;
  return true;
}

}  // namespace rastova::test
