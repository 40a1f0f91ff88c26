/*
 * Pins the raw bits behind TKXSet and RGBColor.
 */
#include "lib/core/kxTypes.h"

#include <gtest/gtest.h>

namespace rastova {
namespace {

enum TSample : std::uint8_t { sA = 0, sB = 1, sH = 7 };
using TSampleSet = TKXSet<TSample>;

// sB is bit 1 (0x02) and sH is bit 7 (0x80), together 0x82; bit 7 is the last one a one-byte set
// can hold.
TEST(KXSetTest, ValueNIsBitN) {
  static_assert(sizeof(TSampleSet) == 1);
  TSampleSet set{sB, sH};
  EXPECT_EQ(set.Raw(), 0x82);
  EXPECT_TRUE(set.Contains(sB));
  EXPECT_FALSE(set.Contains(sA));
  set.Exclude(sH);
  EXPECT_EQ(set, TSampleSet{sB});
  EXPECT_EQ((TSampleSet{sA, sB} - TSampleSet{sB}).Raw(), 0x01);
  EXPECT_TRUE(TSampleSet{}.Empty());
}

TEST(ColorTest, RedIsInTheLowByte) {
  EXPECT_EQ(RGBColor(255, 0, 0), clRed);
  EXPECT_EQ(RGBColor(1, 2, 3), 0x030201u);
}

}  // namespace
}  // namespace rastova
