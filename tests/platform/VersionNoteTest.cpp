/*
 * Checks that ReadFileVersion() finds the four-part version in an ELF note, and finds none in
 * files that have no such note. TElfBuilder makes minimal ELF images in several shapes; the shape
 * tests write them to a temporary folder, whole, cut short or with random bytes changed, and read
 * them back. Further tests read this program's own stamped note and the text form of a version.
 */
#include "platform/win/VersionNote.h"

#include <filesystem>
#include <random>

#include <elf.h>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace rastova::win {
namespace {

// Builds small ELF files around a version note: 32- or 64-bit, either byte
// order, the note reached through a section header or a program header.
struct ElfShape {
  const char* name;
  bool is64;
  bool bigEndian;
  bool viaSections;
};

// Lays out the header, then two notes, then the table that points to them. The table comes last
// because it needs the offset and size of the notes, and the header is patched once the table's
// place is known. Build() starts from an empty image each time.
class TElfBuilder {
public:
  explicit TElfBuilder(const ElfShape& shape) : shape_(shape) {}

  std::string Build(const TFileVersion& version) {
    // The header is 64 bytes long in the 64-bit format and 52 in the 32-bit one; most later
    // offsets differ between the two as well, hence the pairs of numbers.
    const std::size_t headerSize = shape_.is64 ? 64 : 52;
    bytes_.assign(headerSize, '\0');
    bytes_.replace(0, 4, "\x7f" "ELF");
    bytes_[4] = shape_.is64 ? 2 : 1;
    bytes_[5] = shape_.bigEndian ? 2 : 1;
    bytes_[6] = 1;
    Put(16, 3, 2);  // shared object

    const std::size_t notes = bytes_.size();
    // A reader has to step over this note by its sizes, 12 + 4 + 4 = 20 bytes, to reach the one it
    // wants.
    AppendNote("GNU", 3, std::string(4, 'x'));  // someone else's note first
    std::string desc(8, '\0');
    // Each part takes two bytes in the file's byte order: little-endian {10, 2, 65535, 7} gives 0A
    // 00 02 00 FF FF 07 00.
    for (int i = 0; i < 4; ++i) PutInto(desc, 2 * static_cast<std::size_t>(i), version[static_cast<std::size_t>(i)], 2);
    AppendNote("KXVersion", 1, desc);
    const std::size_t notesSize = bytes_.size() - notes;

    const std::size_t table = bytes_.size();
    if (shape_.viaSections) {
      const std::size_t entry = shape_.is64 ? 64 : 40;
      bytes_.append(2 * entry, '\0');  // the null section, then the notes
      // Index 0 is reserved for the null section, so the note section is the second entry and the
      // header below counts two.
      const std::size_t sh = table + entry;
      Put(sh + 4, SHT_NOTE, 4);
      // Offset, size and alignment of the notes, each as wide as a word of the format. The
      // alignment of 4 has to agree with the padding in AppendNote().
      Put(sh + (shape_.is64 ? 24 : 16), notes, Word());
      Put(sh + (shape_.is64 ? 32 : 20), notesSize, Word());
      Put(sh + (shape_.is64 ? 48 : 32), 4, Word());
      Put(shape_.is64 ? 40 : 32, table, Word());
      Put(shape_.is64 ? 58 : 46, entry, 2);
      Put(shape_.is64 ? 60 : 48, 2, 2);
    } else {
      // Segments have no reserved first entry, so a single one is enough. The section fields of
      // the header stay zero, which leaves the program header as the only way to the notes.
      const std::size_t entry = shape_.is64 ? 56 : 32;
      bytes_.append(entry, '\0');
      Put(table, PT_NOTE, 4);
      Put(table + (shape_.is64 ? 8 : 4), notes, Word());
      Put(table + (shape_.is64 ? 32 : 16), notesSize, Word());
      Put(table + (shape_.is64 ? 48 : 28), 4, Word());
      Put(shape_.is64 ? 32 : 28, table, Word());
      Put(shape_.is64 ? 54 : 42, entry, 2);
      Put(shape_.is64 ? 56 : 44, 1, 2);
    }
    return bytes_;
  }

private:
  int Word() const { return shape_.is64 ? 8 : 4; }

