// Images and metafiles of the engine through its flat interface, the font
// of a device context, and the canvas operations built on them.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPicture>

#include "CanvasTestSupport.h"
#include "tests/support/TempFolder.h"
#include "lib/canvas/kxGdiPlusFunctions_p.h"
#include "lib/core/kxException.h"
#include "platform/com/Stream.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Canvas.h"
#include "tests/support/RaisedText.h"

namespace rastova {
namespace {

using namespace gdi;

// Creates engine images from platform bitmaps, files and streams, draws them onto a small frame
// and checks single pixels at places worked out by hand, with further checks of a palette and of
// measured text. EngineImagesTest calls the flat functions directly through a table of function
// pointers and cleans up by hand, so its set-up and tear-down order matters. ImageFiles runs a
// table of file cases on top of it. CanvasImagesTest and MetafileTest go through the canvas and
// metafile classes instead, where failures surface as raised messages rather than status codes.
const TRGB kRed{0, 0, 255};
// TRGB lists blue first, then green, then red, so {255, 0, 0} is blue here, the reverse of the
// argument order of qRgb and RGBColor.
const TRGB kBlue{255, 0, 0};
const TRGB kGreen{0, 255, 0};
const TRGB kWhite{255, 255, 255};

// A 4 x 2 platform bitmap: red, green, blue, white on the top row, the same
// mirrored on the bottom row.
void FillSource(TBitmap& source) {
  // The 24-bit format chosen here is what makes the engine image report PixelFormat24bppRGB in the
  // first test below.
  source.SetPixelFormat(pf24bit);
  source.SetSize(4, 2);
  const QRgb top[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
  for (std::int32_t x = 0; x < 4; ++x) {
    source.Canvas().SetPixel(x, 0, RGBColor(qRed(top[x]), qGreen(top[x]), qBlue(top[x])));
    // For x = 0 this puts red at (3, 1), so the bottom row reads white, blue, green, red. As the
    // two rows differ at every column, a picture drawn upside down or mirrored cannot pass the
    // pixel checks.
    source.Canvas().SetPixel(3 - x, 1, RGBColor(qRed(top[x]), qGreen(top[x]), qBlue(top[x])));
  }
}

QByteArray PngOf(const QImage& image) {
  QByteArray bytes;
  // The buffer writes into the local array, which is then returned holding the encoded file; no
  // file on disk is involved.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A recorded drawing covering (0, 0) to (20, 10): red left half, blue right.
QByteArray PictureBytes() {
  QPicture picture;
  {
    // The painter lives in its own block because the recording is complete only once the painter
    // has ended; saving the picture while it was still active would be too early.
    QPainter painter(&picture);
    painter.fillRect(QRect(0, 0, 10, 10), Qt::red);
    painter.fillRect(QRect(10, 0, 10, 10), Qt::blue);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer);
  return bytes;
}

void WriteFile(const std::string& path, const QByteArray& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // engine can open the file right away. With no bytes it still creates the file, which the
  // EmptyFile case relies on.
  std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

std::vector<std::uint8_t> VectorOf(const QByteArray& bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Holds one graphics object on a 64 x 48 frame and at most one image, which a test stores in
// image_ to have it disposed at the end. Any further engine object a test creates is the test's
// own to delete.
class EngineImagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The engine has to be acquired before any flat call that creates an object; TearDown gives
    // this use back last, after the image and the graphics are gone.
    ASSERT_TRUE(GdiPlusAcquire());
    ASSERT_EQ(f.GdipCreateFromHDC(&frame_->PlatformCanvas()->Handle(), &graphics_), Ok);
    // Nearest neighbour copies source colours unblended, so stretched images can be compared with
    // exact colours instead of tolerances.
    ASSERT_EQ(f.GdipSetInterpolationMode(graphics_, InterpolationModeNearestNeighbor), Ok);
  }
  void TearDown() override {
    // Tests that expect creation to fail leave image_ null, and disposing null is itself an
    // InvalidParameter error, hence the check.
    if (image_) f.GdipDisposeImage(image_);
    f.GdipDeleteGraphics(graphics_);
    GdiPlusRelease(false);
  }
  TRGB At(std::int32_t x, std::int32_t y) { return frame_->GetPixelRGB(x, y); }

  // Declared first, so it is constructed before the frame and the function table reference, and
  // destroyed after them.
  test::TFreshEngine engine_;
  std::unique_ptr<TKXBitmap> frame_ = test::MakeFrame(64, 48, kxBottomUp);
  const TGdiPlusFunctions& f = GdiPlusFunctions();
  GpGraphics* graphics_ = nullptr;
  GpImage* image_ = nullptr;
  test::TTempFolder folder_;
};

TEST_F(EngineImagesTest, ABitmapFromAPlatformBitmapDrawsAtItsSizeStretchedAndInParts) {
  TBitmap source;
  FillSource(source);
  // This call passes the halftone palette and later tests pass null; creation is expected to
  // succeed with either.
  ASSERT_EQ(f.GdipCreateBitmapFromHBITMAP(&source, f.GdipCreateHalftonePalette(), &image_), Ok);
  UINT width = 0, height = 0;
  PixelFormat format = 0;
  ASSERT_EQ(f.GdipGetImageWidth(image_, &width), Ok);
  ASSERT_EQ(f.GdipGetImageHeight(image_, &height), Ok);
  ASSERT_EQ(f.GdipGetImagePixelFormat(image_, &format), Ok);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 2u);
  EXPECT_EQ(format, PixelFormat24bppRGB);

  // At its own size: pixel for pixel.
  ASSERT_EQ(f.GdipDrawImage(graphics_, image_, 2, 3), Ok);
  // Source (0, 0) lands on (2, 3) and source (3, 0) on (5, 3). The white at (2, 4) is the start of
  // the mirrored bottom row and proves the image is not upside down.
  EXPECT_EQ(At(2, 3), kRed);
  EXPECT_EQ(At(5, 3), kWhite);
  EXPECT_EQ(At(2, 4), kWhite);
  // The image covers x 2 to 5 and y 3 to 4, so these two probes are the first pixels past its
  // right and bottom edges.
  EXPECT_TRUE(test::IsBackground(At(6, 3)));
  EXPECT_TRUE(test::IsBackground(At(2, 5)));

  // Stretched three times: each pixel a 3 x 3 block.
  ASSERT_EQ(f.GdipDrawImageRect(graphics_, image_, 10, 10, 12, 6), Ok);
  EXPECT_EQ(At(10, 10), kRed);
  EXPECT_EQ(At(12, 12), kRed);
  EXPECT_EQ(At(13, 10), kGreen);
  // (21, 15) is 11 pixels across and 5 down in the stretched image: 11 / 3 gives column 3 and 5 /
  // 3 gives row 1, the red pixel at the bottom right.
  EXPECT_EQ(At(21, 15), kRed);
  EXPECT_TRUE(test::IsBackground(At(22, 10)));

  // A negative width mirrors: the right edge is the image's left.
  ASSERT_EQ(f.GdipDrawImageRect(graphics_, image_, 34, 20, -4, 2), Ok);
  // With x = 34 and width -4 the image covers x 30 to 33. Source column 0, red, falls on 33 and
  // column 3, white, on 30.
  EXPECT_EQ(At(33, 20), kRed);
  EXPECT_EQ(At(30, 20), kWhite);

  // A part: the blue and white pixels of the top row, doubled.
  ASSERT_EQ(f.GdipDrawImageRectRect(graphics_, image_, 40, 30, 4, 2, 2, 0, 2, 1, UnitPixel, nullptr, nullptr,
                                    nullptr),
            Ok);
  // The source rectangle starts at (2, 0) and is 2 x 1, drawn as 4 x 2: blue fills x 40 and 41,
  // white 42 and 43, and x = 44 is already outside.
  EXPECT_EQ(At(40, 30), kBlue);
  EXPECT_EQ(At(43, 31), kWhite);
  EXPECT_TRUE(test::IsBackground(At(44, 30)));
}

TEST_F(EngineImagesTest, ImagesFollowTheWorldTransform) {
  TBitmap source;
  FillSource(source);
  ASSERT_EQ(f.GdipCreateBitmapFromHBITMAP(&source, nullptr, &image_), Ok);
  ASSERT_EQ(f.GdipTranslateWorldTransform(graphics_, 30, 10, MatrixOrderPrepend), Ok);
  // Prepending makes the rotation act on a point before the translation, so image point (x, y)
  // ends up at (30 - y, 10 + x). In the other order the offset itself would be turned as well.
  ASSERT_EQ(f.GdipRotateWorldTransform(graphics_, 90, MatrixOrderPrepend), Ok);
  ASSERT_EQ(f.GdipDrawImageRect(graphics_, image_, 0, 0, 8, 4), Ok);
  // Turned a quarter clockwise about (30, 10): the image's x runs down.
  EXPECT_EQ(At(28, 11), kRed);
  // Each source pixel is 2 x 2 here. The centre of (28, 17) maps back to x = 7.5, y = 1.5, which
  // is column 3 of the top row, white; (27, 11) maps back to y = 2.5, the bottom row.
  EXPECT_EQ(At(28, 17), kWhite);
  EXPECT_EQ(At(27, 11), kWhite) << "the bottom row lies to the left";
}

// One way of opening a file. Make prepares the file inside the given folder and returns the path
// to open, Metafile picks which of the two creating functions gets it, and Expected is the status
// that must come back.
struct TFileCase {
  // Becomes part of the generated test's name, so it has to be unique in the table and made of
  // letters, digits or underscores.
  const char* Name;
  std::function<std::string(const std::string& folder)> Make;
  bool Metafile;
  GpStatus Expected;
};

// The order has no meaning, as each entry runs as a separate test with its own folder. The last
// two show that the files turned down by the wrong function are accepted by the right one.
const TFileCase kFileCases[] = {
    {"MissingFile", [](const std::string& d) { return d + "/none.png"; }, false, FileNotFound},
    {"MissingFolder", [](const std::string& d) { return d + "/none/picture.png"; }, false, FileNotFound},
    {"AFolder", [](const std::string& d) { return d; }, false, InvalidParameter},
    {"AFifoIsNotRead",
     [](const std::string& d) {
       // A FIFO without a writer blocks whoever opens it for plain reading, so an engine that
       // simply opened the path would hang this test instead of returning a status.
       const std::string path = d + "/fifo";
       ::mkfifo(path.c_str(), 0600);
       return path;
     },
     false, InvalidParameter},
    {"EmptyFile",
     [](const std::string& d) {
       WriteFile(d + "/empty.png", {});
       return d + "/empty.png";
     },
     false, UnknownImageFormat},
    {"GarbledImage",
     [](const std::string& d) {
       QByteArray bytes = PngOf(QImage(8, 8, QImage::Format_RGB32));
       // A PNG starts with 8 signature bytes and a 25-byte header chunk. Cutting at 30 keeps the
       // signature and the size fields but breaks off inside that chunk's checksum, so the file
       // looks like a PNG and still cannot be decoded.
       bytes.truncate(30);
       WriteFile(d + "/cut.png", bytes);
       return d + "/cut.png";
     },
     false, UnknownImageFormat},
    {"AMetafileIsNoBitmap",
     [](const std::string& d) {
       WriteFile(d + "/drawing.pic", PictureBytes());
       return d + "/drawing.pic";
     },
     false, UnknownImageFormat},
    {"AnImageIsNoMetafile",
     [](const std::string& d) {
       WriteFile(d + "/photo.png", PngOf(QImage(8, 8, QImage::Format_RGB32)));
       return d + "/photo.png";
     },
     true, UnknownImageFormat},
    {"GarbledMetafile",
     [](const std::string& d) {
       QByteArray bytes = PictureBytes();
       // XOR with a nonzero value is certain to change the byte whatever it was, and the file
       // keeps its length. The damage sits in the middle, so the start of the file still looks
       // like a recording.
       bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
       WriteFile(d + "/bad.pic", bytes);
       return d + "/bad.pic";
     },
     true, UnknownImageFormat},
    {"AnImage",
     [](const std::string& d) {
       WriteFile(d + "/photo.png", PngOf(QImage(8, 8, QImage::Format_RGB32)));
       return d + "/photo.png";
     },
     false, Ok},
    {"AMetafile",
     [](const std::string& d) {
       WriteFile(d + "/drawing.pic", PictureBytes());
       return d + "/drawing.pic";
     },
     true, Ok},
};

// EngineImagesTest is a plain fixture, so the parameter comes in through WithParamInterface rather
// than through TestWithParam.
class ImageFiles : public EngineImagesTest, public ::testing::WithParamInterface<TFileCase> {};

INSTANTIATE_TEST_SUITE_P(Files, ImageFiles, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(ImageFiles, OpenAsFilesWithAClearStatus) {
  // The file is made while the test runs, not when the table is built, because the folder belongs
  // to this test's fixture.
  const std::string path = GetParam().Make(folder_.Path().string());
  const auto create = GetParam().Metafile ? f.GdipCreateMetafileFromFile : f.GdipCreateBitmapFromFile;
  EXPECT_EQ(create(path.c_str(), &image_), GetParam().Expected);
  // A failed call must leave the pointer null, or TearDown would try to dispose something that was
  // never created.
  EXPECT_EQ(image_ != nullptr, GetParam().Expected == Ok);
}

TEST_F(EngineImagesTest, StreamsAreReadFromTheirPosition) {
  QImage picture(3, 2, QImage::Format_RGB32);
  picture.fill(qRgb(0, 0, 255));
  const QByteArray png = PngOf(picture);
  QByteArray prefixed = "JUNK" + png;
  const com::TComPtr<com::IStream> stream = com::CreateMemoryStream(VectorOf(prefixed));
  // Skips exactly the four bytes of "JUNK", so the picture begins at the stream's current position
  // but not at its start.
  ASSERT_EQ(stream->Seek(4, com::STREAM_SEEK_SET, nullptr), com::S_OK);
  ASSERT_EQ(f.GdipCreateBitmapFromStream(stream.Get(), &image_), Ok);
  ASSERT_EQ(f.GdipDrawImage(graphics_, image_, 0, 0), Ok);
  // The picture is 3 x 2, so (2, 1) is its last pixel and (3, 1) the first one beyond it.
  EXPECT_EQ(At(2, 1), kBlue);
  EXPECT_TRUE(test::IsBackground(At(3, 1)));

  // A second pointer, because image_ still owns the picture read above.
  GpImage* other = nullptr;
  // The same bytes without the seek: reading begins at the junk and no image format is recognised.
  const com::TComPtr<com::IStream> garbled = com::CreateMemoryStream(VectorOf(prefixed));
  EXPECT_EQ(f.GdipCreateBitmapFromStream(garbled.Get(), &other), UnknownImageFormat) << "the junk is read too";
  EXPECT_EQ(f.GdipCreateBitmapFromStream(nullptr, &other), InvalidParameter);
  EXPECT_EQ(other, nullptr);
}

TEST_F(EngineImagesTest, AMetafileKnowsItsBoundsAndDrawsStretchedIntoARectangle) {
  const com::TComPtr<com::IStream> stream = com::CreateMemoryStream(VectorOf(PictureBytes()));
  ASSERT_EQ(f.GdipCreateMetafileFromStream(stream.Get(), &image_), Ok);
  MetafileHeader header{};
  ASSERT_EQ(f.GdipGetMetafileHeaderFromMetafile(image_, &header), Ok);
  // The bounds follow from the two recorded fills, which together span x 0 to 20 and y 0 to 10.
  EXPECT_EQ(header.X, 0);
  EXPECT_EQ(header.Y, 0);
  EXPECT_EQ(header.Width, 20);
  EXPECT_EQ(header.Height, 10);
  EXPECT_GT(header.Size, 0u);

  // The 20 x 10 drawing is doubled, so its colour change at x = 10 moves to 10 + 2 * 10 = 30: red
  // covers x 10 to 29 and blue 30 to 49.
  ASSERT_EQ(f.GdipDrawImageRect(graphics_, image_, 10, 10, 40, 20), Ok);
  EXPECT_EQ(At(10, 10), kRed);
  EXPECT_EQ(At(29, 29), kRed);
  EXPECT_EQ(At(30, 10), kBlue);
  EXPECT_EQ(At(49, 29), kBlue);
  EXPECT_TRUE(test::IsBackground(At(50, 20)));
  EXPECT_TRUE(test::IsBackground(At(30, 30)));

  TBitmap source;
  FillSource(source);
  GpImage* bitmap = nullptr;
  ASSERT_EQ(f.GdipCreateBitmapFromHBITMAP(&source, nullptr, &bitmap), Ok);
  EXPECT_EQ(f.GdipGetMetafileHeaderFromMetafile(bitmap, &header), InvalidParameter) << "a bitmap has no such header";
  // TearDown disposes image_ alone, so this extra image has to be released here.
  f.GdipDisposeImage(bitmap);
}

TEST_F(EngineImagesTest, BadImageArgumentsGiveInvalidParameter) {
  TBitmap empty;
  EXPECT_EQ(f.GdipCreateBitmapFromHBITMAP(&empty, nullptr, &image_), InvalidParameter);
  EXPECT_EQ(f.GdipCreateBitmapFromHBITMAP(nullptr, nullptr, &image_), InvalidParameter);
  EXPECT_EQ(f.GdipCreateBitmapFromFile(nullptr, &image_), InvalidParameter);
  EXPECT_EQ(f.GdipCreateBitmapFromFile("", &image_), InvalidParameter);
  EXPECT_EQ(f.GdipDisposeImage(nullptr), InvalidParameter);
  // None of the failed creations above may have written to the pointer; it is also needed null for
  // the valid image created next.
  EXPECT_EQ(image_, nullptr);
  TBitmap source;
  FillSource(source);
  // From here on the image is good, so each failing draw call can be blamed on its one bad
  // argument.
  ASSERT_EQ(f.GdipCreateBitmapFromHBITMAP(&source, nullptr, &image_), Ok);
  const test::TSnapshot before = test::Snapshot(*frame_);
  EXPECT_EQ(f.GdipDrawImage(nullptr, image_, 0, 0), InvalidParameter);
  EXPECT_EQ(f.GdipDrawImageRect(graphics_, image_, std::nanf(""), 0, 4, 4), InvalidParameter);
  // The destination is a plain 4 x 4, but the source rectangle has width 0.
  EXPECT_EQ(f.GdipDrawImageRectRect(graphics_, image_, 0, 0, 4, 4, 0, 0, 0, 1, UnitPixel, nullptr, nullptr, nullptr),
            InvalidParameter);
  EXPECT_TRUE(test::Changed(before, test::Snapshot(*frame_)).empty());
}

TEST_F(EngineImagesTest, TheHalftonePaletteSpansBlackToWhite) {
  const HPALETTE palette = f.GdipCreateHalftonePalette();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->Count, 256u);
  EXPECT_EQ(palette->Entries[0], 0xFF000000u);
  EXPECT_EQ(palette->Entries[215], 0xFFFFFFFFu);
  // The same pointer comes back on the second call, so callers do not own the palette; the tests
  // never delete it.
  EXPECT_EQ(f.GdipCreateHalftonePalette(), palette) << "one palette, the engine's own";
}

TEST_F(EngineImagesTest, AFontFromAContextIsTheCanvasFont) {
  TCanvas& platform = *frame_->PlatformCanvas();
  // The size is set before the font is made from the context, and 20 in UnitPoint below is the
  // same size for the font made by name.
  platform.Font().SetSize(20);
  GpFont* fromContext = nullptr;
  ASSERT_EQ(f.GdipCreateFontFromDC(&platform.Handle(), &fromContext), Ok);
  GpFontFamily* family = nullptr;
  GpFont* named = nullptr;
  ASSERT_EQ(f.GdipCreateFontFamilyFromName(platform.Font().Name().c_str(), nullptr, &family), Ok);
  ASSERT_EQ(f.GdipCreateFont(family, 20, FontStyleRegular, UnitPoint, &named), Ok);
  const GpRectF layout{0, 0, 0, 0};
  GpRectF a{}, b{};
  ASSERT_EQ(f.GdipMeasureString(graphics_, "Wide text", -1, fromContext, &layout, nullptr, &a, nullptr, nullptr), Ok);
  ASSERT_EQ(f.GdipMeasureString(graphics_, "Wide text", -1, named, &layout, nullptr, &b, nullptr, nullptr), Ok);
  // Without this lower bound the comparisons below would also pass if both measurements came back
  // as zero.
  EXPECT_GT(a.Width, 40);
  EXPECT_FLOAT_EQ(a.Width, b.Width);
  EXPECT_FLOAT_EQ(a.Height, b.Height);
  // The three objects are not covered by the fixture, so they are deleted here, in the reverse
  // order of their creation.
  f.GdipDeleteFont(named);
  f.GdipDeleteFontFamily(family);
  f.GdipDeleteFont(fromContext);
  GpFont* none = nullptr;
  EXPECT_EQ(f.GdipCreateFontFromDC(nullptr, &none), InvalidParameter);
}

// ---------------------------------------------------------------- canvas

using test::MessageOf;

// Runs the same drawing once through the engine and once through the platform, with one set of
// expected pixels for both.
class CanvasImagesTest : public ::testing::TestWithParam<bool> {
protected:
  bool UsesEngine() const { return GetParam(); }
  test::TFreshEngine engine_;
  std::unique_ptr<TKXBitmap> frame_ = test::MakeFrame(64, 48, kxBottomUp);
};

INSTANTIATE_TEST_SUITE_P(Paths, CanvasImagesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Engine" : "Platform"; });

TEST_P(CanvasImagesTest, PlatformBitmapsLandOnTheSamePixelsEitherWay) {
  TBitmap source;
  FillSource(source);
  {
    // The block ends the canvas before the frame's pixels are read. The last argument selects the
    // path, and the check below makes sure the canvas did not quietly take the other one.
    TKXCanvas canvas(frame_->PlatformCanvas(), true, UsesEngine());
    ASSERT_EQ(canvas.UsesGdiPlus(), UsesEngine());
    // The canvas setter is given the engine's constant plus one, while the flat call in
    // EngineImagesTest takes the constant as it is.
    canvas.SetInterpolationMode(InterpolationModeNearestNeighbor + 1);
    // The offset applies to both draws: (1, 1) becomes (2, 3), and the rectangle from (10, 10) to
    // (18, 14) becomes (11, 12) to (19, 16), with each source pixel a 2 x 2 block.
    canvas.Translate(1, 2);
    canvas.Draw(1, 1, source);
    canvas.StretchDraw(TRect{10, 10, 18, 14}, source);
  }
  const auto at = [&](std::int32_t x, std::int32_t y) { return frame_->GetPixelRGB(x, y); };
  EXPECT_EQ(at(2, 3), kRed);
  EXPECT_EQ(at(5, 3), kWhite);
  EXPECT_EQ(at(5, 4), kRed);
  EXPECT_TRUE(test::IsBackground(at(6, 3)));
  EXPECT_EQ(at(11, 12), kRed);
  EXPECT_EQ(at(12, 13), kRed);
  EXPECT_EQ(at(13, 12), kGreen);
  EXPECT_EQ(at(18, 15), kRed) << "the bottom right block";
  EXPECT_TRUE(test::IsBackground(at(19, 12)));
  EXPECT_TRUE(test::IsBackground(at(11, 16)));
}

// Has no explicit acquire or release of the engine, since metafile and canvas objects take care of
// their own use of it.
class MetafileTest : public ::testing::Test {
protected:
  std::string Write(const char* name, const QByteArray& bytes) {
    const std::string path = (folder_.Path() / name).string();
    WriteFile(path, bytes);
    return path;
  }
  test::TFreshEngine engine_;
  std::unique_ptr<TKXBitmap> frame_ = test::MakeFrame(64, 48, kxTopDown);
  test::TTempFolder folder_;
};

TEST_F(MetafileTest, AMetafileFromAFileIsDrawnIntoARectangle) {
  TKXMetafile metafile;
  // Checked before anything is loaded, so it is the construction alone that counts as a use.
  EXPECT_EQ(GdiPlusUseCount(), 1) << "a metafile is a user of the engine";
  metafile.LoadFromFile(Write("drawing.pic", PictureBytes()));
  EXPECT_FALSE(metafile.Empty());
  EXPECT_EQ(metafile.Width(), 20);
  EXPECT_EQ(metafile.Height(), 10);
  {
    TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
    // The rectangle is 20 x 10, the drawing's own size, so nothing is scaled; (23, 13) is its last
    // pixel and x = 24 is outside.
    canvas.DrawMetafile(TRect{4, 4, 24, 14}, metafile);
  }
  EXPECT_EQ(frame_->GetPixelRGB(4, 4), kRed);
  EXPECT_EQ(frame_->GetPixelRGB(23, 13), kBlue);
  EXPECT_TRUE(test::IsBackground(frame_->GetPixelRGB(24, 13)));
}

TEST_F(MetafileTest, FailedLoadsSayWhyAndLeaveItEmpty) {
  TKXMetafile metafile;
  // A successful load comes first, so that the failed one below has contents to clear; the old
  // drawing must not survive it.
  metafile.LoadFromStream(*com::CreateMemoryStream(VectorOf(PictureBytes())));
  ASSERT_FALSE(metafile.Empty());
  EXPECT_EQ(MessageOf([&] { metafile.LoadFromFile((folder_.Path() / "none.pic").string()); }), "Read Error");
  EXPECT_TRUE(metafile.Empty());
  EXPECT_EQ(metafile.Width(), 0);
  EXPECT_EQ(MessageOf([&] { metafile.LoadFromFile(Write("photo.png", PngOf(QImage(4, 4, QImage::Format_RGB32)))); }),
            "File stream is corrupt");
  EXPECT_EQ(MessageOf([&] { metafile.LoadFromStream(*com::CreateMemoryStream({1, 2, 3})); }),
            "File stream is corrupt");
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  const test::TSnapshot before = test::Snapshot(*frame_);
  canvas.DrawMetafile(TRect{0, 0, 20, 20}, metafile);
  EXPECT_TRUE(test::Changed(before, test::Snapshot(*frame_)).empty()) << "an empty metafile draws nothing";
}

TEST_F(MetafileTest, WithoutTheEngineMetafilesCannotBeReadOrDrawn) {
  // Switched off before the metafile is constructed, and in force for the rest of the test.
  const test::TScopedUseGdiPlus off(false);
  TKXMetafile metafile;
  EXPECT_EQ(MessageOf([&] { metafile.LoadFromFile(Write("drawing.pic", PictureBytes())); }), "Method requires GDI+");
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  // The metafile is empty here too, but with the engine off drawing it raises a message instead of
  // doing nothing as in the test above.
  EXPECT_EQ(MessageOf([&] { canvas.DrawMetafile(TRect{0, 0, 20, 20}, metafile); }), "Method requires GDI+");
}

}  // namespace
}  // namespace rastova
