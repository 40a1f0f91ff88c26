#pragma once
// Small helpers shared by the bitmap tests.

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
