/*
 * Checks text comparison and case changes that touch the letters A to Z and leave other bytes
 * alone. The comparisons are driven by a table, and a separate pair of tests covers case
 * conversion and prefixes.
 */
#include "platform/win/Text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rastova::win {
namespace {

struct TextCase {
  const char* name;
  std::string_view a;
  std::string_view b;
  bool same;
};

class SameTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(SameTextTest, IgnoresTheCaseOfAsciiLettersOnly) {
  EXPECT_EQ(SameText(GetParam().a, GetParam().b), GetParam().same);
  // Run with the arguments swapped as well, since the answer must not depend on their order.
  EXPECT_EQ(SameText(GetParam().b, GetParam().a), GetParam().same);
}

// The last two cases guard against folding by the 0x20 bit alone: @ is 0x40 and ` is 0x60, and
// 0xC4 and 0xE4 differ by the same bit, yet none of them is an ASCII letter.
INSTANTIATE_TEST_SUITE_P(Cases, SameTextTest,
                         ::testing::ValuesIn(std::vector<TextCase>{
                             {"MixedCase", "VirtualCamera", "virtualCAMERA", true},
                             {"Empty", "", "", true},
                             {"DifferentLength", "abc", "abcd", false},
                             {"DigitsAndPunctuation", "RGB-24", "rgb-24", true},
                             {"NeighboursOfTheLetters", "@[`{", "`{@[", false},
                             {"Latin1BytesAreNotLetters", "\xC4", "\xE4", false},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextTest, CaseChangesTouchAsciiLettersOnly) {
  EXPECT_EQ(LowerCase("KXVision.DLL \xC4"), "kxvision.dll \xC4");
  EXPECT_EQ(UpperCase("kxlib32.dll \xE4"), "KXLIB32.DLL \xE4");
}

TEST(TextTest, StartsWithTextNeedsTheWholePrefix) {
  EXPECT_TRUE(StartsWithText("CapabilityFour", "capability"));
  EXPECT_TRUE(StartsWithText("fps", "FPS"));
  // A text shorter than the prefix must fail even though all of it matches.
  EXPECT_FALSE(StartsWithText("Cap", "Capability"));
  EXPECT_FALSE(StartsWithText("Tuner", "TunerChannel"));
}

}  // namespace
}  // namespace rastova::win
