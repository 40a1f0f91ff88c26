// Storage kinds: memory (single block and segments), temporary files and
// platform bitmaps, row access on each, and the moves between them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <regex>
#include <thread>

#include "BitmapTestSupport.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/core/kxException.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Canvas.h"
#include "platform/win/System.h"
#include "tests/support/TempFolder.h"

namespace rastova {
namespace {

namespace fs = std::filesystem;

// Checks that a bitmap keeps its pixels, geometry, palette and alpha whichever storage holds it,
// and that its getters describe the storage as it currently is. The parameterised suite paints the
// same pattern into each kind and compares it with a plain reference bitmap. The file tests point
// the temporary path at a folder of their own, then look there both for named files and for files
// that are deleted but still open. The platform tests change the bitmap handed out by
// PlatformBitmap directly and expect the owner to follow. A file threshold is set before Allocate,
// because that call picks the storage.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// A bitmap in the wanted storage kind with a recognisable pattern.
struct TStorageCase {
  const char* name;
  TKXLocation location;
};

// Runs each test once per storage kind, with a temporary folder of its own so that file storage
// never mixes with another test's.
class KXBitmapStorageKindTest : public ::testing::TestWithParam<TStorageCase> {
protected:
  // Returns void because the ASSERT macros need it. A failed assertion here leaves only this
  // helper, so the calling test still carries on with the bitmap as it is.
  void Make(TKXBitmap& bitmap, std::int32_t width, std::int32_t height) {
    // With a threshold of 0 an image of any size goes to a file.
    if (GetParam().location == kxFile) bitmap.SetFileThreshold(0);
    ASSERT_TRUE(bitmap.Allocate(width, height, kx24RGB));
    if (GetParam().location == kxTBitmap) bitmap.SetLocation(kxTBitmap);
    ASSERT_EQ(bitmap.Location(), GetParam().location);
    // Painted after the last move, so the pattern is written through the storage under test and
    // not carried over by the move.
    test::PaintPattern(bitmap);
  }
  // Declared before tempPath, whose initialiser reads the folder's path. Destruction runs the
  // other way round, so the folder outlives the path setting.
  test::TTempFolder folder;
  test::TScopedTempPath tempPath{folder.Path().string()};
};

// Row order changes where a row lies in storage, not what its y means, so the comparison by
// coordinates has to hold in both directions.
TEST_P(KXBitmapStorageKindTest, SetRowOrderKeepsEveryPixelWhereItIs) {
  TKXBitmap bitmap, reference(7, 5, kx24RGB);
  Make(bitmap, 7, 5);
  test::PaintPattern(reference);
  bitmap.SetRowOrder(kxTopDown);
  EXPECT_EQ(bitmap.RowOrder(), kxTopDown);
  EXPECT_TRUE(test::SamePixels(bitmap, reference));
  bitmap.SetRowOrder(kxBottomUp);
  EXPECT_TRUE(test::SamePixels(bitmap, reference));
}

// For file storage this is more than ScanLine offers, where fetching another row ends the previous
// one. Locked rows need memory that stays put until UnlockRow.
TEST_P(KXBitmapStorageKindTest, TwoLockedRowsAreValidAtOnce) {
  TKXBitmap bitmap;
  Make(bitmap, 7, 5);
  std::uint8_t* a = bitmap.LockRow(1);
  std::uint8_t* b = bitmap.LockRow(3);
  a[0] = 11;
  b[0] = 33;
  bitmap.ScanLine(4);  // a plain row access in between
  EXPECT_EQ(a[0], 11);
  EXPECT_EQ(b[0], 33);
  bitmap.UnlockRow(3);
  bitmap.UnlockRow(1);
  // Read again after unlocking, which shows that the changes reached the storage and not just the
  // locked memory.
  EXPECT_EQ(bitmap.ScanLine(1)[0], 11);
  EXPECT_EQ(bitmap.ScanLine(3)[0], 33);
}

TEST_P(KXBitmapStorageKindTest, PixelsSurviveAMoveToAnotherKind) {
  TKXBitmap bitmap, reference(9, 6, kx24RGB);
  Make(bitmap, 9, 6);
  test::PaintPattern(reference);
  // Picks a kind that differs from the current one: memory and file go to the platform, the
  // platform goes to memory.
  bitmap.SetLocation(GetParam().location == kxTBitmap ? kxMemory : kxTBitmap);
  EXPECT_TRUE(test::SamePixels(bitmap, reference));
}

TEST_P(KXBitmapStorageKindTest, FillAndFlipWorkOnEveryKind) {
  TKXBitmap bitmap;
  Make(bitmap, 5, 4);
  bitmap.Fill(0x102030);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(4, 3)), 0x102030);
  bitmap.SetPixelRGB(0, 0, 0xFFFFFF);
  bitmap.Flip(kxfVertical);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(0, 3)), 0xFFFFFF);
  bitmap.Flip(kxfHorizontal);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(4, 3)), 0xFFFFFF);
  // The corner the white pixel left must hold the fill colour again, so the flip exchanged the
  // columns instead of copying one over the other.
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(0, 3)), 0x102030);
}

