// The bitmap's model: construction, allocation, geometry and copies.

#include "lib/bitmap/kxxBitmaps.h"

#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>

#include "BitmapTestSupport.h"
#include "lib/core/kxException.h"
#include "platform/com/MediaType.h"
#include "platform/gdi/Bitmap.h"
#include "platform/win/System.h"

namespace rastova {
namespace {

TEST(KXBitmapTest, ANewBitmapIsEmptyWithTheDocumentedDefaults) {
  TKXBitmap bitmap;
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
  EXPECT_EQ(bitmap.PixelFormat(), kxNull);
  // A bitmap without pixels reports kxFile; the allocation and attachment tests below see kxMemory
  // once there is storage.
  EXPECT_EQ(bitmap.Location(), kxFile);
  EXPECT_EQ(bitmap.RowOrder(), kxBottomUp);
  EXPECT_EQ(bitmap.Access.Raw(), 3);
  EXPECT_EQ(bitmap.RowAlignment(), 32);
  EXPECT_EQ(bitmap.AllocatorKind(), 2);
  EXPECT_EQ(bitmap.PaletteUsed(), 256);
  EXPECT_EQ(bitmap.AlphaMode(), kxamSeparate);
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_FALSE(bitmap.Modified());
  // The expected threshold depends on the machine: physical memory divided by 1.1, about 91
  // percent of it, with the fraction cut off by the cast.
  EXPECT_EQ(bitmap.FileThreshold(), static_cast<std::int64_t>(win::TotalPhysicalMemory() / 1.1));
}

TEST(KXBitmapTest, PixelFormatNamesAndTables) {
  EXPECT_STREQ(PixelFormatName(kx48RGB), "kx48RGB");
  // Numbers that name no format must still give an answer: 42 falls back to the name kxNull, and
  // 200 below to zero bits per pixel.
  EXPECT_STREQ(PixelFormatName(static_cast<TKXPixelFormat>(42)), "kxNull");
  EXPECT_EQ(PixelFormatBits(kxCIELab), 24);
  EXPECT_EQ(PixelFormatChannels(kxCMYK), 4);
  EXPECT_EQ(PixelFormatBits(static_cast<TKXPixelFormat>(200)), 0);
}

// Bits and alignment are counted in bits, the expected row length in bytes.
struct TRowLengthCase {
  const char* name;
  std::int32_t width, bits, alignment;
  std::int64_t expected;
};

class KXRowLengthTest : public ::testing::TestWithParam<TRowLengthCase> {};

TEST_P(KXRowLengthTest, FollowsTheAlignmentRule) {
  const auto& c = GetParam();
  EXPECT_EQ(KXRowLength(c.width, c.bits, c.alignment), c.expected);
}

// The rule rounds the row's bits up to a multiple of the alignment. Five 24-bit pixels take 120
// bits, which become 128 bits or 16 bytes at 32, and stay 15 bytes at 8. Zero, negative values and
// 12 count as 32. The huge row needs 12884901882 bytes before rounding up to a multiple of four,
// so the arithmetic has to be 64 bits wide.
INSTANTIATE_TEST_SUITE_P(
    Alignments, KXRowLengthTest,
    ::testing::Values(TRowLengthCase{"ThirtyTwo", 5, 24, 32, 16}, TRowLengthCase{"ZeroMeansThirtyTwo", 5, 24, 0, 16},
                      TRowLengthCase{"NegativeMeansThirtyTwo", 5, 24, -8, 16},
                      TRowLengthCase{"TwelveMeansThirtyTwo", 5, 24, 12, 16},
                      TRowLengthCase{"EightHasNoPadding", 5, 24, 8, 15}, TRowLengthCase{"Sixteen", 5, 8, 16, 6},
                      TRowLengthCase{"OneBitWholeBytes", 9, 1, 8, 2},
                      TRowLengthCase{"HugeDoesNotWrap", INT_MAX, 48, 32, 12884901884LL}),
    [](const auto& info) { return std::string(info.param.name); });

struct TBadAllocateCase {
  const char* name;
  std::int32_t width, height;
  TKXPixelFormat format;
};

class KXBitmapBadAllocateTest : public ::testing::TestWithParam<TBadAllocateCase> {};

// Starting from a valid 4 x 4 bitmap shows that a failed Allocate also drops the storage held
// before. Size and row length fall to zero, yet the requested format is kept, so callers have to
// test the result or IsEmpty and not the format.
TEST_P(KXBitmapBadAllocateTest, FailsAndLeavesAnEmptyBitmap) {
  const auto& c = GetParam();
  TKXBitmap bitmap(4, 4, kx24RGB);
  ASSERT_FALSE(bitmap.IsEmpty());
  EXPECT_FALSE(bitmap.Allocate(c.width, c.height, c.format));
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
  EXPECT_EQ(bitmap.RowLength(), 0);
  EXPECT_EQ(bitmap.PixelFormat(), c.format);
  EXPECT_EQ(bitmap.ScanLine(0), nullptr);
}

// The last case asks for rows of 12884901884 bytes, 2147483647 times over. That product does not
// fit in 64 bits, so the size check must not rely on a plain multiplication.
INSTANTIATE_TEST_SUITE_P(Sizes, KXBitmapBadAllocateTest,
                         ::testing::Values(TBadAllocateCase{"ZeroWidth", 0, 5, kx8g},
                                           TBadAllocateCase{"ZeroHeight", 5, 0, kx8g},
                                           TBadAllocateCase{"NegativeWidth", -5, 5, kx24RGB},
                                           TBadAllocateCase{"NullFormat", 5, 5, kxNull},
                                           TBadAllocateCase{"BeyondTheAddressSpace", INT_MAX, INT_MAX, kx48RGB}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KXBitmapTest, AnIdenticalAllocateRebuildsNothingButStillNotifies) {
  TKXBitmap bitmap;
  int changes = 0;
  // The handler is set before the first Allocate, so both plain calls are counted. The pixel write
  // between them must not raise the event, or the count would pass two.
  bitmap.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &bitmap);
    ++changes;
  };
  ASSERT_TRUE(bitmap.Allocate(40, 30, kx24RGB));
  bitmap.SetPixelRGB(3, 4, 0x123456);
  std::uint8_t* first = bitmap.ScanLine(0);
  ASSERT_TRUE(bitmap.Allocate(40, 30, kx24RGB));
  // An unchanged row address together with the surviving pixel shows that the second call kept the
  // old block.
  EXPECT_EQ(bitmap.ScanLine(0), first);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(3, 4)), 0x123456);
  EXPECT_EQ(changes, 2);
  // An explicit fill of 0.0 differs from leaving the argument out: the same shape is cleared to
  // black instead of being kept.
  ASSERT_TRUE(bitmap.Allocate(40, 30, kx24RGB, 0.0));
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(3, 4)), 0) << "a fill rebuilds and fills";
}

