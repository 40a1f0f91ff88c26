#pragma once
// Small types shared by the whole library: the event root, colours and sets.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace rastova {

// Root of every library class that raises events; events pass it as Sender.
class TObject {
public:
  virtual ~TObject() = default;
};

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

// A set of enumeration values stored in the integer type Bits; value n is
// bit n, so the set has the width and layout of Bits.
template <typename Enum, typename Bits = std::uint8_t>
class TKXSet {
public:
  constexpr TKXSet() = default;
  constexpr TKXSet(std::initializer_list<Enum> values) {
    for (Enum v : values) Include(v);
  }
  static constexpr TKXSet FromRaw(Bits bits) {
    TKXSet set;
    set.bits_ = bits;
    return set;
  }

  constexpr bool Contains(Enum v) const { return (bits_ & Bit(v)) != 0; }
  constexpr void Include(Enum v) { bits_ = static_cast<Bits>(bits_ | Bit(v)); }
  constexpr void Exclude(Enum v) { bits_ = static_cast<Bits>(bits_ & ~Bit(v)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr Bits Raw() const { return bits_; }

  constexpr TKXSet operator+(TKXSet other) const { return FromRaw(static_cast<Bits>(bits_ | other.bits_)); }
  constexpr TKXSet operator-(TKXSet other) const { return FromRaw(static_cast<Bits>(bits_ & ~other.bits_)); }
  constexpr TKXSet& operator+=(TKXSet other) { bits_ = static_cast<Bits>(bits_ | other.bits_); return *this; }
  friend constexpr bool operator==(TKXSet, TKXSet) = default;

private:
  static constexpr Bits Bit(Enum v) { return static_cast<Bits>(Bits(1) << static_cast<unsigned>(v)); }
  Bits bits_ = 0;
};

}  // namespace rastova
