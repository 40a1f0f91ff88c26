// The per-frame record and its table: the lines as written, one row per
// frame, and numbers that stay numbers under a locale with decimal commas.

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tracking/KXTrackRecord.h"
#include "tests/support/GermanLocale.h"
#include "tests/support/TempFolder.h"

namespace rastova {
namespace {

// A row and the exact text expected for it, line end included; the name becomes the test's suffix.
struct TLineCase {
  const char* name;
  TKXTrackRow row;
  const char* line;
};

class TrackTableLineTest : public ::testing::TestWithParam<TLineCase> {};

TEST_P(TrackTableLineTest, WritesTheRowAsItsTableLine) {
  std::ostringstream written;
  WriteTrackTableLine(written, GetParam().row);
  EXPECT_EQ(written.str(), GetParam().line);
}

// A lost row still has eight fields: the five of the region stay empty between the time and the
// status. Rounding does not wrap the angle, so 359.999 is written as 360.00 and not as 0.00.
const TLineCase kLines[] = {
    {"Found", {12, 0.48, TKXVisionRotatedRect{100.25f, 50, 30, 20, -15.5f}}, "12,0.480,100.25,50.00,30.00,20.00,-15.50,found\n"},
    {"RoundedToTheirDecimals", {7, 1.0 / 3, TKXVisionRotatedRect{0.004f, 2.996f, 1, 1, 359.999f}},
     "7,0.333,0.00,3.00,1.00,1.00,360.00,found\n"},
    {"LostLeavesTheRegionEmpty", {3, 0.12, std::nullopt}, "3,0.120,,,,,,lost\n"},
    {"LargeFrameNumber", {9'876'543'210, 411'522.6, std::nullopt}, "9876543210,411522.600,,,,,,lost\n"},
    // The float nearest 3e38 has 39 digits before the point: it fits its field.
    {"HugeButFiniteWidth", {1, 0, TKXVisionRotatedRect{1, 2, 3e38f, 4, 5}},
     "1,0.000,1.00,2.00,300000000549775575777803994281145270272.00,4.00,5.00,found\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, TrackTableLineTest, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// Reduces the record to its frame numbers, so that one comparison shows order, gaps and duplicates
// together.
std::vector<std::int64_t> Frames(const TKXTrackRecord& record) {
  std::vector<std::int64_t> frames;
  for (const TKXTrackRow& row : record.Rows()) frames.push_back(row.frame);
  return frames;
}

TEST(TrackRecordTest, KeepsOneRowPerFrameInFrameOrder) {
  TKXTrackRecord record;
  for (std::int64_t frame : {0, 1, 2, 5}) record.Add({frame, double(frame), std::nullopt});
  // Stepped back to frame 1 and tracked it again, then a seek back to 3.
  record.Add({1, 1, TKXVisionRotatedRect{10, 10, 5, 5, 0}});
  // Frame 3 was skipped the first time, so its row has to land between 2 and 5 and not at the end,
  // where it was added.
  record.Add({3, 3, std::nullopt});
  EXPECT_EQ(Frames(record), (std::vector<std::int64_t>{0, 1, 2, 3, 5}));
  EXPECT_TRUE(record.Rows()[1].Found()) << "the later track of frame 1 replaced the first";

  std::ostringstream table;
  record.WriteTable(table);
  // The table is cut at the header's length: the first part checks the header's text, the second
  // the rows alone.
  EXPECT_EQ(table.str().substr(0, TrackTableHeader().size()), "frame,time,centre_x,centre_y,width,height,angle,status\n");
  EXPECT_EQ(table.str().substr(TrackTableHeader().size()), "0,0.000,,,,,,lost\n1,1.000,10.00,10.00,5.00,5.00,0.00,found\n"
                                                            "2,2.000,,,,,,lost\n3,3.000,,,,,,lost\n5,5.000,,,,,,lost\n");
  record.Clear();
  EXPECT_TRUE(record.Empty());
}

// The locale as the application object leaves it: the user's.
class GermanLocaleTest : public ::testing::Test {
protected:
  // The order matters: the locale is compiled into the folder, LOCPATH is pointed there, and then
  // setlocale can find it. The printf check proves that the locale took effect; without decimal
  // commas the test below would pass without testing anything.
  void SetUp() override {
    if (!test::CompileGermanLocale(folder_.Path())) GTEST_SKIP() << "localedef or the de_DE sources are missing";
    path_.emplace("LOCPATH", folder_.Path().string());
    ASSERT_NE(std::setlocale(LC_ALL, test::kGermanLocale), nullptr);
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    ASSERT_STREQ(text, "0,5") << "the locale must put decimal commas into printf's numbers";
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  // GoogleTest runs this after a skipped SetUp too.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

private:
  // Declared before path_, so it is destroyed after it: the folder outlives the setting that
  // points into it.
  test::TTempFolder folder_;
  std::optional<test::TScopedEnv> path_;
};

TEST_F(GermanLocaleTest, TheTableParsesWithAPlainCsvReader) {
  TKXTrackRecord record;
  record.Add({0, 0.04, TKXVisionRotatedRect{160.5f, 120.25f, 40, 30.75f, -12.5f}});
  record.Add({1, 0.08, std::nullopt});
  std::ostringstream table;
  record.WriteTable(table);
  std::istringstream in(table.str());
  std::string line;
  std::getline(in, line);  // header
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream fieldsIn(line);
    // getline yields an empty string for two commas in a row, which keeps the empty fields of a
    // lost row. It would drop an empty field at the end of the line, but the status stands there.
    for (std::string field; std::getline(fieldsIn, field, ',');) fields.push_back(field);
    rows.push_back(fields);
  }
  ASSERT_EQ(rows.size(), 2u);
  // A decimal comma would split a number in two and raise this count. The assertion also guards
  // the indexing below.
  ASSERT_EQ(rows[0].size(), 8u) << table.str();
  const double expected[] = {0.04, 160.5, 120.25, 40, 30.75, -12.5};
  for (int i = 0; i < 6; ++i) {
    double value = 0;
    // The added 1 skips the frame number: expected[0] is the time, in column 1, and expected[5]
    // the angle, in column 6.
    const std::string& field = rows[0][std::size_t(i) + 1];
    // from_chars ignores the locale and stops at the first character it cannot use, so the end is
    // compared as well: a number read in part is a failure.
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    EXPECT_TRUE(error == std::errc() && end == field.data() + field.size()) << field;
    EXPECT_NEAR(value, expected[i], 0.01) << field;
  }
  EXPECT_EQ(rows[0][7], "found");
  EXPECT_EQ(rows[1].size(), 8u) << "a lost row keeps its empty fields";
}

}  // namespace
}  // namespace rastova