TEST(KXBitmapTest, NoColourFillGivesWhitePixelsAndATransparentAlpha) {
  // The fill value lies above the largest 24-bit colour, 16777215, and is not written as a colour:
  // the pixels turn white and an alpha channel full of zeros appears.
  TKXBitmap bitmap(6, 5, kx24RGB, 536870911.0);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(5, 4)), 0xFFFFFF);
  ASSERT_NE(bitmap.AlphaChannelIfAny(), nullptr);
  EXPECT_EQ(bitmap.Alpha(0, 0), 0);
  EXPECT_EQ(bitmap.Alpha(5, 4), 0);
}

struct TAllocatorCase {
  const char* name;
  std::uint8_t kind;
  std::int32_t width, height;
};

class KXBitmapAllocatorTest : public ::testing::TestWithParam<TAllocatorCase> {};

// Each allocator kind has to hand out cleared memory, even when the heap returns a block that was
// just used. The kind is set before Allocate so that the tested storage comes from it.
TEST_P(KXBitmapAllocatorTest, FreshPixelsAreZeroAndTheBaseIs64ByteAligned) {
  const auto& c = GetParam();
  for (int round = 0; round < 3; ++round) {
    // Fill and free first, so that reused memory would show old bytes.
    TKXBitmap dirty(c.width, c.height, kx8g, 171.0);
  }
  TKXBitmap bitmap;
  bitmap.SetAllocatorKind(c.kind);
  ASSERT_TRUE(bitmap.Allocate(c.width, c.height, kx8g));
  EXPECT_EQ(bitmap.Location(), kxMemory);
  // Rows are bottom-up by default, so the last scan line has the lowest address and is the one
  // that shows the alignment of the block.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bitmap.ScanLine(c.height - 1)) % 64, 0u);
  for (std::int32_t y = 0; y < c.height; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    ASSERT_TRUE(std::all_of(row, row + bitmap.RowLength(), [](std::uint8_t b) { return b == 0; })) << "row " << y;
  }
}