TEST_P(KXBitmapStorageKindTest, ConversionWorksOnEveryKind) {
  TKXBitmap bitmap;
  Make(bitmap, 5, 4);
  bitmap.SetPixelRGB(2, 1, 0x1E140A);  // red 30, green 20, blue 10
  bitmap.SetPixelFormat(kx8g);
  EXPECT_EQ(bitmap.PixelFormat(), kx8g);
  EXPECT_EQ(bitmap.Pixel8(2, 1), 21);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KXBitmapStorageKindTest,
                         ::testing::Values(TStorageCase{"Memory", kxMemory}, TStorageCase{"File", kxFile},
                                           TStorageCase{"Platform", kxTBitmap}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bottom-up storage puts row 0 at the highest address, so ScanLine(0) - ScanLine(1) is plus one
// row length; top-down reverses the sign. File storage is left out because two of its plain
// ScanLine pointers are not valid together.
TEST(KXBitmapRowsTest, TopDownRowsFollowEachOtherUpwardsInMemoryAndPlatformStorage) {
  for (TKXLocation location : {kxMemory, kxTBitmap}) {
    TKXBitmap bitmap(10, 4, kx24RGB);
    bitmap.SetLocation(location);
    EXPECT_EQ(bitmap.ScanLine(0) - bitmap.ScanLine(1), bitmap.RowLength()) << "bottom-up, kind " << int(location);
    bitmap.SetRowOrder(kxTopDown);
    EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), bitmap.RowLength()) << "top-down, kind " << int(location);
  }
}

