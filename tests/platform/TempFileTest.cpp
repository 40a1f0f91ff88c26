/*
 * Checks temporary files that lose their name as soon as they are created and live on through
 * their open descriptor. The tests find such a file with OpenDeletedFilesIn(), which lists deleted
 * files still open from a folder, and use SetSize(), WriteAt() and ReadAt() on its storage.
 * Failures are checked twice: in the error text given to the caller and in the line sent to the
 * system log.
 */
#include "platform/win/TempFile.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/win/SystemLog.h"
#include "tests/support/TempFolder.h"

namespace rastova::win {
namespace {

namespace fs = std::filesystem;

class TempFileTest : public ::testing::Test {
protected:
  // Members are initialised in the order of declaration, and folder reads temp, so temp has to
  // stay first.
  const test::TTempFolder temp;
  const fs::path folder = temp.Path();
};

TEST_F(TempFileTest, NameFollowsThePatternAndTheFileIsPrivate) {
  auto file = TTempFile::Create(folder.string());
  ASSERT_TRUE(file);
  const fs::path name(file->Name());
  EXPECT_EQ(name.parent_path(), folder);
  EXPECT_TRUE(std::regex_match(name.filename().string(), std::regex("IMG-[0-9A-F]{8}\\.tmp")))
      << name.filename();
  // The folder no longer lists the file, so its old name and its mode are read through the entry
  // of the open descriptor.
  const auto open = test::OpenDeletedFilesIn(folder);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].oldName, name);
  struct stat info {};
  ASSERT_EQ(::stat(open[0].entry.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A killed process must leave no file behind, so the name goes at once; the
// storage lives as long as the object.
TEST_F(TempFileTest, TheNameIsGoneAtOnceAndTheStorageGoesWithTheObject) {
  // The closing slash covers the other way of giving the folder; the other tests pass it without
  // one.
  auto file = TTempFile::Create(folder.string() + "/");
  ASSERT_TRUE(file);
  EXPECT_TRUE(fs::is_empty(folder));
  ASSERT_TRUE(file->SetSize(1 << 20));
  ASSERT_TRUE(file->WriteAt(1000, "kept", 4));
  char back[4] = {};
  ASSERT_TRUE(file->ReadAt(1000, back, 4));
  EXPECT_EQ(std::string(back, 4), "kept");
  EXPECT_EQ(test::OpenDeletedFilesIn(folder).size(), 1u);
  file.reset();
  EXPECT_TRUE(test::OpenDeletedFilesIn(folder).empty());
}

TEST_F(TempFileTest, SizedFileReadsZerosAndKeepsWrites) {
  auto file = TTempFile::Create(folder.string());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->SetSize(4096));
  // Filled with x so that a zero found later must come from the file. The read ends exactly at the
  // end, 4000 + 96 = 4096, and so still succeeds.
  std::vector<char> data(100, 'x');
  ASSERT_TRUE(file->ReadAt(4000, data.data(), 96));
  EXPECT_EQ(data[0], 0);
  ASSERT_TRUE(file->WriteAt(10, "abc", 3));
  char back[3] = {};
  ASSERT_TRUE(file->ReadAt(10, back, 3));
  EXPECT_EQ(std::string(back, 3), "abc");
  // The range ends at 4100, four bytes past the end, and a partial read does not count as success.
  EXPECT_FALSE(file->ReadAt(4090, data.data(), 10)) << "reading past the end is a failure";
}

std::vector<std::string> loggedLines;
void CollectLine(const std::string& line) { loggedLines.push_back(line); }

TEST_F(TempFileTest, FailuresAreLoggedWithFileCallAndReason) {
  auto file = TTempFile::Create(folder.string());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->SetSize(16));
  // Cleared before the sink is set, so the count below covers just the two failures that follow.
  loggedLines.clear();
  SetSystemLogSink(&CollectLine);
  char data[8];
  EXPECT_FALSE(file->ReadAt(12, data, sizeof data));
  EXPECT_FALSE(TTempFile::Create((folder / "missing").string()));
  SetSystemLogSink(nullptr);
  ASSERT_EQ(loggedLines.size(), 2u);
  // Only 4 of the 8 bytes asked for exist, from 12 to 16. The call itself reports no error for
  // that, so the line carries the text of ENODATA as its reason.
  EXPECT_EQ(loggedLines[0], file->Name() + ": pread failed: No data available");
  // The random part of the name is not known when Create() fails, so only the start and the end of
  // the line are compared.
  EXPECT_TRUE(loggedLines[1].starts_with((folder / "missing" / "IMG-").string())) << loggedLines[1];
  EXPECT_TRUE(loggedLines[1].ends_with(".tmp: open failed: No such file or directory")) << loggedLines[1];
}

TEST_F(TempFileTest, AFolderThatCannotBeWrittenFailsWithAReason) {
  // A plain file in place of the folder: no one can create files under it.
  const fs::path blocker = folder / "not-a-folder";
  { std::ofstream(blocker) << "x"; }
  std::string error;
  EXPECT_EQ(TTempFile::Create(blocker.string(), &error), nullptr);
  EXPECT_NE(error.find("IMG-"), std::string::npos);
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

TEST_F(TempFileTest, AMissingFolderFailsCleanly) {
  std::string error;
  EXPECT_EQ(TTempFile::Create((folder / "missing").string(), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST_F(TempFileTest, TwoFilesGetDifferentNames) {
  auto a = TTempFile::Create(folder.string());
  auto b = TTempFile::Create(folder.string());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Name(), b->Name());
}

}  // namespace
}  // namespace rastova::win
