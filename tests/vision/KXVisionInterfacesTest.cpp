/*
 * Guards the binary contract with the vision plug-in: the place of each tested operation in its
 * interface's call table, and the sizes of the records passed across. PositionOf reads the place
 * out of a member pointer, the POSITION macro packs it with a readable name and the expected
 * number, and one parameterized test compares the two. Inserting, removing or reordering a virtual
 * operation shifts those after it, and the tests for the shifted ones then fail by name.
 */
#include "lib/vision/KXVisionInterfaces.h"

#include <cstring>

#include <gtest/gtest.h>

namespace rastova {
namespace {

// Position of a virtual operation in its interface's call table, read from
// the member pointer (Itanium C++ ABI: one plus the byte offset in the table).
template <typename Member>
std::ptrdiff_t PositionOf(Member member) {
  // Mirrors the two machine words of a member function pointer. For a virtual operation the first
  // word holds the table offset plus one instead of an address.
  struct {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  } representation;
  // Stops the build on a platform whose member pointers have another size, where the copy below
  // would read nonsense.
  static_assert(sizeof(member) == sizeof(representation));
  // Copying the bytes avoids reading the pointer through an unrelated type, which the language
  // does not allow.
  std::memcpy(&representation, &member, sizeof(member));
  EXPECT_EQ(representation.pointer % sizeof(void*), 1u) << "not a virtual operation";
  // With 8-byte pointers the third operation has offset 16 and is stored as 17, so (17 - 1) / 8 =
  // 2, the position expected for Release.
  return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
}

struct PositionCase {
  const char* name;
  // Worked out while the parameter list is being built, before the test body runs.
  std::ptrdiff_t position;
  std::ptrdiff_t expected;
};

class InterfacePositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(InterfacePositionTest, OperationHasItsTablePosition) {
  EXPECT_EQ(GetParam().position, GetParam().expected);
}

// The name is joined from both arguments, for instance TKXVisionText_getText. This keeps it unique
// where two interfaces share an operation name, as getInfo does, and test names have to be unique
// within a suite.
#define POSITION(Interface, operation, expected) \
  PositionCase { #Interface "_" #operation, PositionOf(&Interface::operation), expected }

// Positions count from the start of the whole table, inherited operations included. That is why
// getClassName of the base stands at 3, right after the three operations of TKXVisionUnknown.
INSTANTIATE_TEST_SUITE_P(
    Table, InterfacePositionTest,
    ::testing::Values(POSITION(TKXVisionUnknown, QueryInterface, 0), POSITION(TKXVisionUnknown, AddRef, 1),
                      POSITION(TKXVisionUnknown, Release, 2), POSITION(TKXVisionBase, getClassName, 3),
                      POSITION(TKXVisionBase, getLastError, 4), POSITION(TKXVisionBase, clone, 5),
                      POSITION(TKXVisionLibrary, createImage, 10),
                      POSITION(TKXVisionLibrary, createImageOverBuffer, 13),
                      POSITION(TKXVisionLibrary, loadClassifier, 17),
                      POSITION(TKXVisionLibrary, createObjectTracker, 59),
                      POSITION(TKXVisionLibrary, createObjectsFinder, 60), POSITION(TKXVisionLibrary, getInfo, 67),
                      POSITION(TKXVisionText, getText, 12), POSITION(TKXVisionImage, getWidth, 10),
                      POSITION(TKXVisionImage, getHeight, 11), POSITION(TKXVisionImage, getChannels, 12),
                      POSITION(TKXVisionImage, getDepth, 13), POSITION(TKXVisionImage, getRowLength, 14),
                      POSITION(TKXVisionImage, setResolution, 16), POSITION(TKXVisionImage, getRowPointer, 17),
                      POSITION(TKXVisionImage, getAlphaChannel, 30), POSITION(TKXVisionImage, hasAlphaChannel, 32),
                      POSITION(TKXVisionImage, convert, 41), POSITION(TKXVisionImage, copyFromMemory, 85),
                      POSITION(TKXVisionObjectTracker, initialize, 6), POSITION(TKXVisionObjectTracker, track, 7),
                      POSITION(TKXVisionObjectsFinder, addClassifier, 6),
                      POSITION(TKXVisionObjectsFinder, findObjects, 8),
                      POSITION(TKXVisionObjectsFinder, getCount, 9), POSITION(TKXVisionObjectsFinder, getRect, 10),
                      POSITION(TKXLibLibrary, getInfo, 7),
                      // Unused positions are real slots, so later ones keep their place.
                      POSITION(TKXVisionImage, reserved84, 84), POSITION(TKXVisionLibrary, reserved66, 66)),
    [](const ::testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.name); });

#undef POSITION

// The static_asserts already fail while compiling. The rotated rectangle is the plain one's 16
// bytes with a 4-byte angle behind them, so its angle has to start at 16.
TEST(VisionRecordsTest, HaveThePublishedLayout) {
  static_assert(sizeof(TKXVisionRect) == 16);
  static_assert(sizeof(TKXVisionRotatedRect) == 20);
  static_assert(offsetof(TKXVisionRotatedRect, angle) == 16);
  EXPECT_EQ(static_cast<std::uint32_t>(kxvDepth1Bit), 0xA0000001u);
  EXPECT_TRUE(KXVisionFailed(kxvsNotImplemented));
  EXPECT_FALSE(KXVisionFailed(kxvsOk));
}

}  // namespace
}  // namespace rastova