TEST(KXBitmapFileTest, ImagesAboveTheThresholdLiveInAPrivateTemporaryFile) {
  test::TTempFolder folder;
  test::TScopedTempPath tempPath(folder.Path().string());
  {
    // The inner scope destroys the bitmap while the folder still exists, so the check after it can
    // see that the file is gone.
    TKXBitmap bitmap;
    // The image needs 20 * 20 = 400 bytes, well above this threshold.
    bitmap.SetFileThreshold(100);
    ASSERT_TRUE(bitmap.Allocate(20, 20, kx8g));
    EXPECT_EQ(bitmap.Location(), kxFile);
    EXPECT_TRUE(FilesIn(folder.Path()).empty()) << "no name is left for a killed process to leave behind";
    // The file has lost its name but is still open, so it is found through the open handle. Its
    // former name is matched against IMG- and eight uppercase hex digits.
    const auto files = test::OpenDeletedFilesIn(folder.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].oldName.filename().string(), std::regex("IMG-[0-9A-F]{8}\\.tmp")));
    EXPECT_EQ(fs::file_size(files[0].entry), 20u * 20u);
    // Only the owner may read or write the file; group and others get no permission bits.
    EXPECT_EQ(fs::status(files[0].entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_TRUE(test::OpenDeletedFilesIn(folder.Path()).empty()) << "the storage goes with the bitmap";
}

TEST(KXBitmapFileTest, OnlyTheLatestScanLineOfAFileBitmapIsLive) {
  test::TTempFolder folder;
  test::TScopedTempPath tempPath(folder.Path().string());
  TKXBitmap bitmap;
  bitmap.SetFileThreshold(0);
  ASSERT_TRUE(bitmap.Allocate(8, 3, kx8g));
  // The pointer is used within the statement and not kept, since the next ScanLine call may
  // invalidate it.
  bitmap.ScanLine(0)[0] = 1;
  bitmap.ScanLine(1)[0] = 2;  // releases and writes back row 0
  EXPECT_EQ(bitmap.ScanLine(0)[0], 1);
  EXPECT_EQ(bitmap.ScanLine(1)[0], 2);
}

TEST(KXBitmapFileTest, ReadOnlyAccessDoesNotWriteRowsBack) {
  test::TTempFolder folder;
  test::TScopedTempPath tempPath(folder.Path().string());
  TKXBitmap bitmap;
  bitmap.SetFileThreshold(0);
  ASSERT_TRUE(bitmap.Allocate(8, 3, kx8g, 5.0));
  // Without kxaWrite a row can still be changed in its buffer, but the change is dropped when
  // another row replaces it. Row 2 therefore reads 5 again, the value from Allocate, and not 99.
  bitmap.Access = TKXAccess{kxaRead};
  bitmap.ScanLine(2)[0] = 99;
  bitmap.ScanLine(1);
  bitmap.Access = TKXAccess{kxaRead, kxaWrite};
  EXPECT_EQ(bitmap.ScanLine(2)[0], 5);
}

TEST(KXBitmapFileTest, ATemporaryFolderThatCannotBeWrittenFallsBackToMemory) {
  test::TTempFolder folder;
  // An ordinary file stands where the folder should be, so no temporary file can be created
  // beneath it. The 256-byte image is above the threshold of 10, so a file is tried first and
  // memory is the fallback.
  const fs::path blocker = folder.Write("not-a-folder", "x");
  test::TScopedTempPath tempPath(blocker.string());
  TKXBitmap bitmap;
  bitmap.SetFileThreshold(10);
  ASSERT_TRUE(bitmap.Allocate(16, 16, kx8g));
  EXPECT_EQ(bitmap.Location(), kxMemory);
  bitmap.SetPixel8(15, 15, 8);
  EXPECT_EQ(bitmap.Pixel8(15, 15), 8);
}

TEST(KXBitmapFileTest, AnImageNoStorageCanHoldFailsCleanly) {
  test::TTempFolder folder;
  test::TScopedTempPath tempPath(folder.Path().string());
  TKXBitmap bitmap;
  bitmap.SetFileThreshold(0);
  EXPECT_FALSE(bitmap.Allocate(1000000, 100000, kx48RGB));  // 600 GB
  EXPECT_TRUE(bitmap.IsEmpty());
  // A failed Allocate leaves the bitmap empty and does not keep the size that was asked for.
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_TRUE(FilesIn(folder.Path()).empty());
  EXPECT_TRUE(test::OpenDeletedFilesIn(folder.Path()).empty()) << "a failed build keeps no file open";
  TKXBitmap platform;
  platform.SetLocation(kxTBitmap);
  // At 24 bits this still needs 300 GB. Platform storage reports the failure through the return
  // value as well, and ScanLine on the empty bitmap gives null.
  EXPECT_FALSE(platform.Allocate(1000000, 100000, kx24RGB));
  EXPECT_TRUE(platform.IsEmpty());
  EXPECT_EQ(platform.ScanLine(0), nullptr);
}

TEST(KXBitmapFileTest, AssignImageBetweenTwoFilesCopiesTheWholeContent) {
  test::TTempFolder folder;
  test::TScopedTempPath tempPath(folder.Path().string());
  TKXBitmap source, target;
  source.SetFileThreshold(0);
  // The target gets its own threshold of 0; with it the copy runs from file to file.
  target.SetFileThreshold(0);
  ASSERT_TRUE(source.Allocate(33, 17, kx24RGB));
  test::PaintPattern(source);
  target.AssignImage(source);
  EXPECT_EQ(target.Location(), kxFile);
  EXPECT_TRUE(test::SamePixels(source, target));
}

TEST(KXBitmapFileTest, SetLocationFileOnASmallImageStaysInMemory) {
  TKXBitmap bitmap(5, 5, kx8g, 7.0);
  // Asking for kxFile does not force a small image out of memory, and no error is raised. In the
  // other tests a threshold below the image's size is what sends it to a file.
  bitmap.SetLocation(kxFile);
  EXPECT_EQ(bitmap.Location(), kxMemory);
  EXPECT_EQ(bitmap.Pixel8(4, 4), 7);
}

// An image above what one block of global memory serves is split into
// segments; the memory is reserved, never touched beyond a few rows.
constexpr std::uint64_t kHugeBytes = 1100000ull * 2000ull;

TEST(KXBitmapSegmentTest, AHugeImageIsSplitIntoSegments) {
  // The image takes 2.2 GB, so the test runs only with at least 4.4 GB of physical memory.
  if (win::TotalPhysicalMemory() < 2 * kHugeBytes) GTEST_SKIP() << "segments are kept within physical memory";
  TKXBitmap bitmap;
  bitmap.SetAllocatorKind(1);
  // The highest possible threshold keeps the size alone from sending the image to a file.
  bitmap.SetFileThreshold(INT64_MAX);
  ASSERT_TRUE(bitmap.Allocate(1100000, 2000, kx8g));
  EXPECT_EQ(bitmap.Location(), kxMemory);
  EXPECT_EQ(bitmap.SegmentCount(), 4);
  bitmap.SetPixel8(5, 0, 1);
  bitmap.SetPixel8(5, 1999, 2);
  bitmap.SetPixel8(1099999, 1000, 3);
  EXPECT_EQ(bitmap.Pixel8(5, 0), 1);
  EXPECT_EQ(bitmap.Pixel8(5, 1999), 2);
  EXPECT_EQ(bitmap.Pixel8(1099999, 1000), 3);
  EXPECT_EQ(bitmap.Pixel8(0, 1500), 0);
  // In a single bottom-up block, row 0 would lie exactly 1999 row lengths above row 1999. An
  // inequality means the two rows are in different segments.
  EXPECT_NE(bitmap.ScanLine(0), bitmap.ScanLine(1999) + bitmap.RowLength() * 1999) << "rows in separate blocks";
}

TEST(KXBitmapSegmentTest, WithoutSegmentsAHugeImageFallsBackToAFile) {
  test::TTempFolder folder;
  if (fs::space(folder.Path()).available < 2 * kHugeBytes) GTEST_SKIP() << "not enough room for the file";
  test::TScopedTempPath tempPath(folder.Path().string());
  // This setting is shared by the whole process, so it has to be put back before other tests
  // allocate.
  SettingsInstance()->SetAllowSegmentedMemory(false);
  TKXBitmap bitmap;
  bitmap.SetAllocatorKind(1);
  bitmap.SetFileThreshold(INT64_MAX);
  const bool built = bitmap.Allocate(1100000, 2000, kx8g);
  // Restored before the assertion, which would otherwise return early on failure and leave
  // segments switched off for later tests.
  SettingsInstance()->SetAllowSegmentedMemory(true);
  ASSERT_TRUE(built);
  // The file is used despite the maximum threshold, because memory could not hold the image in one
  // block.
  EXPECT_EQ(bitmap.Location(), kxFile);
  EXPECT_EQ(bitmap.SegmentCount(), 0);
}

TEST(KXBitmapPlatformTest, SixteenBitGrayBecomesEightBitGrayWithARamp) {
  TKXBitmap bitmap;
  bitmap.SetLocation(kxTBitmap);
  // Allocate succeeds although it delivers another format than requested, so callers have to read
  // PixelFormat afterwards. The gray ramp makes index i stand for gray level i.
  ASSERT_TRUE(bitmap.Allocate(4, 3, kx16g));
  EXPECT_EQ(bitmap.PixelFormat(), kx8g);
  EXPECT_EQ(bitmap.BitsPerPixel(), 8);
  EXPECT_TRUE(bitmap.PlatformBitmap()->ColorTableIsGrayRamp());
}

// The move used to copy the 16-bit words' raw bytes into the 8-bit rows.
TEST(KXBitmapPlatformTest, MovingSixteenBitGrayToThePlatformKeepsTheHighBytes) {
  TKXBitmap bitmap(4, 2, kx16g);
  bitmap.SetPixel16(0, 0, 0x1234);
  bitmap.SetPixel16(3, 1, 0xFEDC);
  bitmap.SetLocation(kxTBitmap);
  EXPECT_EQ(bitmap.PixelFormat(), kx8g);
  EXPECT_EQ(bitmap.Pixel8(0, 0), 0x12);
  // Copying raw bytes would spread 0x1234 over two pixels as 0x34 and 0x12. The zero here shows
  // that each word gives exactly one byte, its high one.
  EXPECT_EQ(bitmap.Pixel8(1, 0), 0);
  EXPECT_EQ(bitmap.Pixel8(3, 1), 0xFE);
}

TEST(KXBitmapPlatformTest, FormatsThePlatformCannotHoldRaiseTheirName) {
  // The second member is the text expected in the message. For kx48RGB that text is kxRGB48, so it
  // cannot be derived from the enumerator.
  const std::pair<TKXPixelFormat, const char*> cases[] = {
      {kx32f, "kx32f"}, {kxCMYK, "kxCMYK"}, {kx48RGB, "kxRGB48"}, {kxCIELab, "kxCIELab"}};
  for (const auto& [format, name] : cases) {
    TKXBitmap bitmap;
    bitmap.SetLocation(kxTBitmap);
    try {
      bitmap.Allocate(4, 3, format);
      // Records the failure without leaving the test, so the remaining formats are still tried.
      ADD_FAILURE() << name << ": no exception";
    } catch (const EKXException& e) {
      EXPECT_EQ(std::string(e.what()), std::string(name) + " pixel format is not supported when Location=kxTBitmap");
    }
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_TRUE(bitmap.IsEmpty());
  }
}

TEST(KXBitmapPlatformTest, SetLocationPlatformKeepsPixelsAndGivesBottomUp) {
  TKXBitmap bitmap(6, 4, kx24RGB), reference(6, 4, kx24RGB);
  test::PaintPattern(bitmap);
  test::PaintPattern(reference);
  // Moving to the platform resets the row order to bottom-up. The logical pixels must stay the
  // same although the rows are stored the other way round.
  bitmap.SetRowOrder(kxTopDown);
  bitmap.SetLocation(kxTBitmap);
  EXPECT_EQ(bitmap.Location(), kxTBitmap);
  EXPECT_EQ(bitmap.RowOrder(), kxBottomUp);
  EXPECT_TRUE(test::SamePixels(bitmap, reference));
}

TEST(KXBitmapPlatformTest, SetLocationKeepsTheAlphaChannelAndPalette) {
  TKXBitmap bitmap(4, 4, kx8p);
  // Entry 3 is checked twice after the move: through a pixel that uses it, and directly in the
  // platform bitmap's color table.
  bitmap.SetPaletteEntry(3, TRGB{9, 8, 7});
  bitmap.SetPixel8(1, 1, 3);
  bitmap.SetAlpha(2, 2, 17);
  bitmap.SetLocation(kxTBitmap);
  EXPECT_EQ(bitmap.GetPixelRGB(1, 1), (TRGB{9, 8, 7}));
  EXPECT_EQ(bitmap.Alpha(2, 2), 17);
  EXPECT_EQ(bitmap.PlatformBitmap()->ColorTable()[3], (TRGB{9, 8, 7}));
}

class KXBitmapCanvasTest : public ::testing::TestWithParam<TKXRowOrder> {};

TEST_P(KXBitmapCanvasTest, ALineAtYZeroLandsOnScanLineZero) {
  TKXBitmap bitmap(12, 6, kx24RGB);
  bitmap.SetRowOrder(GetParam());
  // Asking for the canvas moves the bitmap to platform storage, which drops the row order set
  // above.
  gdi::TCanvas* canvas = bitmap.PlatformCanvas();
  ASSERT_NE(canvas, nullptr);
  bitmap.SetRowOrder(GetParam());  // the move to the platform gives bottom-up
  // Canvas colours hold red in the low byte, so 0x0000FF is red here and reads back as 0xFF0000.
  canvas->Pen().SetColor(0x0000FF);
  canvas->MoveTo(0, 0);
  canvas->LineTo(11, 0);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(5, 0)), 0xFF0000);
  for (int y = 1; y < 6; ++y) EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(5, y)), 0) << "row " << y;
  // Byte 17 is the red byte of pixel 5, as each pixel is stored blue, green, red. This checks the
  // raw row as well as the getter.
  EXPECT_EQ(bitmap.ScanLine(0)[5 * 3 + 2], 255);
}