// The small images take 4096 bytes and the large ones 1228800, so kinds 0 and 2 are tried with
// both a small and a large block.
INSTANTIATE_TEST_SUITE_P(Kinds, KXBitmapAllocatorTest,
                         ::testing::Values(TAllocatorCase{"ManagerSmall", 0, 64, 64},
                                           TAllocatorCase{"ManagerLarge", 0, 1024, 1200},
                                           TAllocatorCase{"GlobalSmall", 1, 64, 64},
                                           TAllocatorCase{"MixedSmall", 2, 64, 64},
                                           TAllocatorCase{"MixedLarge", 2, 1024, 1200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KXBitmapTest, ResizeKeepsTheTopLeftAndCutsAtBottomRight) {
  TKXBitmap bitmap(6, 4, kx24RGB);
  test::PaintPattern(bitmap);
  // Resize works in place, so the old pixels are kept in a second bitmap for comparison.
  TKXBitmap original(6, 4, kx24RGB);
  original.AssignImage(bitmap);
  bitmap.Resize(9, 7);
  ASSERT_EQ(bitmap.Width(), 9);
  ASSERT_EQ(bitmap.Height(), 7);
  // The 24 old pixels are checked first, then the 39 new ones: columns 6 to 8 of rows 0 to 3, and
  // the whole of rows 4 to 6.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(bitmap.GetPixelRGB(x, y), original.GetPixelRGB(x, y)) << x << "," << y;
  // The grown area comes from fresh storage: black, never old memory.
  for (int y = 0; y < 7; ++y)
    for (int x = (y < 4 ? 6 : 0); x < 9; ++x) ASSERT_EQ(bitmap.GetPixelRGB(x, y), TRGB{}) << x << "," << y;
  bitmap.Resize(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) ASSERT_EQ(bitmap.GetPixelRGB(x, y), original.GetPixelRGB(x, y)) << x << "," << y;
}

// Images whose rows end in padding: a full fill, then padding bytes set by
// hand where a fill leaves them clear, as foreign memory may hold them.
struct TGrowCase {
  const char* name;
  TKXPixelFormat format;
  std::int32_t width;
  // The fill value that means white in this format, such as 1 for one bit or 65535 for sixteen.
  double white;
};
class KXBitmapGrowTest : public ::testing::TestWithParam<TGrowCase> {};

// Growing a row turns its former padding into visible pixels, so whatever those bytes held must be
// cleared. SetWidth and Resize are both tried, as either can widen a bitmap.
TEST_P(KXBitmapGrowTest, GrownColumnsAreZeroWhateverThePaddingHeld) {
  const TGrowCase& c = GetParam();
  for (const bool bySetWidth : {false, true}) {
    TKXBitmap bitmap(c.width, 2, c.format);
    bitmap.Fill(c.white);
    // Bytes that hold at least one pixel bit, rounded up: 13 one-bit pixels need 2 bytes of a
    // 4-byte row, which leaves 2 bytes of padding to spoil.
    const std::int64_t pixelBytes = (std::int64_t{c.width} * bitmap.BitsPerPixel() + 7) / 8;
    for (int y = 0; y < 2; ++y) {
      // Width 13 uses five bits of its last byte, and 0xFF >> 5 masks the three unused low ones. A
      // width that is a multiple of 8 would give the mask 0xFF and test real pixels, so bilevel
      // cases need an odd remainder of bits.
      if (c.format == kx1g) {
        EXPECT_EQ(bitmap.ScanLine(y)[pixelBytes - 1] & (0xFF >> (c.width % 8)), 0) << "fill set padding bits";
      }
      std::memset(bitmap.ScanLine(y) + pixelBytes, 0xFF, static_cast<std::size_t>(bitmap.RowLength() - pixelBytes));
    }
    // Forty more columns take in all the old padding. A 13-pixel bilevel row of four bytes ended
    // at column 31, while the grown image reaches column 52.
    if (bySetWidth)
      bitmap.SetWidth(c.width + 40);
    else
      bitmap.Resize(c.width + 40, 2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < c.width; ++x) EXPECT_EQ(bitmap.GetPixelRGB(x, y), (TRGB{255, 255, 255})) << x;
      for (int x = c.width; x < c.width + 40; ++x)
        ASSERT_EQ(bitmap.GetPixelRGB(x, y), TRGB{}) << "column " << x << (bySetWidth ? " after SetWidth" : " after Resize");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, KXBitmapGrowTest,
                         ::testing::Values(TGrowCase{"Bilevel", kx1g, 5, 1}, TGrowCase{"BilevelOddByte", kx1g, 13, 1},
                                           TGrowCase{"Gray", kx8g, 3, 255}, TGrowCase{"Colour", kx24RGB, 3, 0xFFFFFF},
                                           TGrowCase{"Gray16", kx16g, 1, 65535}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KXBitmapTest, SettingWidthAndHeightKeepsContent) {
  TKXBitmap bitmap(4, 4, kx8g);
  bitmap.SetPixel8(1, 2, 99);
  bitmap.SetWidth(10);
  bitmap.SetHeight(3);
  EXPECT_EQ(bitmap.Width(), 10);
  EXPECT_EQ(bitmap.Height(), 3);
  EXPECT_EQ(bitmap.Pixel8(1, 2), 99);
  TKXBitmap empty;
  // Without a height there is nothing to allocate, so the width is only remembered and the bitmap
  // stays empty.
  empty.SetWidth(7);
  EXPECT_EQ(empty.Width(), 7);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(KXBitmapTest, RowAlignmentReLaysRowsKeepingPixels) {
  TKXBitmap bitmap(5, 3, kx24RGB);
  test::PaintPattern(bitmap);
  const TRGB before = bitmap.GetPixelRGB(4, 2);
  // Five 24-bit pixels fill exactly 15 bytes, so byte alignment removes the one padding byte and
  // each row moves to a new offset.
  bitmap.SetRowAlignment(8);
  EXPECT_EQ(bitmap.RowLength(), 15);
  EXPECT_EQ(bitmap.GetPixelRGB(4, 2), before);
  // An alignment of 12 is treated as 32, which brings the 16-byte rows back.
  bitmap.SetRowAlignment(12);
  EXPECT_EQ(bitmap.RowLength(), 16);
  EXPECT_EQ(bitmap.GetPixelRGB(4, 2), before);
}

TEST(KXBitmapTest, AssignImageCopiesPixelsAndPaletteButNotAlpha) {
  TKXBitmap source(5, 4, kx8p);
  source.SetPaletteEntry(7, TRGB{1, 2, 3});
  source.SetPixel8(2, 3, 7);
  // Giving the source an alpha channel makes the last check meaningful: AssignImage leaves it
  // behind, whereas Assign, tested further down, carries it over.
  source.AlphaChannel()->SetPixel8(0, 0, 10);
  TKXBitmap target;
  target.AssignImage(source);
  EXPECT_EQ(target.PixelFormat(), kx8p);
  EXPECT_EQ(target.Pixel8(2, 3), 7);
  EXPECT_EQ(target.PaletteEntry(7), (TRGB{1, 2, 3}));
  EXPECT_FALSE(target.HasAlphaChannel());
}

TEST(KXBitmapTest, AssignImageFromAnEmptyBitmapLeavesTheTarget) {
  TKXBitmap target(3, 3, kx8g, 50.0);
  TKXBitmap empty;
  target.AssignImage(empty);
  EXPECT_EQ(target.Width(), 3);
  EXPECT_EQ(target.Pixel8(2, 2), 50);
}

TEST(KXBitmapTest, AssignImageRejectsOtherKindsOfBitmap) {
  TKXBitmap target;
  TKXDibbitmap dib;
  dib.Allocate(2, 2, kx24RGB);
  // Catching by hand lets the test check the message as well as the type of the exception.
  try {
    target.AssignImage(dib);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "Invalid Source");
  }
}

TEST(KXBitmapTest, AssignImageReusesStorageOfTheSameShape) {
  TKXBitmap source(30, 20, kx24RGB);
  test::PaintPattern(source);
  // The target starts out white, so a pixel the copy skipped would differ from the pattern.
  TKXBitmap target(30, 20, kx24RGB, double{0xFFFFFF});
  std::uint8_t* before = target.ScanLine(0);
  target.AssignImage(source);
  EXPECT_EQ(target.ScanLine(0), before);
  EXPECT_TRUE(test::SamePixels(source, target));
  EXPECT_FALSE(target.Full());
}

// New storage for a copy is cleared only where the source's rows do not
// reach; on a poisoned heap any byte left unwritten would show (the size
// keeps the blocks out of the heap's unpoisoned per-thread cache).
TEST(KXBitmapTest, AssignImageIntoNewStorageShowsNoOldMemory) {
  TKXBitmap source(13, 300, kx24RGB);
  source.SetRowOrder(kxTopDown);
  test::PaintPattern(source);
  // The source is built before the heap is poisoned, and the poisoning lasts to the end of the
  // test, so it covers the storage of all three copies.
  const test::TPoisonedHeap poisoned;

  TKXBitmap copy;
  copy.AssignImage(source);
  EXPECT_TRUE(test::SamePixels(source, copy));
  TKXBitmap sameRows;
  // With the same row order and alignment the rows can be compared as raw bytes, including the one
  // padding byte after 39 bytes of pixels.
  sameRows.SetRowOrder(kxTopDown);
  sameRows.AssignImage(source);
  EXPECT_TRUE(test::SameRowBytes(source, sameRows));

  TKXBitmap longerRows;
  // Rows of 312 bits round up to 512, or 64 bytes, while the source's rows have 40. Bytes 40 to 63
  // get nothing from the source and must be cleared separately.
  longerRows.SetRowAlignment(256);
  longerRows.AssignImage(source);
  ASSERT_EQ(longerRows.RowLength(), 64);
  EXPECT_TRUE(test::SamePixels(source, longerRows));
  for (std::int32_t y = 0; y < 300; ++y) {
    const std::uint8_t* row = longerRows.ScanLine(y);
    EXPECT_TRUE(std::all_of(row + source.RowLength(), row + 64, [](std::uint8_t b) { return b == 0; })) << y;
  }
}

struct TCopyOrderCase {
  const char* name;
  TKXRowOrder from, to;
  std::int32_t toAlignment;
};

class KXBitmapCopyOrderTest : public ::testing::TestWithParam<TCopyOrderCase> {};

// Copies between blocks of memory step through rows without looking each
// one up, in one piece when both lay their rows out alike.
TEST_P(KXBitmapCopyOrderTest, AssignImageAndResizeKeepEveryPixel) {
  const auto& c = GetParam();
  TKXBitmap source(11, 7, kx24RGB);
  source.SetRowOrder(c.from);
  test::PaintPattern(source);
  TKXBitmap target;
  target.SetRowOrder(c.to);
  target.SetRowAlignment(c.toAlignment);
  target.AssignImage(source);
  EXPECT_EQ(target.RowOrder(), c.to);
  EXPECT_TRUE(test::SamePixels(source, target));

  // Both bitmaps must keep their top four rows. In bottom-up storage those lie at the end of the
  // block, in top-down storage at its start, so the two orders copy from different offsets.
  source.Resize(11, 4);
  target.Resize(11, 4);
  EXPECT_TRUE(test::SamePixels(source, target)) << "fewer rows";
}

INSTANTIATE_TEST_SUITE_P(
    Orders, KXBitmapCopyOrderTest,
    ::testing::Values(TCopyOrderCase{"BottomUpToBottomUp", kxBottomUp, kxBottomUp, 32},
                      TCopyOrderCase{"TopDownToTopDown", kxTopDown, kxTopDown, 32},
                      TCopyOrderCase{"TopDownToBottomUp", kxTopDown, kxBottomUp, 32},
                      TCopyOrderCase{"BottomUpToTopDown", kxBottomUp, kxTopDown, 32},
                      TCopyOrderCase{"BottomUpToLongerRows", kxBottomUp, kxBottomUp, 128},
                      TCopyOrderCase{"TopDownToLongerRows", kxTopDown, kxTopDown, 128}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KXBitmapTest, AttachMemoryReadsAndWritesTheCallersBufferInPlace) {
  std::vector<std::uint8_t> buffer(4 * 3, 0);
  buffer[4 * 2 + 1] = 77;  // row 2, column 1 when rows are top-down
  {
    // The inner scope destroys the bitmap before the buffer is read again: the write has to be in
    // the caller's memory, and that memory must outlive the attachment.
    TKXBitmap bitmap;
    bitmap.AttachMemory(buffer.data(), 4, 3, kx8g, true, kxTopDown);
    EXPECT_EQ(bitmap.ScanLine(0), buffer.data());
    EXPECT_EQ(bitmap.Pixel8(1, 2), 77);
    bitmap.SetPixel8(3, 0, 5);
    EXPECT_EQ(bitmap.Location(), kxMemory);
  }
  EXPECT_EQ(buffer[3], 5);
  TKXBitmap bottomUp;
  // The same bytes read in the other order: the value in the third stored row now belongs to the
  // top row, so it moves from (1, 2) to (1, 0).
  bottomUp.AttachMemory(buffer.data(), 4, 3, kx8g, true, kxBottomUp);
  EXPECT_EQ(bottomUp.Pixel8(1, 0), 77);
  // Attaching null drops the earlier attachment and empties the bitmap, whatever size is passed
  // along.
  bottomUp.AttachMemory(nullptr, 4, 3, kx8g, true, kxBottomUp);
  EXPECT_TRUE(bottomUp.IsEmpty());
}

TEST(KXBitmapTest, AttachedRowsMayBeLongerThanThePixelsNeed) {
  std::vector<std::uint8_t> buffer(10 * 2, 0);
  buffer[10 + 2] = 9;
  TKXBitmap bitmap;
  bitmap.AttachMemory(buffer.data(), 3, 2, kx8g, true, kxTopDown);
  // The stride is set after attaching. Row 1 then begins at byte 10, so pixel (2, 1) is byte 12,
  // the one set above.
  bitmap.SetRowLength(10);
  EXPECT_EQ(bitmap.Pixel8(2, 1), 9);
  bitmap.SetRowLength(2);  // shorter than the pixels: ignored
  EXPECT_EQ(bitmap.RowLength(), 10);
}

TEST(KXBitmapTest, MoveToHandsOverStorageAndLeavesThisEmpty) {
  TKXBitmap source(8, 6, kx24RGB);
  test::PaintPattern(source);
  source.SetRowOrder(kxTopDown);
  source.AlphaChannel()->SetPixel8(1, 1, 3);
  const TRGB probe = source.GetPixelRGB(7, 5);
  // The target begins with another size and format, which the handover has to replace entirely.
  TKXBitmap target(2, 2, kx8g);
  source.MoveTo(target);
  EXPECT_TRUE(source.IsEmpty());
  // The emptied source also returns to the default row order; kxTopDown travels with the storage.
  EXPECT_EQ(source.RowOrder(), kxBottomUp);
  EXPECT_EQ(source.AlphaChannelIfAny(), nullptr);
  EXPECT_EQ(target.PixelFormat(), kx24RGB);
  EXPECT_EQ(target.RowOrder(), kxTopDown);
  EXPECT_EQ(target.GetPixelRGB(7, 5), probe);
  EXPECT_EQ(target.Alpha(1, 1), 3);
  EXPECT_TRUE(source.Allocate(8, 6, kx24RGB)) << "the emptied bitmap allocates again";
}

TEST(KXBitmapTest, TheVectorCanvasIsReleasedWheneverStorageIsRebuilt) {
  // The deleter captures nothing, so its counter has to be static. It is set to zero again below
  // because a static keeps its value when the test is repeated in one process.
  static int released = 0;
  released = 0;
  TKXBitmap bitmap(4, 4, kx24RGB);
  auto fake = [](TKXCanvas*) { ++released; };
  // The address only has to be non-null: the deleter ignores it and counts its calls.
  bitmap.SetVectorCanvas(TKXCanvasHolder(reinterpret_cast<TKXCanvas*>(&bitmap), fake));
  bitmap.Allocate(4, 4, kx24RGB);
  EXPECT_EQ(released, 0) << "nothing was rebuilt";
  bitmap.Allocate(5, 4, kx24RGB);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(bitmap.CachedVectorCanvas(), nullptr);
  bitmap.SetVectorCanvas(TKXCanvasHolder(reinterpret_cast<TKXCanvas*>(&bitmap), fake));
  bitmap.FreeImage();
  EXPECT_EQ(released, 2);
}

TEST(KXBitmapTest, CreateFromARectangleCopiesInclusiveCorners) {
  TKXBitmap source(10, 8, kx24RGB);
  test::PaintPattern(source);
  // Both corners belong to the part: columns 2 to 5 make a width of 4, rows 3 to 7 a height of 5.
  // A left edge beyond the right one, as tried below, gives an empty bitmap.
  TKXBitmap part(source, TKXPixelRect{2, 3, 5, 7});
  ASSERT_EQ(part.Width(), 4);
  ASSERT_EQ(part.Height(), 5);
  EXPECT_EQ(part.GetPixelRGB(0, 0), source.GetPixelRGB(2, 3));
  EXPECT_EQ(part.GetPixelRGB(3, 4), source.GetPixelRGB(5, 7));
  TKXBitmap inverted(source, TKXPixelRect{5, 3, 2, 7});
  EXPECT_TRUE(inverted.IsEmpty());

  TKXBitmap bits(20, 2, kx1g);
  bits.SetPixelBit(13, 1, true);
  // Column 11 lies inside a byte, so the copy must shift bits: source column 13 arrives at column
  // 2.
  TKXBitmap bitPart(bits, TKXPixelRect{11, 0, 15, 1});
  EXPECT_TRUE(bitPart.PixelBit(2, 1));
  EXPECT_FALSE(bitPart.PixelBit(1, 1));
}

TEST(KXBitmapTest, CreateFromAPlatformBitmapRectangle) {
  gdi::TBitmap platform;
  platform.SetPixelFormat(gdi::pf32bit);
  platform.SetSize(6, 4);
  platform.ScanLine(2)[4 * 3 + 2] = 200;  // red of pixel (3, 2)
  TKXBitmap copy(platform, TKXPixelRect{1, 1, 4, 3});
  EXPECT_EQ(copy.PixelFormat(), kx24RGB);
  // The rectangle starts at (1, 1), so platform pixel (3, 2) lands at (2, 1). TRGB lists blue,
  // green and red in that order, which puts the 200 last.
  EXPECT_EQ(copy.GetPixelRGB(2, 1), (TRGB{0, 0, 200}));
}

struct TQImageCase {
  const char* name;
  QImage::Format format;
  TKXPixelFormat expected;
};

class KXBitmapQImageTest : public ::testing::TestWithParam<TQImageCase> {};

TEST_P(KXBitmapQImageTest, AssignMapsTheFormatAndKeepsTheWhitePixel) {
  QImage image(5, 3, GetParam().format);
  // For Mono and Indexed8 images setPixel takes a table index, for the others a colour. The table
  // makes index 1 white, so that each format ends up with one white pixel on black.
  if (GetParam().format == QImage::Format_Indexed8) image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  image.fill(0);
  image.setPixel(4, 2, GetParam().format == QImage::Format_Indexed8 || GetParam().format == QImage::Format_Mono
                           ? 1
                           : qRgb(255, 255, 255));
  TKXBitmap bitmap;
  bitmap.Assign(image);
  EXPECT_EQ(bitmap.PixelFormat(), GetParam().expected);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(4, 2)), 0xFFFFFF);
  // The black neighbour catches a pixel shifted by one column or a wholly white row.
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(3, 2)), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, KXBitmapQImageTest,
                         ::testing::Values(TQImageCase{"Mono", QImage::Format_Mono, kx1g},
                                           TQImageCase{"Indexed", QImage::Format_Indexed8, kx8p},
                                           TQImageCase{"Gray", QImage::Format_Grayscale8, kx8g},
                                           TQImageCase{"Rgb", QImage::Format_RGB888, kx24RGB},
                                           TQImageCase{"Argb", QImage::Format_ARGB32, kx32RGB}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KXBitmapTest, AssignFromABitmapCopiesItsAlphaToo) {
  TKXBitmap source(3, 3, kx24RGB);
  source.SetAlpha(1, 1, 40);
  TKXBitmap target;
  target.Assign(&source);
  EXPECT_EQ(target.Alpha(1, 1), 40);
  // Setting one alpha value creates the channel with all other pixels opaque, and the copy keeps
  // that.
  EXPECT_EQ(target.Alpha(0, 0), 255);
}

TEST(KXDibbitmapTest, HoldsOnlyOneAnd24BitsAndCannotResize) {
  TKXDibbitmap dib;
  EXPECT_FALSE(dib.Allocate(4, 4, kx8g));
  ASSERT_TRUE(dib.Allocate(5, 3, kx24RGB));
  EXPECT_EQ(dib.PixelFormat(), kx24RGB);
  EXPECT_EQ(dib.RowLength(), 16);
  // Row 1 lies 16 bytes after row 0, so rows run top-down in memory, unlike the default order of
  // TKXBitmap.
  EXPECT_EQ(dib.ScanLine(1) - dib.ScanLine(0), 16);
  EXPECT_EQ(dib.ScanLine(3), nullptr);
  EXPECT_EQ(dib.ScanLine(-1), nullptr);
  EXPECT_EQ(dib.Palette(), nullptr);
  EXPECT_EQ(dib.PaletteEntry(0), TRGB{});
  EXPECT_THROW(dib.SetWidth(6), EKXException);
  // The height is already 3, so this call asks for no change and must not throw.
  EXPECT_NO_THROW(dib.SetHeight(3));
  dib.ScanLine(2)[0] = 44;
  TKXDibbitmap copy;
  copy.Assign(&dib);
  EXPECT_EQ(copy.ScanLine(2)[0], 44);
  ASSERT_TRUE(copy.Allocate(9, 2, kx1g));
  EXPECT_EQ(copy.PixelFormat(), kx1g);
  EXPECT_EQ(copy.RowLength(), 4);
}

TEST(KXDibbitmapTest, ABitmapAssignsFromIt) {
  TKXDibbitmap dib;
  dib.Allocate(3, 2, kx24RGB);
  dib.ScanLine(1)[3 * 2 + 1] = 60;  // green of pixel (2, 1)
  TKXBitmap bitmap;
  bitmap.Assign(&dib);
  EXPECT_EQ(bitmap.GetPixelRGB(2, 1), (TRGB{0, 60, 0}));
}

// ---------------------------------------------------------------- packed DIBs and scaling

struct TDibCase {
  const char* name;
  int bitCount;
  bool bottomUp;
};

class KXBitmapPackedDibTest : public ::testing::TestWithParam<TDibCase> {};

// A 3 x 2 DIB whose pixel (x, y) (y = 0 at the top) is blue x, green y, red
// 9: rows are padded to four bytes and stored in the header's order.
TEST_P(KXBitmapPackedDibTest, LoadsTheTopRowFirstAsTwentyFourBits) {
  const TDibCase& c = GetParam();
  constexpr int width = 3, height = 2;
  // Both depths give 12 bytes: 72 bits round up to 96, and three 32-bit pixels are 96 already.
  const int stride = (width * c.bitCount + 31) / 32 * 4;
  // The filler stays in the row padding and in the fourth byte of 32-bit pixels, so a loader that
  // mistook either for colour would show 0xEE.
  std::vector<std::uint8_t> dib(sizeof(com::BITMAPINFOHEADER) + std::size_t(stride) * height, 0xEE);
  com::BITMAPINFOHEADER header;
  header.biWidth = width;
  // A negative height marks a DIB whose first stored row is the top one.
  header.biHeight = c.bottomUp ? height : -height;
  header.biBitCount = com::WORD(c.bitCount);
  std::memcpy(dib.data(), &header, sizeof header);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = dib.data() + sizeof header + std::size_t(c.bottomUp ? height - 1 - y : y) * stride;
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = row + x * c.bitCount / 8;
      pixel[0] = std::uint8_t(x);
      pixel[1] = std::uint8_t(y);
      pixel[2] = 9;
    }
  }
  TKXBitmap bitmap(7, 7, kx8g);
  ASSERT_TRUE(bitmap.LoadPackedDib(dib.data()));
  ASSERT_EQ(bitmap.PixelFormat(), kx24RGB);
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) EXPECT_EQ(bitmap.GetPixelRGB(x, y), (TRGB{std::uint8_t(x), std::uint8_t(y), 9}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, KXBitmapPackedDibTest,
                         ::testing::Values(TDibCase{"Bits24BottomUp", 24, true}, TDibCase{"Bits24TopDown", 24, false},
                                           TDibCase{"Bits32BottomUp", 32, true}, TDibCase{"Bits32TopDown", 32, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KXBitmapDibReaderTest, OtherLayoutsLeaveTheBitmapAlone) {
  std::vector<std::uint8_t> dib(sizeof(com::BITMAPINFOHEADER) + 64, 0);
  // Each attempt gets a new 5 x 4 bitmap and checks that it was left alone; the result goes back
  // to the caller, which judges it.
  const auto tryHeader = [&](const com::BITMAPINFOHEADER& header) {
    std::memcpy(dib.data(), &header, sizeof header);
    TKXBitmap bitmap(5, 4, kx8g);
    const bool loaded = bitmap.LoadPackedDib(dib.data());
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.PixelFormat(), kx8g);
    return loaded;
  };
  com::BITMAPINFOHEADER header;
  header.biWidth = 2;
  header.biHeight = 2;
  header.biBitCount = 8;
  EXPECT_FALSE(tryHeader(header)) << "palette images";
  header.biBitCount = 24;
  header.biCompression = 0x47504A4D;  // MJPG
  EXPECT_FALSE(tryHeader(header));
  // The compression is put back so that only the height can cause the next refusals.
  header.biCompression = com::BI_RGB;
  header.biHeight = 0;
  EXPECT_FALSE(tryHeader(header));
  // INT_MIN has no positive counterpart in an int, so it must be refused before the sign is turned
  // round.
  header.biHeight = INT_MIN;
  EXPECT_FALSE(tryHeader(header));
  TKXBitmap bitmap;
  EXPECT_FALSE(bitmap.LoadPackedDib(nullptr));
}

TEST(KXBitmapStretchTest, ScalesColourAndGrayPicturesOnly) {
  TKXBitmap colour(4, 2, kx24RGB);
  colour.Fill(0x102030);
  ASSERT_TRUE(colour.Stretch(8, 6));
  EXPECT_EQ(colour.Width(), 8);
  EXPECT_EQ(colour.Height(), 6);
  EXPECT_EQ(colour.PixelFormat(), kx24RGB);
  // A single-colour picture must stay uniform when enlarged, whichever way neighbouring pixels are
  // blended.
  EXPECT_EQ(colour.GetPixelRGB(7, 5), colour.GetPixelRGB(0, 0));
  EXPECT_EQ(colour.GetPixelRGB(3, 3), colour.GetPixelRGB(0, 0));

  // The left half black, the right half white: the halves stay apart.
  TKXBitmap gray(8, 2, kx8g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) gray.SetPixel8(x, y, x < 4 ? 0 : 255);
  ASSERT_TRUE(gray.Stretch(4, 1));
  EXPECT_EQ(gray.PixelFormat(), kx8g);
  // The bounds allow some blending across the edge between the halves, but the outer columns must
  // stay clearly dark and clearly light.
  EXPECT_LT(gray.Pixel8(0, 0), 40);
  EXPECT_GT(gray.Pixel8(3, 0), 215);

  TKXBitmap deep(4, 2, kx16g);
  EXPECT_FALSE(deep.Stretch(8, 4));
  EXPECT_EQ(deep.Width(), 4);
  // Refusing a zero width must leave the result of the first Stretch in place, still 8 pixels
  // wide.
  EXPECT_FALSE(colour.Stretch(0, 4));
  EXPECT_EQ(colour.Width(), 8);
}

}  // namespace
}  // namespace rastova
