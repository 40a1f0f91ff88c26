// Packing rows between 24- and 32-bit pixels, across the widths where a
// wider vector loop hands over to a narrower one and to the pixel-by-pixel
// tail.

#include <gtest/gtest.h>

#include <vector>

#include "lib/bitmap/kxxRowPacking.h"

namespace rastova {
namespace {

class RowPackingTest : public ::testing::TestWithParam<int> {};

// Distinct bytes, so that any shuffled or shifted byte shows.
std::vector<std::uint8_t> Numbered(std::size_t count, std::uint8_t start) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(start + i * 7);
  return bytes;
}

TEST_P(RowPackingTest, AddingTheFourthBytesSpreadsEachPixelAndMakesItOpaque) {
  const int width = GetParam();
  const std::vector<std::uint8_t> packed = Numbered(std::size_t(width) * 3, 1);
  std::vector<std::uint8_t> wide(std::size_t(width) * 4 + 4, 0x5A);  // one guard pixel
  AddOpaqueFourthBytes(packed.data(), wide.data(), width);
  for (int x = 0; x < width; ++x) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(wide[x * 4 + c], packed[x * 3 + c]) << "pixel " << x;
    ASSERT_EQ(wide[x * 4 + 3], 0xFF) << "pixel " << x;
  }
  EXPECT_EQ(wide[std::size_t(width) * 4], 0x5A) << "wrote past the row";
}

TEST_P(RowPackingTest, DroppingTheFourthBytesUndoesAddingThem) {
  const int width = GetParam();
  const std::vector<std::uint8_t> wide = Numbered(std::size_t(width) * 4, 3);
  std::vector<std::uint8_t> packed(std::size_t(width) * 3 + 3, 0x5A);
  DropFourthBytes(wide.data(), packed.data(), width);
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(packed[x * 3 + c], wide[x * 4 + c]) << "pixel " << x;
  EXPECT_EQ(packed[std::size_t(width) * 3], 0x5A) << "wrote past the row";
  std::vector<std::uint8_t> back(std::size_t(width) * 4);
  AddOpaqueFourthBytes(packed.data(), back.data(), width);
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(back[x * 4 + c], wide[x * 4 + c]) << "pixel " << x;
}

INSTANTIATE_TEST_SUITE_P(Widths, RowPackingTest, ::testing::Values(0, 1, 7, 8, 15, 16, 17, 33, 64, 65, 127, 145, 1920));

}  // namespace
}  // namespace rastova