TEST_P(KXBitmapCanvasTest, AFilledRectangleCoversExactlyItsLogicalRows) {
  TKXBitmap bitmap(12, 8, kx24RGB);
  // This first call only brings about the move to the platform, so that the row order set next is
  // not reset by it.
  bitmap.PlatformCanvas();
  bitmap.SetRowOrder(GetParam());
  gdi::TCanvas* canvas = bitmap.PlatformCanvas();
  canvas->Brush().SetColor(0x00FF00);
  // The right and bottom edges are exclusive: the rectangle covers columns 1 to 4 and rows 2 and
  // 3. The column read below, 3, lies inside.
  canvas->FillRect(gdi::TRect{1, 2, 5, 4});
  for (int y = 0; y < 8; ++y)
    EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(3, y)), y == 2 || y == 3 ? 0x00FF00 : 0) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(RowOrders, KXBitmapCanvasTest, ::testing::Values(kxBottomUp, kxTopDown),
                         [](const auto& info) { return info.param == kxTopDown ? "TopDown" : "BottomUp"; });

TEST(KXBitmapPlatformTest, PlatformCanvasOnAnEmptyBitmapMakesA24BitPlatformBitmap) {
  TKXBitmap bitmap;
  ASSERT_NE(bitmap.PlatformCanvas(), nullptr);
  EXPECT_EQ(bitmap.Location(), kxTBitmap);
  EXPECT_EQ(bitmap.PixelFormat(), kx24RGB);
}

