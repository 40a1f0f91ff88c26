#pragma once

// Moving rows between packed 24-bit pixels (B, G, R) and 32-bit pixels
// (B, G, R, X), the two layouts that frames and windows trade in.

#include <cstdint>

namespace rastova {

// Stores the first three bytes of each of `width` 4-byte pixels.
void DropFourthBytes(const std::uint8_t* source, std::uint8_t* target, std::int32_t width);

// Stores each of `width` 3-byte pixels as four bytes, the fourth 0xFF
// (an opaque pixel of the windowing system's 32-bit format).
void AddOpaqueFourthBytes(const std::uint8_t* source, std::uint8_t* target, std::int32_t width);

}  // namespace rastova
