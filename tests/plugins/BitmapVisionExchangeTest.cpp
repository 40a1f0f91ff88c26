// Pixels between bitmaps and the real vision plug-in.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <malloc.h>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/view/RastovaIO.h"
#include "lib/core/kxException.h"
#include "lib/settings/kxSettings.h"
#include "lib/view/RastovaView.h"
#include "lib/vision/KXVisionCalls.h"
#include "tests/bitmap/BitmapTestSupport.h"
#include "tests/plugins/support/VisionPlugInFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/view/ViewTestSupport.h"

namespace rastova {
namespace {

// Shared ground for the tests that need the plug-in: the base class supplies Library(), and the
// temporary path set here holds for the whole test, because some bitmaps below are allocated with
// their pixels in a file. The two parameterized suites derive from it as well.
class BitmapVisionTest : public test::VisionPlugInTest {
protected:
  // Row `row` of a plug-in image equals the bitmap's row, `bytes` long.
  static bool SameRow(TKXVisionImage& image, TKXBitmap& bitmap, std::int32_t row, std::size_t bytes) {
    // Only `bytes` bytes are compared, so callers pass width times bytes per pixel and any row
    // padding stays out. Both sides are asked for the row by number, which makes the check
    // independent of the order in which the bitmap stores its rows.
    return std::memcmp(kxv::RowPointer(image, row), bitmap.ScanLine(row), bytes) == 0;
  }