TEST(KXBitmapPlatformTest, ChangesMadeToThePlatformBitmapFromOutsideAreSeen) {
  TKXBitmap bitmap(4, 4, kx24RGB);
  gdi::TBitmap* platform = bitmap.PlatformBitmap();
  // The owner is not told about this change; its getters have to take the new size from the
  // platform bitmap.
  platform->SetSize(9, 5);
  EXPECT_EQ(bitmap.Width(), 9);
  EXPECT_EQ(bitmap.Height(), 5);
  platform->SetPixelFormat(gdi::pf32bit);
  EXPECT_EQ(bitmap.PixelFormat(), kx32RGB);
  // Nine pixels of four bytes make 36.
  EXPECT_EQ(bitmap.RowLength(), 36);
  // Pixel (8,4) exists only at the new size, so writing it shows that pixel access follows the
  // change too.
  bitmap.SetPixelRGB(8, 4, 0x0A0B0C);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(8, 4)), 0x0A0B0C);
}

// What the geometry getters report, read in one go.
struct TGeometry {
  std::int32_t Width, Height;
  TKXPixelFormat Format;
  std::int64_t RowLength;
  std::int32_t BitsPerPixel, Channels;
  bool Empty;
  // Compares all fields, so a field added later takes part without further work.
  friend bool operator==(const TGeometry&, const TGeometry&) = default;
};

