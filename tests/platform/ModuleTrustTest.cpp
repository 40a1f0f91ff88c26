/*
 * Checks TrustedModulePath, which returns the resolved path of a module file or gives a reason for
 * refusing it. The fixture copies the test module into plugins/ of a fresh temporary folder, and a
 * case then changes owner, mode, type or size before asking. The table lists the change and how
 * the refusal must begin. Cases that give files away run only as root.
 */
#include "platform/win/ModuleTrust.h"

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/RootOnlySkip.h"
#include "tests/support/RootOnlySkip.h"
#include "tests/support/TempFolder.h"

namespace rastova::win {
namespace {

namespace fs = std::filesystem;

// The number also appears in the expected refusal texts below, so the two must change together.
constexpr uid_t kSomeoneElse = 65534;  // nobody

// A module file in plugins/ of a private folder, changed by each case.
class ModuleTrustTest : public ::testing::Test {
protected:
  ModuleTrustTest() {
    fs::create_directories(Folder());
    fs::copy_file(RASTOVA_TEST_MODULE, File());
  }
  std::string Folder() const { return (root_.Path() / "plugins").string(); }
  std::string File() const { return Folder() + "/module.so"; }
  std::string Refusal(const std::string& fileName) const {
    std::string refusal;
    const std::string resolved = TrustedModulePath(fileName, refusal);
    // The path and the reason exclude each other: a refusal has text and no path, an acceptance a
    // path and no text.
    EXPECT_EQ(resolved.empty(), !refusal.empty());
    return refusal;
  }

private:
  test::TTempFolder root_;
};

TEST_F(ModuleTrustTest, OwnFileInOwnFoldersIsTrustedUnderItsRealPath) {
  std::string refusal;
  // The expected path goes through canonical as well, because the temporary folder may itself be
  // reached through a link.
  EXPECT_EQ(TrustedModulePath(File(), refusal), fs::canonical(File()).string());
  EXPECT_EQ(refusal, "");
  fs::create_symlink(File(), Folder() + "/link.so");
  EXPECT_EQ(TrustedModulePath(Folder() + "/link.so", refusal), fs::canonical(File()).string()) << "links resolved";
}

struct TrustCase {
  const char* name;
  std::function<void(const std::string& file, const std::string& folder)> change;
  const char* refusal;  // how the refusal begins; empty: trusted
  bool needsRoot;
};

// Only the parameter interface is added here, since TestWithParam would bring in ::testing::Test a
// second time.
class ModuleTrustCaseTest : public ModuleTrustTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(ModuleTrustCaseTest, ChecksOwnersModesAndSize) {
  const TrustCase& c = GetParam();
  // The skip has to come before the change, as chown to another user fails without root.
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << test::kRootOnlySkip << "giving a file away needs root";
  c.change(File(), Folder());
  const std::string refusal = Refusal(File());
  if (*c.refusal == '\0') {
    EXPECT_EQ(refusal, "");
  } else {
    // rfind with position 0 tests for a prefix, so the rest of the message, such as a folder name,
    // may vary.
    EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
  }
  chmod(Folder().c_str(), 0700);  // lets the folder go
}

// ASSERT needs a function returning void and leaves only this helper; the test is marked as failed
// but goes on.
void Chmod(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0); }
// A group of -1 leaves the file's group as it is.
void Chown(const std::string& path, uid_t owner) { ASSERT_EQ(chown(path.c_str(), owner, -1), 0); }

// Write access for others matters for the folders above as well, since whoever can write there can
// swap what lies below. The sticky bit lifts that, because it lets only owners and root rename or
// delete entries, but the file's own owner is still checked. In a 64-bit ELF file, 100 bytes cover
// the 64-byte header and end inside the first program header, so it counts as truncated. Three
// bytes are too few for the four-byte ELF mark, so the size check does not apply and the file is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleTrustCaseTest,
    ::testing::Values(
        TrustCase{"GroupWritable", [](auto& file, auto&) { Chmod(file, 0664); }, "it is writable by group or others",
                  false},
        TrustCase{"OthersWritable", [](auto& file, auto&) { Chmod(file, 0646); }, "it is writable by group or others",
                  false},
        TrustCase{"ReadOnlyForAll", [](auto& file, auto&) { Chmod(file, 0444); }, "", false},
        TrustCase{"NotARegularFile", [](auto& file, auto&) { fs::remove(file); fs::create_directory(file); },
                  "it is not a regular file", false},
        TrustCase{"Missing", [](auto& file, auto&) { fs::remove(file); }, "it cannot be found", false},
        TrustCase{"FolderWritableByOthers", [](auto&, auto& folder) { Chmod(folder, 0777); }, "its folder ", false},
        TrustCase{"FolderWritableByGroup", [](auto&, auto& folder) { Chmod(folder, 0770); }, "its folder ", false},
        TrustCase{"StickyFolderWritableByOthers", [](auto&, auto& folder) { Chmod(folder, 01777); }, "", false},
        TrustCase{"ParentFolderWritableByOthers",
                  [](auto&, auto& folder) { Chmod(fs::path(folder).parent_path().string(), 0777); }, "its folder ",
                  false},
        TrustCase{"OwnedBySomeoneElse", [](auto& file, auto&) { Chown(file, kSomeoneElse); },
                  "it belongs to user id 65534", true},
        TrustCase{"FolderOwnedBySomeoneElse", [](auto&, auto& folder) { Chown(folder, kSomeoneElse); },
                  "its folder ", true},
        TrustCase{"StickyFolderButSomeoneElsesFile",
                  [](auto& file, auto& folder) { Chmod(folder, 01777); Chown(file, kSomeoneElse); },
                  "it belongs to user id 65534", true},
        TrustCase{"Truncated", [](auto& file, auto&) { fs::resize_file(file, fs::file_size(file) / 2); },
                  "it is truncated", false},
        TrustCase{"TruncatedWithinItsHeaders", [](auto& file, auto&) { fs::resize_file(file, 100); },
                  "it is truncated", false},
        TrustCase{"NoElfFileAtAll", [](auto& file, auto&) { fs::resize_file(file, 3); }, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rastova::win
