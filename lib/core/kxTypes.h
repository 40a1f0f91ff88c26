#pragma once
// Small types shared by the whole library: the event root, colours and sets.

#include <cstdint>
#include <initializer_list>

#include "platform/gdi/Colors.h"

namespace rastova {

// Root of every library class that raises events; events pass it as Sender.
class TObject {
public:
  virtual ~TObject() = default;
};

// The colour records come from the platform layer, the lowest one that uses them.
using gdi::clNone;
using gdi::clRed;
using gdi::GrayRampPalette;
using gdi::RGBColor;
using gdi::TColor;
using gdi::TKXArrayOfTRGB;
using gdi::TRGB;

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
