// Row fills and row swaps at every instruction-set level, across the
// lengths where a vector step hands over to a narrower one and to bytes.

#include <gtest/gtest.h>

#include <vector>

#include "lib/bitmap/kxxRowMoves.h"
#include "tests/support/ScopedSimdLevel.h"

namespace rastova {
namespace {

using test::TScopedSimdLevel;
using win::TSimdLevel;

constexpr TSimdLevel kEveryLevel[] = {TSimdLevel::Plain, TSimdLevel::Sse2, TSimdLevel::Avx2, TSimdLevel::Avx512};
constexpr std::size_t kLengths[] = {0, 1, 15, 16, 63, 64, 95, 96, 97, 127, 128, 191, 200, 1921};

// A row whose first `repeating` bytes repeat a pixel of `pixel` bytes,
// followed by distinct bytes (a partial pixel, padding).
std::vector<std::uint8_t> RepeatingRow(std::size_t length, std::size_t repeating, std::size_t pixel) {
  std::vector<std::uint8_t> row(length);
  for (std::size_t i = 0; i < length; ++i)
    row[i] = static_cast<std::uint8_t>(i < repeating ? 0x40 + 17 * (i % pixel) : 0xC0 + i * 7);
  return row;
}

TEST(RowMovesTest, ARepeatingRowIsCopiedExactlyAtEveryLevel) {
  for (const std::size_t length : kLengths)
    for (const std::size_t pixel : {1, 3, 4, 6})
      for (const std::size_t tail : {0, 1, 5}) {
        if (tail > length) continue;
        const std::size_t repeating = (length - tail) / pixel * pixel;
        const std::vector<std::uint8_t> row = RepeatingRow(length, repeating, pixel);
        for (const TSimdLevel level : kEveryLevel) {
          const TScopedSimdLevel scoped(level);
          std::vector<std::uint8_t> target(length + 1, 0xA5);  // one guard byte
          CopyRepeatingRow(row.data(), repeating, length, target.data());
          ASSERT_EQ(std::vector<std::uint8_t>(target.begin(), target.end() - 1), row)
              << length << " bytes, pixels of " << pixel << " at " << win::SimdLevelName(win::SimdLevel());
          ASSERT_EQ(target.back(), 0xA5) << "wrote past " << length << " bytes";
        }
      }
}

TEST(RowMovesTest, SwappedRowsTradeEveryByteAtEveryLevel) {
  for (const std::size_t length : kLengths)
    for (const TSimdLevel level : kEveryLevel) {
      const TScopedSimdLevel scoped(level);
      // Both rows in one block with guard bytes around each.
      std::vector<std::uint8_t> block(2 * length + 3, 0xA5);
      std::uint8_t* a = block.data() + 1;
      std::uint8_t* b = a + length + 1;
      for (std::size_t i = 0; i < length; ++i) a[i] = std::uint8_t(i * 7 + 1), b[i] = std::uint8_t(i * 13 + 2);
      SwapRows(a, b, length);
      for (std::size_t i = 0; i < length; ++i)
        ASSERT_TRUE(a[i] == std::uint8_t(i * 13 + 2) && b[i] == std::uint8_t(i * 7 + 1))
            << "byte " << i << " of " << length << " at " << win::SimdLevelName(win::SimdLevel());
      EXPECT_TRUE(block.front() == 0xA5 && a[length] == 0xA5 && block.back() == 0xA5) << length << " bytes";
    }
}

}  // namespace
}  // namespace rastova