// Values are matched to fields by position. Several neighbours share a type, so swapping two of
// them would still compile and only mislead the tests.
TGeometry GeometryOf(const TKXBitmap& bitmap) {
  return TGeometry{bitmap.Width(),        bitmap.Height(),       bitmap.PixelFormat(), bitmap.RowLength(),
                   bitmap.BitsPerPixel(), bitmap.ChannelCount(), bitmap.IsEmpty()};
}

// Reading the geometry used to copy a changed platform bitmap's geometry
// into the bitmap: two readers raced, which the thread lane reports.
TEST(KXBitmapPlatformTest, TwoThreadsReadTheGeometryOfAPlatformBitmapChangedFromOutside) {
  TKXBitmap bitmap(4, 4, kx24RGB);
  gdi::TBitmap* platform = bitmap.PlatformBitmap();
  // Both changes are made before the second thread starts, and no getter runs after them, so the
  // two readers are the first to meet the new geometry.
  platform->SetSize(9, 5);
  platform->SetPixelFormat(gdi::pf32bit);
  const TGeometry expected{9, 5, kx32RGB, 36, 32, 4, false};
  // Holds both threads until each has arrived, so their reads overlap as far as possible.
  std::latch start(2);
  TGeometry other{};
  std::thread reader([&] {
    start.arrive_and_wait();
    other = GeometryOf(bitmap);
  });
  start.arrive_and_wait();
  const TGeometry mine = GeometryOf(bitmap);
  // The join has to come before other is read, since the second thread writes it.
  reader.join();
  EXPECT_EQ(mine, expected);
  EXPECT_EQ(other, expected);
}

