#pragma once

// Whole rows written at memory speed: a fill from a row of one repeated
// pixel and the exchange of two rows. AVX2 and SSE2 registers carry the
// bytes where the instruction-set level in force allows them; every level
// writes the same bytes.

#include <cstddef>
#include <cstdint>

namespace rastova {

// The period, in bytes, that CopyRepeatingRow's `row` must repeat with:
// a whole number of pixels of 1, 2, 3, 4, 6, 8 or 12 bytes.
inline constexpr std::size_t kRepeatPeriod = 96;

// Copies the `length` bytes of `row` to each of `count` rows, `stride`
// bytes apart from `target` on. The first `repeating` of them repeat every
// kRepeatPeriod bytes: they are stored from registers, without the loads a
// copy makes (which wait on earlier stores whenever source and target
// addresses share their low 12 bits).
void CopyRepeatingRow(const std::uint8_t* row, std::size_t repeating, std::size_t length, std::uint8_t* target,
                      std::ptrdiff_t stride = 0, std::int64_t count = 1);

// Exchanges the `length` bytes at `a` and at `b`, which do not overlap.
void SwapRows(std::uint8_t* a, std::uint8_t* b, std::size_t length);

}  // namespace rastova
