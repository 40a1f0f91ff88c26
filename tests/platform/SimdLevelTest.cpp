/*
 * Checks how the SIMD level is parsed, chosen from a setting and held for the process. What is
 * expected depends on the machine, so the tests compare with SupportedSimdLevel() instead of a
 * fixed level. A file-wide list collects log lines through a plain function while the sink is set.
 */
#include "platform/win/SimdLevel.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/SystemLog.h"

namespace rastova::win {
namespace {

std::vector<std::string> logged;
void Collect(const std::string& line) { logged.push_back(line); }

TEST(SimdLevelTest, EveryLevelReadsBackFromItsName) {
  for (const TSimdLevel level : {TSimdLevel::Plain, TSimdLevel::Sse2, TSimdLevel::Avx2, TSimdLevel::Avx512})
    EXPECT_EQ(ParseSimdLevel(SimdLevelName(level)), level);
  EXPECT_EQ(ParseSimdLevel("AVX2"), std::nullopt);
  EXPECT_EQ(ParseSimdLevel(""), std::nullopt);
}

TEST(SimdLevelTest, TheSettingHoldsTheProcessAtOrBelowTheProcessorsBest) {
  const TSimdLevel best = SupportedSimdLevel();
  EXPECT_EQ(SimdLevelFromSetting(nullptr), best);
  EXPECT_EQ(SimdLevelFromSetting(""), best);
  EXPECT_EQ(SimdLevelFromSetting("plain"), TSimdLevel::Plain);
  // The expected value relies on the enumerators rising in order: where the best is Sse2, asking
  // for avx2 gives Sse2.
  EXPECT_EQ(SimdLevelFromSetting("avx2"), std::min(TSimdLevel::Avx2, best));
  EXPECT_EQ(SimdLevelFromSetting("avx512"), best);
}

TEST(SimdLevelTest, AnUnknownSettingIsReportedAndGivesTheBest) {
  SetSystemLogSink(Collect);
  logged.clear();
  EXPECT_EQ(SimdLevelFromSetting("neon"), SupportedSimdLevel());
  SetSystemLogSink(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("RASTOVA_SIMD=neon"), std::string::npos) << logged[0];
}

TEST(SimdLevelTest, SettingALevelCapsItAndHoldsUntilChanged) {
  const TSimdLevel before = SimdLevel();
  EXPECT_EQ(SetSimdLevel(TSimdLevel::Plain), TSimdLevel::Plain);
  EXPECT_EQ(SimdLevel(), TSimdLevel::Plain);
  EXPECT_EQ(SetSimdLevel(TSimdLevel::Avx512), SupportedSimdLevel());
  // The level outlives the test, so the one found at the start is put back.
  SetSimdLevel(before);
}

}  // namespace
}  // namespace rastova::win