// The device form is read as the 24 bits it becomes; only reaching the
// pixels converts it.
TEST(KXBitmapPlatformTest, ReadingTheGeometryLeavesThePlatformBitmapAsItIs) {
  TKXBitmap bitmap(5, 3, kx24RGB);
  bitmap.SetPixelRGB(4, 2, 0x0A0B0C);
  gdi::TBitmap* platform = bitmap.PlatformBitmap();
  ASSERT_TRUE(platform->SetPixelFormat(gdi::pfDevice));
  // Five pixels of three bytes take 15, rounded up to 16 by the 32-bit row alignment.
  EXPECT_EQ(GeometryOf(bitmap), (TGeometry{5, 3, kx24RGB, 16, 24, 3, false}));
  // Checked before any pixel is touched; the next GetPixelRGB call changes the platform bitmap to
  // pf24bit.
  EXPECT_EQ(platform->PixelFormat(), gdi::pfDevice);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(4, 2)), 0x0A0B0C);
  EXPECT_EQ(platform->PixelFormat(), gdi::pf24bit);
  EXPECT_EQ(platform->BytesPerLine(), bitmap.RowLength());
}

// A new size used to be compared with the size the bitmap had last seen,
// so sizing a platform bitmap back after a change from outside did nothing.
TEST(KXBitmapPlatformTest, SizingBackAfterAChangeFromOutsideReachesThePlatformBitmap) {
  TKXBitmap bitmap(4, 4, kx24RGB);
  gdi::TBitmap* platform = bitmap.PlatformBitmap();
  platform->SetSize(9, 5);
  // The value equals the width the bitmap was built with, while the platform bitmap is now 9 wide.
  // The call must not be taken for a change to the same size.
  bitmap.SetWidth(4);
  bitmap.SetHeight(4);
  EXPECT_EQ(platform->Width(), 4);
  EXPECT_EQ(platform->Height(), 4);
  EXPECT_EQ(bitmap.Width(), 4);
  EXPECT_EQ(bitmap.Height(), 4);
}

// Whether the stale alpha channel was still offered used to depend on
// whether some geometry had been read since the change.
TEST(KXBitmapPlatformTest, AnAlphaChannelThatNoLongerFitsIsDroppedAfterAResizeFromOutside) {
  TKXBitmap bitmap(4, 4, kx24RGB);
  // AlphaChannel creates the channel when there is none, while AlphaChannelIfAny below only
  // reports one that exists.
  bitmap.AlphaChannel()->Fill(7);
  bitmap.SetLocation(kxTBitmap);
  ASSERT_TRUE(bitmap.HasAlphaChannel());
  // The channel still measures 4 by 4 and has no values for a 6 by 6 image, so it may not be
  // offered any more.
  bitmap.PlatformBitmap()->SetSize(6, 6);
  EXPECT_FALSE(bitmap.HasAlphaChannel());
  EXPECT_EQ(bitmap.AlphaChannelIfAny(), nullptr);
}

// After every change of storage the geometry describes the rows ScanLine
// hands out.
TEST(KXBitmapStorageChangeTest, GeometryDescribesTheRowsAfterEveryChange) {
  struct TStep {
    const char* name;
    std::function<void(TKXBitmap&)> change;
  };
  // The steps run in order on one bitmap, each starting from what the one before left. The change
  // to kx16g has to follow the return to memory, because platform storage refuses it. Each step
  // leaves at least two rows, since the loop reads ScanLine(1).
  const TStep steps[] = {
      {"allocate", [](TKXBitmap& b) { b.Allocate(7, 5, kx24RGB); }},
      {"top-down", [](TKXBitmap& b) { b.SetRowOrder(kxTopDown); }},
      {"to the platform", [](TKXBitmap& b) { b.SetLocation(kxTBitmap); }},
      {"platform resized from outside", [](TKXBitmap& b) { b.PlatformBitmap()->SetSize(11, 3); }},
      {"platform converted from outside", [](TKXBitmap& b) { b.PlatformBitmap()->SetPixelFormat(gdi::pf8bit); }},
      {"converted", [](TKXBitmap& b) { b.SetPixelFormat(kx24RGB); }},
      {"resized", [](TKXBitmap& b) { b.SetWidth(13); }},
      {"back to memory", [](TKXBitmap& b) { b.SetLocation(kxMemory); }},
      {"sixteen-bit gray", [](TKXBitmap& b) { b.SetPixelFormat(kx16g); }},
      {"moved away",
       [](TKXBitmap& b) {
         TKXBitmap other;
         b.MoveTo(other);
         // Allocating again after MoveTo shows that a bitmap whose content was moved away can
         // still be used.
         b.Allocate(3, 2, kx1g);
       }},
  };
  TKXBitmap bitmap;
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(bitmap);
    const TGeometry g = GeometryOf(bitmap);
    ASSERT_FALSE(g.Empty);
    EXPECT_EQ(g.BitsPerPixel, PixelFormatBits(g.Format));
    EXPECT_EQ(g.Channels, PixelFormatChannels(g.Format));
    // Alignment to 8 bits gives the smallest possible row, for example 21 bytes for 7 pixels of 24
    // bits. Real rows may be longer through padding, but never shorter.
    EXPECT_GE(g.RowLength, KXRowLength(g.Width, g.BitsPerPixel, 8));
    const std::int64_t step01 = bitmap.ScanLine(1) - bitmap.ScanLine(0);
    EXPECT_EQ(step01, bitmap.RowOrder() == kxTopDown ? g.RowLength : -g.RowLength);
    // With five bottom-up rows the last one lies four row lengths below the first. This holds
    // because the rows here sit in one block; a segmented image would not pass.
    EXPECT_EQ(bitmap.ScanLine(g.Height - 1), bitmap.ScanLine(0) + (g.Height - 1) * step01);
  }
}

