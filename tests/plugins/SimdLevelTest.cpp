// The plug-in's instruction-set switch: the names it takes, and the level
// in force never above what the processor has.

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "plugins/kxvision/SimdLevel.h"

namespace kxvision {
namespace {

struct TName {
  const char* text;
  std::optional<TSimdLevel> level;
};

class SimdLevelNameTest : public ::testing::TestWithParam<TName> {};

TEST_P(SimdLevelNameTest, NamesALevelOrNone) { EXPECT_EQ(ParseSimdLevel(GetParam().text), GetParam().level); }

INSTANTIATE_TEST_SUITE_P(Names, SimdLevelNameTest,
                         ::testing::Values(TName{"avx512", TSimdLevel::kAvx512}, TName{"avx2", TSimdLevel::kAvx2},
                                           TName{"sse2", TSimdLevel::kSse2}, TName{"plain", TSimdLevel::kPlain},
                                           TName{"", std::nullopt}, TName{"avx", std::nullopt},
                                           TName{"AVX2", std::nullopt}, TName{"avx2 ", std::nullopt}));

// The test runs under every setting of the switch (see CMakeLists.txt).
TEST(SimdLevel, IsTheLevelAskedForWhereTheProcessorHasIt) {
  const char* asked = std::getenv("RASTOVA_SIMD");
  const std::optional<TSimdLevel> named = asked ? ParseSimdLevel(asked) : std::nullopt;
  const TSimdLevel expected = named ? std::min(*named, ProcessorSimdLevel()) : ProcessorSimdLevel();
  EXPECT_EQ(SimdLevel(), expected) << "RASTOVA_SIMD=" << (asked ? asked : "(unset)");
  EXPECT_TRUE(SimdAllows(TSimdLevel::kPlain));
}

}  // namespace
}  // namespace kxvision
