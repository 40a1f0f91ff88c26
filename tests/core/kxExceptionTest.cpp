/*
 * Checks that a message number and its value give the expected text, both from KXMessageText and
 * from the what() of an EKXException built from the same pair.
 */
#include "lib/core/kxException.h"

#include <gtest/gtest.h>

namespace rastova {
namespace {

struct MessageCase {
  std::int32_t number;
  std::int32_t value;
  const char* text;
};

class MessageTableTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTableTest, FormatsTheNumberedText) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(KXMessageText(c.number, c.value), c.text);
  EXPECT_STREQ(EKXException(c.number, c.value).what(), c.text);
}

// A text without a placeholder drops the value. A number that has no text reports itself instead,
// so 23 with value 5 gives #23, not #5.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageTableTest,
    ::testing::Values(MessageCase{1, 0, "Read Error"},
                      MessageCase{6, 42, "Index out of bounds (42)"},
                      MessageCase{11, -7, "Error creating GDI+ object (#-7)"},
                      MessageCase{13, 0, "Unsupported pixel format"},
                      MessageCase{21, 2, "Invalid point count (Expected >2)"},
                      MessageCase{22, 4, "Invalid point count (Expected 4)"},
                      MessageCase{0, 5, "Unexpected Error (#0)"},
                      MessageCase{23, 5, "Unexpected Error (#23)"},
                      MessageCase{-1, 0, "Unexpected Error (#-1)"}));

// The 5000 characters must come through uncut, and %.8X pads 0xABCD to eight digits.
TEST(KXFormatTest, FormatsLongTexts) {
  const std::string long_text(5000, 'x');
  EXPECT_EQ(KXFormat("%s: %.8X", long_text.c_str(), 0xABCDu), long_text + ": 0000ABCD");
}

}  // namespace
}  // namespace rastova