TEST(KXBitmapPlatformTest, AssignImageIntoAPlatformBitmapRejectsFormatsItCannotHold) {
  TKXBitmap target(2, 2, kx24RGB);
  target.SetLocation(kxTBitmap);
  TKXBitmap source(2, 2, kx48RGB);
  try {
    // The target keeps its platform storage and refuses the source's format, instead of moving to
    // memory to accept it.
    target.AssignImage(source);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "Pixel format not supported for operation");
  }
}

TEST(KXBitmapPlatformTest, PlatformConversionsFollowTheAllowedPairs) {
  TKXBitmap bitmap(4, 4, kx24RGB);
  bitmap.SetPixelRGB(1, 1, 0x1E140A);
  bitmap.SetLocation(kxTBitmap);
  try {
    // On the platform this conversion throws, whereas Allocate with the same format quietly
    // delivers kx8g.
    bitmap.SetPixelFormat(kx16g);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "Pixel format not supported for operation");
  }
  bitmap.SetPixelFormat(kx8g);
  EXPECT_EQ(bitmap.PixelFormat(), kx8g);
  EXPECT_EQ(bitmap.Location(), kxTBitmap);
  EXPECT_EQ(bitmap.Pixel8(1, 1), 21);
  // Gray can go back to 24 bits but not straight to 32.
  EXPECT_THROW(bitmap.SetPixelFormat(kx32RGB), EKXException);
  bitmap.SetPixelFormat(kx24RGB);
  // Going through gray loses the colour: level 21, or 0x15, comes back in all three channels.
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(1, 1)), 0x151515);
}

TEST(KXBitmapPlatformTest, PlatformRowAlignmentStaysThirtyTwoBits) {
  TKXBitmap bitmap(5, 2, kx24RGB);
  bitmap.SetLocation(kxTBitmap);
  // The request is ignored without an error. Alignment to 8 bits would give a row of 15 bytes, but
  // the platform's rows stay at 16.
  bitmap.SetRowAlignment(8);
  EXPECT_EQ(bitmap.RowLength(), 16);
  EXPECT_EQ(bitmap.RowAlignment(), 32);
}

TEST(KXBitmapPlatformTest, SetWidthResizesThePlatformBitmap) {
  TKXBitmap bitmap(5, 3, kx24RGB);
  bitmap.SetPixelRGB(1, 1, 0x112233);
  bitmap.SetLocation(kxTBitmap);
  bitmap.SetWidth(8);
  EXPECT_EQ(bitmap.Width(), 8);
  EXPECT_EQ(bitmap.PlatformBitmap()->Width(), 8);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(1, 1)), 0x112233);
  // In bottom-up storage row y is number Height - 1 - y from the start, so row 1 moves from slot 1
  // to slot 4 as the height goes from 3 to 6. Rows have to be moved for the pixel to keep its y.
  bitmap.SetHeight(6);
  EXPECT_EQ(bitmap.Height(), 6);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(1, 1)), 0x112233);
  // Height 2 is the smallest that still contains row 1, so shrinking must cut rows at the logical
  // bottom and not at the top.
  bitmap.SetHeight(2);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(1, 1)), 0x112233);
}

}  // namespace
}  // namespace rastova
