#pragma once
// Colour records of the platform bitmap and canvas; the library re-exports
// them, so both layers speak the same colours.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rastova::gdi {

// 3-byte colour in memory order blue, green, red.
struct TRGB {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3);

using TKXArrayOfTRGB = std::vector<TRGB>;

// The 256-entry palette whose entry i is gray i.
inline TKXArrayOfTRGB GrayRampPalette() {
  TKXArrayOfTRGB ramp(256);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    ramp[i] = TRGB{v, v, v};
  }
  return ramp;
}

// Platform colour value: red in the low byte, then green, then blue.
using TColor = std::uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;  // "no colour"
inline constexpr TColor clRed = 0x0000FF;

constexpr TColor RGBColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

}  // namespace rastova::gdi
