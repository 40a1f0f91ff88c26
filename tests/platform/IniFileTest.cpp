/*
 * Checks how TIniFile reads text and files. The table of lookups passes a short text to Parse and
 * asks for one value, which covers the line syntax and the matching rules. Two further tests cover
 * the order of sections and names, and the load tests cover which files Load turns down. Parse
 * always returns an object and skips lines it cannot use, while Load returns an empty optional if
 * the file cannot be read.
 */
#include "platform/win/IniFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/RootOnlySkip.h"
#include "tests/support/TempFolder.h"

namespace rastova::win {
namespace {

struct LookupCase {
  const char* name;
  const char* text;
  const char* section;
  const char* value;
  // nullopt means that no such value exists, which is different from a value that is present but
  // empty.
  std::optional<std::string> expected;
};

class IniLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniLookupTest, FindsTheValue) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(TIniFile::Parse(c.text).Value(c.section, c.value), c.expected);
}

// Blanks are dropped before the quotes, so blanks inside quotes survive. The first equals sign
// splits the line, so k=v stays whole. Section and value names match in either case, the first of
// two equal names wins, and a repeated section adds to the earlier one. A header without its
// closing bracket belongs to no section: the values after it are dropped until the next good
// header, rather than added to the section before.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniLookupTest,
    ::testing::Values(
        LookupCase{"Plain", "[a]\nx=1\n", "a", "x", "1"},
        LookupCase{"BlanksAroundNameAndValueDropped", "[a]\n  x  =  two words \t\n", "a", "x", "two words"},
        LookupCase{"CarriageReturnLineEnds", "[a]\r\nx=1\r\ny=2\r\n", "a", "y", "2"},
        LookupCase{"NoFinalLineEnd", "[a]\nx=last", "a", "x", "last"},
        LookupCase{"SectionCaseIgnored", "[Camera One]\nx=1\n", "CAMERA one", "x", "1"},
        LookupCase{"NameCaseIgnored", "[a]\nRastovaPath=/opt\n", "a", "rastovapath", "/opt"},
        LookupCase{"ValueCaseKept", "[a]\nx=MiXed\n", "a", "x", "MiXed"},
        LookupCase{"BackslashesInSectionName", "[SOFTWARE\\Quillfen\\Rastova]\nx=1\n",
                   "software\\quillfen\\rastova", "x", "1"},
        LookupCase{"QuotesAroundValueDropped", "[a]\nx=\" padded \"\n", "a", "x", " padded "},
        LookupCase{"LoneQuoteKept", "[a]\nx=\"\n", "a", "x", "\""},
        LookupCase{"EqualsInValueKept", "[a]\nx=k=v\n", "a", "x", "k=v"},
        LookupCase{"CommentCharactersInsideValueKept", "[a]\nx=/tmp/#1;2\n", "a", "x", "/tmp/#1;2"},
        LookupCase{"EmptyValue", "[a]\nx=\n", "a", "x", ""},
        LookupCase{"SemicolonComment", "[a]\n;x=1\n", "a", "x", std::nullopt},
        LookupCase{"HashComment", "[a]\n  # x=1\n", "a", "x", std::nullopt},
        LookupCase{"FirstOfRepeatedNamesCounts", "[a]\nx=1\nX=2\n", "a", "x", "1"},
        LookupCase{"RepeatedSectionContinues", "[a]\nx=1\n[b]\n[A]\ny=2\n", "a", "y", "2"},
        LookupCase{"ValuesBeforeAnySectionAreInTheEmptySection", "x=1\n[a]\n", "", "x", "1"},
        LookupCase{"ValueOfAnotherSectionNotFound", "[a]\nx=1\n[b]\n", "b", "x", std::nullopt},
        LookupCase{"MissingSection", "[a]\nx=1\n", "c", "x", std::nullopt},
        LookupCase{"ByteOrderMarkIgnored", "\xEF\xBB\xBF[a]\nx=1\n", "a", "x", "1"},
        LookupCase{"LineWithoutEqualsSkipped", "[a]\ngarbage\nx=1\n", "a", "x", "1"},
        LookupCase{"EmptyNameSkipped", "[a]\n=1\nx=2\n", "a", "", std::nullopt},
        LookupCase{"BrokenHeaderDropsItsValues", "[a]\nx=1\n[b\nx=2\ny=3\n", "a", "y", std::nullopt},
        LookupCase{"BrokenHeaderDoesNotChangeEarlierValues", "[a]\nx=1\n[b\nx=2\n", "a", "x", "1"},
        LookupCase{"GoodHeaderAfterBrokenOneRecovers", "[b\nx=2\n[c]\nx=3\n", "c", "x", "3"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST(IniFileTest, ListsSectionsAndNamesInFileOrderAsFirstWritten) {
  const TIniFile ini = TIniFile::Parse(
      "top=1\n[Zeta]\nb=1\na=2\nB=3\n[alpha]\n[ZETA]\nc=4\n");
  // top=1 comes before any header and so creates the section with the empty name. ZETA continues
  // Zeta and B repeats b, which leaves b, a and c, spelled as they were first written.
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"", "Zeta", "alpha"}));
  EXPECT_EQ(ini.Names("zeta"), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(ini.Names("alpha").empty());
  EXPECT_TRUE(ini.HasSection("ALPHA"));
  EXPECT_TRUE(ini.Names("missing").empty());
}

TEST(IniFileTest, NoEmptySectionWithoutValuesBeforeTheFirstHeader) {
  const TIniFile ini = TIniFile::Parse("; comment\n\n[a]\nx=1\n");
  EXPECT_EQ(ini.Sections(), std::vector<std::string>{"a"});
  // The section with the empty name exists only if a value comes before the first header; comments
  // and blank lines do not create it.
  EXPECT_FALSE(ini.HasSection(""));
}

TEST(IniFileLoadTest, ReadsAFile) {
  test::TTempFolder folder;
  const auto path = folder.Write("cams.ini", "[cam]\nkind=scene\n");
  const std::optional<TIniFile> ini = TIniFile::Load(path.string());
  ASSERT_TRUE(ini.has_value());
  EXPECT_EQ(ini->Value("cam", "kind"), "scene");
}

TEST(IniFileLoadTest, WhatCannotBeReadGivesNothing) {
  test::TTempFolder folder;
  // An empty optional converts to false, so these checks show that Load failed, not that it found
  // an empty file.
  EXPECT_FALSE(TIniFile::Load((folder.Path() / "missing.ini").string()));
  EXPECT_FALSE(TIniFile::Load(folder.Path().string()));  // a folder
  EXPECT_FALSE(TIniFile::Load(""));
  const auto fifo = folder.Path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(TIniFile::Load(fifo.string()));  // would block if it were opened
  // One byte more than 1 MiB, 1048577 in all, is too much for Load. Parse would merely have
  // skipped the line, as it has no equals sign.
  const auto huge = folder.Write("huge.ini", std::string((1 << 20) + 1, 'x'));
  EXPECT_FALSE(TIniFile::Load(huge.string()));
}

TEST(IniFileLoadTest, UnreadableFileGivesNothing) {
  if (geteuid() == 0) GTEST_SKIP() << test::kRootOnlySkip << "root reads files without read permission";
  test::TTempFolder folder;
  const auto path = folder.Write("locked.ini", "[a]\nx=1\n");
  // Mode 0 takes read permission from the owner as well, so the test's own process cannot open the
  // file.
  chmod(path.c_str(), 0);
  EXPECT_FALSE(TIniFile::Load(path.string()));
}

}  // namespace
}  // namespace rastova::win
