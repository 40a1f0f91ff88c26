/*
 * Checks that a file written through TReplacingFile takes the place of its target on Commit() and
 * leaves the target untouched before that or without it. The tests work on out.csv in a temporary
 * folder: they write through the descriptor, then read the target back and count the folder's
 * entries to find leftovers. The last test covers NamesSameFile() with a link, a roundabout path
 * and separate files.
 */
#include "platform/win/ReplacingFile.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace rastova::win {
namespace {

namespace fs = std::filesystem;

class ReplacingFileTest : public ::testing::Test {
protected:
  std::string Target() const { return (folder_.Path() / "out.csv").string(); }
  static std::string Content(const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::size_t Entries() const { return std::size_t(std::distance(fs::directory_iterator(folder_.Path()), {})); }
  static bool Write(TReplacingFile& file, const std::string& text) {
    return file.Descriptor().Write(text.data(), text.size());
  }
  test::TTempFolder folder_;
};

TEST_F(ReplacingFileTest, TheTargetChangesOnlyOnCommitAndTakesTheUmasksMode) {
  std::ofstream(Target()) << "old";
  // The umask belongs to the whole process and is put back before Commit(), so the expected 0640,
  // which is 0666 without the bits of 027, comes from the mask in force during Create().
  const mode_t previous = umask(027);
  auto file = TReplacingFile::Create(Target());
  umask(previous);
  ASSERT_TRUE(file);
  ASSERT_TRUE(Write(*file, "new"));
  EXPECT_EQ(Content(Target()), "old");
  ASSERT_TRUE(file->Commit());
  EXPECT_EQ(Content(Target()), "new");
  struct stat info {};
  ASSERT_EQ(stat(Target().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  file.reset();
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplacingFileTest, AnAbandonedFileLeavesTheTargetAndNoTemporaryFile) {
  std::ofstream(Target()) << "old";
  {
    auto file = TReplacingFile::Create(Target());
    ASSERT_TRUE(file);
    ASSERT_TRUE(Write(*file, "half"));
    // Append mode creates a file that is missing, so a name that did not lead to the open file
    // would show up as a second entry below.
    std::ofstream(file->OpenName(), std::ios::app) << " written by name";
  }
  EXPECT_EQ(Content(Target()), "old");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplacingFileTest, AMissingFolderFailsWithItsReason) {
  std::string error;
  EXPECT_FALSE(TReplacingFile::Create((folder_.Path() / "missing" / "out.csv").string(), &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST_F(ReplacingFileTest, SameFileIsToldByDeviceAndInodeThroughLinks) {
  std::ofstream(Target()) << "x";
  const std::string link = (folder_.Path() / "link").string();
  fs::create_symlink(Target(), link);
  const std::string other = (folder_.Path() / "other").string();
  // The content equals the target's, so a comparison by content would wrongly call the two the
  // same.
  std::ofstream(other) << "x";
  EXPECT_TRUE(NamesSameFile(Target(), link));
  EXPECT_TRUE(NamesSameFile(Target(), (folder_.Path() / "." / "out.csv").string()));
  EXPECT_FALSE(NamesSameFile(Target(), other));
  EXPECT_FALSE(NamesSameFile(Target(), (folder_.Path() / "missing").string()));
}

}  // namespace
}  // namespace rastova::win
