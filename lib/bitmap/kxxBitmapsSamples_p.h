#pragma once
// Internal to the bitmap unit: single samples read, written and clamped the
// same way by the conversions and the pixel accessors.

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rastova::samples {

inline std::uint8_t ClampByte(std::int64_t v) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

inline std::uint16_t ClampWord(std::int64_t v) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}

// trunc(value * max) within 0..max; NaN and negatives give 0.
inline std::int64_t Scaled(float value, std::int64_t max) {
  if (!(value > 0)) return 0;
  if (value >= 1) return max;
  return std::min<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(value) * static_cast<double>(max)),
                                max);
}

// Samples stand unaligned in rows, so they are copied, never dereferenced.
inline std::uint16_t Read16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Write16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
inline float ReadFloat(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void WriteFloat(std::uint8_t* p, float v) { std::memcpy(p, &v, 4); }

}  // namespace rastova::samples