  // Must stay above tempPath_: members are built in declaration order, and tempPath_ reads this
  // folder's path. They are destroyed in reverse, so the path setting goes first.
  test::TTempFolder folder_;
  test::TScopedTempPath tempPath_{folder_.Path().string()};
};

// The call changes the bitmap itself: it starts bottom-up and ends top-down, while the picture
// must stay the same. A second bitmap painted with the same pattern serves as the reference. Equal
// addresses for rows 0 and 479 show that the image spans the bitmap's own memory; 640 pixels of 3
// bytes give the 1920 bytes per row.
TEST_F(BitmapVisionTest, FrameWithoutCopyIsAnImageOverTheBitmapsOwnRows) {
  TKXBitmap frame(640, 480, kx24RGB);
  test::PaintPattern(frame);
  TKXBitmap before(640, 480, kx24RGB);
  test::PaintPattern(before);
  ASSERT_EQ(frame.RowOrder(), kxBottomUp);
  TKXVisionRef<TKXVisionImage> image;
  frame.ToVisionImage(false, image);
  ASSERT_TRUE(image);
  EXPECT_EQ(kxv::Depth(*image), kxvDepth8U);
  EXPECT_EQ(kxv::Channels(*image), 3);
  EXPECT_EQ(kxv::Width(*image), 640);
  EXPECT_EQ(kxv::RowLength(*image), 1920);
  EXPECT_EQ(kxv::RowPointer(*image, 0), frame.ScanLine(0));
  EXPECT_EQ(kxv::RowPointer(*image, 479), frame.ScanLine(479));
  EXPECT_EQ(frame.RowOrder(), kxTopDown);
  EXPECT_TRUE(test::SamePixels(frame, before));
}

// While an image lies over a bitmap's pixels, whatever would move them
// raises and leaves them where the image sees them; once the image is let
// go, the same call works.
struct TPinCase {
  const char* name;
  // Runs twice on the same 640 x 480 frame, first with an image over it and then without, so it
  // must be a call that succeeds on an unpinned bitmap.
  std::function<void(TKXBitmap&)> move;
};

// AllocateWithAFill asks for the frame's present size and format, so the refusal is expected even
// where the dimensions do not change.
const TPinCase kPinCases[] = {
    {"AllocateAnotherSize", [](TKXBitmap& b) { b.Allocate(320, 240, kx24RGB); }},
    {"AllocateWithAFill", [](TKXBitmap& b) { b.Allocate(640, 480, kx24RGB, 0.0); }},
    {"AllocateAColour", [](TKXBitmap& b) { b.Allocate(64, 48, 0xFF0000, 255); }},
    {"SetLocationToFile", [](TKXBitmap& b) { b.SetLocation(kxFile); }},
    {"SetLocationToPlatform", [](TKXBitmap& b) { b.SetLocation(kxTBitmap); }},
    {"PlatformCanvas", [](TKXBitmap& b) { b.PlatformCanvas(); }},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const TPinCase& c, std::ostream* out) { *out << c.name; }

// TEST_P needs both the fixture and a parameter; WithParamInterface adds the parameter without
// bringing in a second ::testing::Test base.
class BitmapPinTest : public BitmapVisionTest, public ::testing::WithParamInterface<TPinCase> {};

INSTANTIATE_TEST_SUITE_P(Moves, BitmapPinTest, ::testing::ValuesIn(kPinCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BitmapPinTest, PixelsUnderAnImageStayWhereTheImageSeesThem) {
  TKXBitmap frame(640, 480, kx24RGB);
  ASSERT_EQ(frame.Location(), kxMemory);
  {
    // The inner block bounds the image's life: its only reference goes at the closing brace, which
    // is what lets the final call succeed.
    TKXVisionRef<TKXVisionImage> image;
    frame.ToVisionImage(false, image);
    ASSERT_TRUE(image);
    // Starts with a readable marker, so a move that raises nothing fails the comparison below with
    // a clear message.
    std::string raised = "(nothing raised)";
    try {
      GetParam().move(frame);
    } catch (const EKXException& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised, "Bitmap pixels are in use by a vision image laid over them");
    EXPECT_EQ(frame.Location(), kxMemory);
    EXPECT_EQ(frame.Width(), 640);
    EXPECT_EQ(kxv::RowPointer(*image, 0), frame.ScanLine(0)) << "the image still sees the pixels";
  }
  EXPECT_NO_THROW(GetParam().move(frame)) << "the image is gone";
}

// Pinning follows the image's references and not the variable first passed in: `kept` takes a
// second reference, so the end of the block releases nothing until Reset drops the last one.
TEST_F(BitmapVisionTest, AnImageHeldAfterItsCallerKeepsThePixelsPinned) {
  TKXBitmap frame(64, 48, kx24RGB);
  TKXVisionRef<TKXVisionImage> kept;
  {
    TKXVisionRef<TKXVisionImage> image;
    frame.ToVisionImage(false, image);
    kept = image;
  }
  EXPECT_THROW(frame.Allocate(32, 24, kx24RGB), EKXException);
  kept.Reset();
  EXPECT_TRUE(frame.Allocate(32, 24, kx24RGB));
  EXPECT_NO_THROW(frame.Allocate(64, 48, kx24RGB)) << "same size, no image: nothing to keep";
}

// A frame is laid over again for every frame, and the pixels stay where
// they are: the images its callers released must go by the next frame, or
// they pile up on the heap for as long as the frame lives.
TEST_F(BitmapVisionTest, ImagesOfEarlierFramesDoNotPileUp) {
  TKXBitmap frame(64, 48, kx24RGB);
  const auto layOver = [&frame](int times) {
    for (int i = 0; i < times; ++i) {
      TKXVisionRef<TKXVisionImage> image;
      frame.ToVisionImage(false, image);
    }
  };
  // Warms up first, so that one-time allocations are already in the first reading.
  layOver(16);
  // uordblks is glibc's count of allocated heap bytes. Over 4000 rounds the 16384-byte allowance
  // comes to about 4 bytes a round, so even a tiny leftover per image would exceed it.
  const std::size_t before = mallinfo2().uordblks;
  layOver(4000);
  const std::size_t after = mallinfo2().uordblks;
  // Each image left behind would hold over a hundred bytes.
  EXPECT_LT(after, before + 16 * 1024) << before << " bytes in use before, " << after << " after";
  TKXVisionRef<TKXVisionImage> held;
  frame.ToVisionImage(false, held);
  // Another round runs while `held` is alive: dropping released images must not drop the pin of
  // one still in use.
  layOver(1);
  EXPECT_THROW(frame.Allocate(32, 24, kx24RGB), EKXException) << "a held image still pins the pixels";
}

// The plug-in refuses a resolution below 1, so an impossible value shows
// which parameters reached setResolution.
TEST_F(BitmapVisionTest, ImageOverTheBitmapGetsTheResolutionOfItsOwnParametersElseOfItsView) {
  // Turns the refusal into text, so the checks can look for the number that was passed on.
  const auto raisedText = [](TKXBitmap& bitmap) -> std::string {
    TKXVisionRef<TKXVisionImage> image;
    try {
      bitmap.ToVisionImage(false, image);
    } catch (const EKXException& error) {
      return error.what();
    }
    return "";
  };
  TKXBitmap own(8, 4, kx24RGB);
  own.IOParams().DpiX = 0;
  EXPECT_NE(raisedText(own).find("resolution 0 "), std::string::npos) << raisedText(own);

  TRastovaView view;
  // Differs from the 0 used for a bitmap's own parameters, so the number in the message tells
  // which of the two sources was read.
  view.IO().Params().DpiX = -2;
  TKXBitmap& shown = *view.Bitmap();
  ASSERT_TRUE(shown.Allocate(8, 4, kx24RGB));
  ASSERT_FALSE(shown.HasIOParams());
  EXPECT_NE(raisedText(shown).find("resolution -2 "), std::string::npos) << raisedText(shown);
  // Calling IOParams() gives the bitmap parameters of its own, and from here they win over the
  // view's -2.
  shown.IOParams().DpiX = 0;
  EXPECT_NE(raisedText(shown).find("resolution 0 "), std::string::npos) << raisedText(shown);
  shown.IOParams().DpiX = 300;
  EXPECT_EQ(raisedText(shown), "");

  TKXBitmap alone(8, 4, kx24RGB);
  EXPECT_EQ(raisedText(alone), "");
  EXPECT_FALSE(alone.HasIOParams()) << "asking for a resolution makes no parameters";
}

TEST_F(BitmapVisionTest, CopyOfAnEmptyBitmapIsNoImage) {
  TKXBitmap empty;
  ASSERT_TRUE(empty.IsEmpty());
  // Starts with a real image, because a null reference would pass the check even if the call did
  // nothing.
  auto image = kxv::CreateImage(Library(), 2, 2, kxvDepth8U, 1);
  empty.ToVisionImage(true, image);
  EXPECT_FALSE(image) << "the previous image is let go and none is made";
}

// The conversion happens in the bitmap itself, not just in the image: after the call its own
// format is kx24RGB.
TEST_F(BitmapVisionTest, PaletteBitmapWithoutCopyBecomesRgb) {
  TKXBitmap bitmap(8, 4, kx8p);
  TKXVisionRef<TKXVisionImage> image;
  bitmap.ToVisionImage(false, image);
  EXPECT_EQ(bitmap.PixelFormat(), kx24RGB);
  EXPECT_EQ(kxv::Channels(*image), 3);
}

TEST_F(BitmapVisionTest, FileStorageMovesToOneBlockBeforeAnImageIsLaidOverIt) {
  TKXBitmap frame;
  // A threshold of 0 sends even this small bitmap to file storage; the assertion on Location()
  // below confirms it before the real check.
  frame.SetFileThreshold(0);
  ASSERT_TRUE(frame.Allocate(64, 32, kx24RGB));
  ASSERT_EQ(frame.Location(), kxFile);
  test::PaintPattern(frame);
  TKXBitmap before(64, 32, kx24RGB);
  test::PaintPattern(before);
  TKXVisionRef<TKXVisionImage> image;
  frame.ToVisionImage(false, image);
  EXPECT_EQ(frame.Location(), kxMemory);
  EXPECT_TRUE(test::SamePixels(frame, before));
  // First, middle and last row, 64 * 3 = 192 bytes each, compared with the separate reference and
  // not with the frame the image lies over.
  for (std::int32_t row : {0, 17, 31}) EXPECT_TRUE(SameRow(*image, before, row, 64 * 3)) << row;
}

// Unlike the call without a copy, this one must leave a bottom-up bitmap bottom-up, yet image row
// 0 is the picture's top row in both cases. The differing row addresses show that the image has
// memory of its own.
TEST_F(BitmapVisionTest, CopyHoldsTheRowsInOrderAndIsIndependent) {
  for (const TKXRowOrder order : {kxBottomUp, kxTopDown}) {
    TKXBitmap bitmap(33, 7, kx24RGB);
    bitmap.SetRowOrder(order);
    test::PaintPattern(bitmap);
    TKXVisionRef<TKXVisionImage> image;
    bitmap.ToVisionImage(true, image);
    EXPECT_EQ(bitmap.RowOrder(), order) << "the copy leaves the bitmap as it was";
    for (std::int32_t row = 0; row < 7; ++row) EXPECT_TRUE(SameRow(*image, bitmap, row, 33 * 3)) << row;
    EXPECT_NE(kxv::RowPointer(*image, 0), bitmap.ScanLine(0));
  }
}

TEST_F(BitmapVisionTest, CopyOfAFileBitmapCarriesItsPixels) {
  TKXBitmap bitmap;
  bitmap.SetFileThreshold(0);
  ASSERT_TRUE(bitmap.Allocate(20, 9, kx8g));
  ASSERT_EQ(bitmap.Location(), kxFile);
  // Each row gets its own value, 10 for row 0 up to 18 for row 8, so swapped or repeated rows
  // would show.
  for (std::int32_t y = 0; y < 9; ++y) bitmap.SetPixel8(3, y, static_cast<std::uint8_t>(10 + y));
  TKXVisionRef<TKXVisionImage> image;
  bitmap.ToVisionImage(true, image);
  for (std::int32_t y = 0; y < 9; ++y) EXPECT_EQ(kxv::RowPointer(*image, y)[3], 10 + y);
}

TEST_F(BitmapVisionTest, AssignedImageMapsBackToAPixelFormat) {
  TKXBitmap bitmap(4, 4, kx8p);
  auto gray = kxv::CreateImage(Library(), 5, 3, kxvDepth8U, 1);
  // The last pixel of the 5 x 3 image; column 4 lies outside the old 4 x 4 bitmap, so reading it
  // back also proves the new size.
  kxv::RowPointer(*gray, 2)[4] = 99;
  bitmap.AssignVisionImage(*gray);
  EXPECT_EQ(bitmap.PixelFormat(), kx8g);
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.Pixel8(4, 2), 99);
  EXPECT_FALSE(bitmap.HasAlphaChannel());

  // The format does not survive the round trip: a kxCMYK bitmap comes back from its image as
  // kx32RGB.
  TKXBitmap cmyk(3, 3, kxCMYK);
  TKXVisionRef<TKXVisionImage> image;
  cmyk.ToVisionImage(true, image);
  TKXBitmap back;
  back.AssignVisionImage(*image);
  EXPECT_EQ(back.PixelFormat(), kx32RGB);
}

// A refused image still costs the bitmap its old contents: the 4 x 4 pixels are gone after the
// exception, so callers can't count on keeping them.
TEST_F(BitmapVisionTest, ImageWithoutAPixelFormatLeavesTheBitmapEmpty) {
  TKXBitmap bitmap(4, 4, kx24RGB);
  auto twoChannels = kxv::CreateImage(Library(), 5, 3, kxvDepth8U, 2);
  try {
    bitmap.AssignVisionImage(*twoChannels);
    FAIL() << "no exception";
  } catch (const EKXException& error) {
    EXPECT_STREQ(error.what(), "Unsupported pixel format");
  }
  EXPECT_TRUE(bitmap.IsEmpty());
}

// A 278-pixel picture shows at 100 percent in the 350 x 280 view; one of half that side, 139, must
// then fit at 200. The assignment goes through the view's bitmap, with no call to the view in
// between.
TEST_F(BitmapVisionTest, AssignedImageIsShownByTheViewAtOnce) {
  testing::TPlacedView placed(350, 280);
  TRastovaView& view = *placed.view;
  view.SetAutoStretch(true);
  placed.SetImage(278, 278);
  ASSERT_DOUBLE_EQ(view.Zoom(), 100);
  auto image = kxv::CreateImage(Library(), 139, 139, kxvDepth8U, 3);
  view.Bitmap()->AssignVisionImage(*image);
  EXPECT_EQ(view.Bitmap()->Width(), 139);
  EXPECT_DOUBLE_EQ(view.Zoom(), 200) << "the view fitted the new size without being asked";
}

TEST_F(BitmapVisionTest, AlphaImageComesAlongAsTheAlphaChannel) {
  auto image = kxv::CreateImage(Library(), 6, 2, kxvDepth8U, 3);
  // Sets a single alpha pixel; the others are expected to read as opaque, which the check of (0,
  // 0) for 255 covers.
  kxv::RowPointer(*kxv::AlphaChannel(*image), 1)[5] = 40;
  TKXBitmap bitmap;
  bitmap.AssignVisionImage(*image);
  ASSERT_TRUE(bitmap.HasAlphaChannel());
  EXPECT_EQ(bitmap.Alpha(5, 1), 40);
  EXPECT_EQ(bitmap.Alpha(0, 0), 255);
}

TEST_F(BitmapVisionTest, AttachedMemoryIsHandedOverInPlace) {
  // Declared before the bitmap and the image, so it outlives both; they refer to this memory and
  // hold no copy.
  std::vector<std::uint8_t> memory(10 * 4 * 3);
  TKXBitmap bitmap;
  bitmap.AttachMemory(memory.data(), 10, 4, kx24RGB, false, kxTopDown);
  EXPECT_GE(bitmap.RowLength(), 30);
  TKXVisionRef<TKXVisionImage> image;
  bitmap.ToVisionImage(false, image);
  EXPECT_EQ(kxv::RowPointer(*image, 1), memory.data() + bitmap.RowLength());
}

// Buffers of 3 rows of 2 gray pixels, each row `rowLength` bytes.
struct BufferCase {
  const char* name;
  TKXRowOrder order;
  std::int32_t rowLength;
  // Buffer rows start with 10, 20 and 30. Top-down, picture row 0 is the first buffer row, 10;
  // bottom-up it is the last, 30.
  std::uint8_t firstOfRow0;
};

class CopyFromBufferTest : public BitmapVisionTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(CopyFromBufferTest, RowsLandInTheirOrder) {
  const BufferCase& c = GetParam();
  // The 0xEE filler remains in the padding: with a row length of 16, 14 bytes of each row. A copy
  // that took rows as tightly packed would pick it up.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.rowLength) * 3, 0xEE);
  for (int r = 0; r < 3; ++r) {
    buffer[static_cast<std::size_t>(r * c.rowLength)] = static_cast<std::uint8_t>(10 * (r + 1));
    buffer[static_cast<std::size_t>(r * c.rowLength + 1)] = static_cast<std::uint8_t>(10 * (r + 1) + 1);
  }
  const std::vector<std::uint8_t> original = buffer;
  TKXBitmap target;
  CopyFromBuffer(target, buffer.data(), 2, 3, kx8g, c.order, c.rowLength);
  EXPECT_EQ(target.PixelFormat(), kx8g);
  EXPECT_EQ(target.Pixel8(0, 0), c.firstOfRow0);
  EXPECT_EQ(target.Pixel8(1, 0), c.firstOfRow0 + 1);
  EXPECT_EQ(buffer, original) << "the caller's buffer is only read";
}

INSTANTIATE_TEST_SUITE_P(Orders, CopyFromBufferTest,
                         ::testing::Values(BufferCase{"TopDown", kxTopDown, 2, 10},
                                           BufferCase{"BottomUp", kxBottomUp, 2, 30},
                                           BufferCase{"PaddedTopDown", kxTopDown, 16, 10},
                                           BufferCase{"PaddedBottomUp", kxBottomUp, 16, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second source has 700-byte rows, but the target keeps its storage and its 640-byte rows. Its
// last pixel comes from offset 479 * 700 + 639, and reading 9 there instead of 7 shows that the
// new data arrived.
TEST_F(BitmapVisionTest, CopyFromBufferReusesTheStorageAndCopiesOnlyTheTargetsRowLength) {
  std::vector<std::uint8_t> buffer(640 * 480, 7);
  TKXBitmap target;
  CopyFromBuffer(target, buffer.data(), 640, 480, kx8g, kxTopDown, 640);
  const std::uint8_t* storage = target.ScanLine(0);
  buffer.assign(700 * 480, 9);
  CopyFromBuffer(target, buffer.data(), 640, 480, kx8g, kxTopDown, 700);
  EXPECT_EQ(target.ScanLine(0), storage);
  EXPECT_EQ(target.RowLength(), 640);
  EXPECT_EQ(target.Pixel8(639, 479), 9);
}

// The cases are a null source, a zero width, a negative height, and a row length of 11 where 4
// pixels of 3 bytes need 12. One marked pixel shows that the target was not reallocated or cleared
// before the refusal.
TEST_F(BitmapVisionTest, CopyFromBufferRejectsBadSourcesAndLeavesTheTargetAlone) {
  std::vector<std::uint8_t> buffer(100, 1);
  TKXBitmap target(3, 3, kx24RGB);
  target.SetPixelRGB(1, 1, 0x123456);
  for (auto call : std::vector<std::function<void()>>{
           [&] { CopyFromBuffer(target, nullptr, 2, 2, kx8g, kxTopDown, 2); },
           [&] { CopyFromBuffer(target, buffer.data(), 0, 2, kx8g, kxTopDown, 2); },
           [&] { CopyFromBuffer(target, buffer.data(), 2, -1, kx8g, kxTopDown, 2); },
           [&] { CopyFromBuffer(target, buffer.data(), 4, 2, kx24RGB, kxTopDown, 11); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const EKXException& error) {
      EXPECT_STREQ(error.what(), "Invalid Source");
    }
  }
  EXPECT_EQ(target.PixelFormat(), kx24RGB);
  TKXBitmap expected(3, 3, kx24RGB);
  expected.SetPixelRGB(1, 1, 0x123456);
  EXPECT_TRUE(test::SamePixels(target, expected));
}

// Uses plain TEST, since the fixture would bring the plug-in in. StaticFinal followed by
// StaticInit resets the library's state, so the outcome does not depend on tests run earlier in
// the process.
TEST(BitmapVisionWithoutPlugInTest, ExchangeNeedsTheAcceptedPlugIn) {
  StaticFinal();
  StaticInit();
  TKXBitmap bitmap(4, 4, kx24RGB);
  TKXVisionRef<TKXVisionImage> image;
  try {
    bitmap.ToVisionImage(false, image);
    FAIL() << "no exception";
  } catch (const EKXException& error) {
    EXPECT_STREQ(error.what(),
                 "A required library file (kxvision.dll) has not been initialized or is outdated (Version expected: "
                 "10.0.0.0)");
  }
  // A successful call would have turned the rows top-down, so an unchanged order shows that the
  // check came first.
  EXPECT_EQ(bitmap.RowOrder(), kxBottomUp) << "nothing happens before the check";
}

}  // namespace
}  // namespace rastova