  void PutInto(std::string& target, std::size_t offset, std::uint64_t value, int size) const {
    for (int i = 0; i < size; ++i) {
      // Big-endian puts the highest byte first: for 0x0102 in two bytes the shifts are 8 and 0,
      // giving 01 02; little-endian shifts by 0 and 8 and gives 02 01.
      const int shift = 8 * (shape_.bigEndian ? size - 1 - i : i);
      target[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
  }
  void Put(std::size_t offset, std::uint64_t value, int size) { PutInto(bytes_, offset, value, size); }

  void AppendNote(const std::string& name, std::uint32_t type, const std::string& desc) {
    const std::size_t at = bytes_.size();
    // The size stored in a note counts the name's closing zero, but not the padding.
    const std::size_t nameSize = name.size() + 1;
    // Rounds up to a multiple of 4: KXVersion with its zero is 10 bytes and takes 12, so its
    // description starts 24 bytes into the note.
    const auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
    bytes_.append(12 + padded(nameSize) + padded(desc.size()), '\0');
    Put(at, nameSize, 4);
    Put(at + 4, desc.size(), 4);
    Put(at + 8, type, 4);
    bytes_.replace(at + 12, name.size(), name);
    bytes_.replace(at + 12 + padded(nameSize), desc.size(), desc);
  }

  ElfShape shape_;
  std::string bytes_;
};

class VersionNoteShapeTest : public ::testing::TestWithParam<ElfShape> {
protected:
  std::optional<TFileVersion> VersionOf(const std::string& bytes) {
    return ReadFileVersion(folder_.Write("module.dll", bytes).string());
  }
  test::TTempFolder folder_;
};

TEST_P(VersionNoteShapeTest, ReadsTheFourParts) {
  // 65535 fills all 16 bits of a part, so a signed or narrower reading would show.
  const std::string file = TElfBuilder(GetParam()).Build({10, 2, 65535, 7});
  EXPECT_EQ(VersionOf(file), (TFileVersion{10, 2, 65535, 7}));
}

TEST_P(VersionNoteShapeTest, EveryTruncationGivesNoVersionOrTheRightOne) {
  const std::string file = TElfBuilder(GetParam()).Build({1, 2, 3, 4});
  // Even the loss of the last byte counts. The 64-bit image with sections has 64 + 20 + 32 bytes
  // before its table of 128, 244 in all, and at 243 the incomplete table must be refused.
  for (std::size_t length = 0; length < file.size(); ++length) {
    const auto version = VersionOf(file.substr(0, length));
    // The tables stand last: any cut loses the way to the note.
    EXPECT_EQ(version, std::nullopt) << "cut at " << length;
  }
}

TEST_P(VersionNoteShapeTest, CorruptBytesNeverGiveAnotherVersion) {
  const std::string file = TElfBuilder(GetParam()).Build({1, 2, 3, 4});
  // The name takes 12 bytes with its padding, so this is the first of the 8 bytes that hold the
  // version.
  const std::size_t desc = file.find("KXVersion") + 12;
  // The fixed seed repeats the same corruptions on each run, so a reported round can be
  // reproduced.
  std::mt19937 random(1234);
  for (int round = 0; round < 300; ++round) {
    std::string corrupt = file;
    bool descChanged = false;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      const std::size_t at = random() % corrupt.size();
      // About half of the changes write 0xFF, which turns sizes and offsets into huge values and
      // tries the range checks.
      corrupt[at] = static_cast<char>(random() % 2 ? 0xFF : random() & 0xFF);
      // Once the version's own bytes are hit, a different version is a legitimate reading, so such
      // a round only has to end without a crash.
      descChanged = descChanged || (at >= desc && at < desc + 8);
    }
    const auto version = VersionOf(corrupt);
    // Offsets and sizes gone wrong lose the note; they never lead elsewhere.
    if (!descChanged) {
      EXPECT_TRUE(!version || *version == (TFileVersion{1, 2, 3, 4})) << "round " << round;
    }
  }
}

// Both table kinds are covered in each byte order and each word size, though not in every
// combination of the three.
INSTANTIATE_TEST_SUITE_P(Shapes, VersionNoteShapeTest,
                         ::testing::Values(ElfShape{"Elf64LittleSections", true, false, true},
                                           ElfShape{"Elf64LittleSegments", true, false, false},
                                           ElfShape{"Elf32LittleSections", false, false, true},
                                           ElfShape{"Elf32LittleSegments", false, false, false},
                                           ElfShape{"Elf64BigSections", true, true, true},
                                           ElfShape{"Elf32BigSegments", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VersionNoteTest, StampedExecutableCarriesItsNote) {
  // This test program is stamped by rastova_version_note() in its CMakeLists.
  EXPECT_EQ(ReadFileVersion("/proc/self/exe"), (TFileVersion{3, 4, 5, 6}));
}

TEST(VersionNoteTest, NoteSurvivesInACopyAndTruncationsOfTheRealFileNeverCrash) {
  test::TTempFolder folder;
  const auto copy = folder.Path() / "copy";
  std::filesystem::copy_file("/proc/self/exe", copy);
  EXPECT_EQ(ReadFileVersion(copy.string()), (TFileVersion{3, 4, 5, 6}));
  const auto size = std::filesystem::file_size(copy);
  for (std::uintmax_t length : {std::uintmax_t{0}, std::uintmax_t{3}, std::uintmax_t{63}, std::uintmax_t{4096},
                                size / 2, size - 1}) {
    std::filesystem::resize_file(copy, length);
    const auto version = ReadFileVersion(copy.string());
    EXPECT_TRUE(!version || *version == (TFileVersion{3, 4, 5, 6})) << "cut at " << length;
  }
}

TEST(VersionNoteTest, WhatIsNoElfFileHasNoVersion) {
  test::TTempFolder folder;
  EXPECT_EQ(ReadFileVersion((folder.Path() / "missing").string()), std::nullopt);
  // A folder can be opened for reading like a file, but its content cannot be read as one.
  EXPECT_EQ(ReadFileVersion(folder.Path().string()), std::nullopt);
  EXPECT_EQ(ReadFileVersion(folder.Write("text.dll", "just some text, long enough to be a header").string()),
            std::nullopt);
  EXPECT_EQ(ReadFileVersion(folder.Write("empty.dll", "").string()), std::nullopt);
  EXPECT_EQ(ReadFileVersion("/dev/null"), std::nullopt);
}

TEST(VersionNoteTest, TextHasFourDecimalParts) {
  EXPECT_EQ(FileVersionText({10, 0, 0, 0}), "10.0.0.0");
  EXPECT_EQ(FileVersionText({65535, 1, 22, 333}), "65535.1.22.333");
}

}  // namespace
}  // namespace rastova::win
