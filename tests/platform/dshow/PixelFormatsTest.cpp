/*
 * Checks the pixel format and JPEG conversions against reference pictures built in memory. FromBgr
 * turns a packed top-down BGR picture into a capture subtype, and ToBgr turns it back into a
 * bottom-up DIB of 24 or 32 bits, so comparisons here mirror the row and use DibStride for the
 * padding. Later suites compare two routes to one result byte for byte: an area update with a
 * whole conversion, a wide frame with its 2 x 2 blocks, and the vector levels with the plain one.
 * Buffers are sized with FrameBytes or the stride times the height before each conversion.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/MediaType.h"
#include "platform/dshow/JpegCodec.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/support/ScopedSimdLevel.h"
#include "tests/platform/dshow/DShowTestSupport.h"

namespace rastova::dshow {
namespace {

using namespace rastova::com;

// A picture of 2 x 2 blocks of one colour each, so 4:2:0 subsampling loses
// nothing but rounding.
std::vector<std::uint8_t> BlockPicture(int width, int height) {
  std::vector<std::uint8_t> bgr(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &bgr[(std::size_t(y) * width + x) * 3];
      // The remainder is taken before the offset is added, so blue stays within 20 to 219. At x =
      // 12 it is 20 + 222 % 200 = 42. Green and red work alike, which keeps the samples away from
      // the clamping ends.
      p[0] = std::uint8_t(20 + 37 * (x / 2) % 200);
      p[1] = std::uint8_t(30 + 53 * (y / 2) % 190);
      p[2] = std::uint8_t(40 + 29 * ((x / 2) + (y / 2)) % 180);
    }
  }
  return bgr;
}

// Integer BT.601 luma in video range, from bytes in B, G, R order. 4096 is the offset 16 scaled by
// 256 and 128 rounds the shift: black gives 4224 >> 8 = 16, white gives 60324 >> 8 = 235.
int LumaOf(const std::uint8_t* p) { return (66 * p[2] + 129 * p[1] + 25 * p[0] + 128 + 4096) >> 8; }

struct TRoundTrip {
  const char* name;
  GUID subtype;
  // Depth of the RGB picture that ToBgr writes, 24 or 32, not the depth of the subtype.
  int bits;
  // Largest difference allowed in a single channel of a single pixel; one worse sample fails the
  // case.
  int tolerance;
};
// GoogleTest finds this overload by argument lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const TRoundTrip& c, std::ostream* out) { *out << c.name; }

class RoundTripTest : public ::testing::TestWithParam<TRoundTrip> {};

// Into the subtype and back: the picture comes out bottom-up with its colours.
TEST_P(RoundTripTest, ComesBackBottomUpWithinRounding) {
  const TRoundTrip& c = GetParam();
  // The second size is even but no multiple of 8, and the third is odd both ways, so its last
  // column and row have only part of a chroma block.
  for (const auto& [width, height] : {std::pair{32, 16}, std::pair{34, 18}, std::pair{33, 17}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const auto picture = BlockPicture(width, height);
    std::vector<std::uint8_t> frame(FrameBytes(c.subtype, width, height));
    ASSERT_TRUE(FromBgr(picture.data(), width, height, c.subtype, frame.data()));
    // DIB rows are padded to 4 bytes: 33 pixels at 24 bits take 99 bytes, so the stride is 100.
    const int bytes = c.bits / 8, stride = DibStride(width, c.bits);
    std::vector<std::uint8_t> back(std::size_t(stride) * height);
    ASSERT_TRUE(ToBgr(c.subtype, frame.data(), frame.size(), width, height, false, back.data(), c.bits));
    int worst = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* in = &picture[(std::size_t(y) * width + x) * 3];
        // The input is top-down and the output bottom-up, so row y is looked up at height - 1 - y.
        const std::uint8_t* out = &back[std::size_t(height - 1 - y) * stride + x * bytes];
        for (int ch = 0; ch < 3; ++ch) {
          // Y800 carries no colour, so blue, green and red must each come back as the luma of the
          // source pixel.
          const int expected = c.subtype == MEDIASUBTYPE_Y800 ? LumaOf(in) : in[ch];
          worst = std::max(worst, std::abs(out[ch] - expected));
        }
        // The fourth byte of a 32-bit pixel must be written as opaque, although no source here
        // supplies an alpha.
        if (bytes == 4) {
          ASSERT_EQ(out[3], 0xFF);
        }
      }
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

// The YUV cases allow 4 levels because colour is rounded on the way in and again on the way out.
// The RGB cases only rearrange bytes, so they must be exact.
INSTANTIATE_TEST_SUITE_P(
    Subtypes, RoundTripTest,
    ::testing::Values(TRoundTrip{"YUY2_24", MEDIASUBTYPE_YUY2, 24, 4},
                      TRoundTrip{"UYVY_32", MEDIASUBTYPE_UYVY, 32, 4},
                      TRoundTrip{"NV12_24", MEDIASUBTYPE_NV12, 24, 4},
                      TRoundTrip{"IYUV_32", MEDIASUBTYPE_IYUV, 32, 4},
                      TRoundTrip{"YV12_24", MEDIASUBTYPE_YV12, 24, 4},
                      TRoundTrip{"Y800_24", MEDIASUBTYPE_Y800, 24, 2},
                      TRoundTrip{"RGB24_32", MEDIASUBTYPE_RGB24, 32, 0},
                      TRoundTrip{"RGB32_24", MEDIASUBTYPE_RGB32, 24, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelFormatsTest, VideoRangeLimitsMapToBlackAndWhite) {
  // YUY2 stores two pixels as Y0 U Y1 V; chroma 128 means no colour.
  const std::uint8_t yuy2[] = {16, 128, 235, 128};  // a black and a white pixel
  // Two 24-bit pixels take 6 bytes, padded to a stride of 8. The second pixel therefore starts at
  // rgb[3].
  std::uint8_t rgb[8] = {};
  ASSERT_TRUE(ToBgr(MEDIASUBTYPE_YUY2, yuy2, sizeof yuy2, 2, 1, false, rgb, 24));
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[2], 0);
  EXPECT_EQ(rgb[3], 255);
  EXPECT_EQ(rgb[5], 255);
  // Luma 81 with U 90 and V 240 is pure red in video range: 1.164 * 65 + 1.596 * 112 is about 254,
  // hence the tolerance of 2.
  const std::uint8_t red[] = {81, 90, 81, 240};
  ASSERT_TRUE(ToBgr(MEDIASUBTYPE_YUY2, red, sizeof red, 2, 1, false, rgb, 24));
  EXPECT_NEAR(rgb[2], 255, 2);
  EXPECT_NEAR(rgb[1], 0, 2);
  EXPECT_NEAR(rgb[0], 0, 2);
}

TEST(PixelFormatsTest, AShortSourceOrAnUnknownSubtypeConvertsNothing) {
  // An 8 x 8 NV12 frame has 64 luma and 32 chroma bytes; this one is a single byte short, at 95.
  std::vector<std::uint8_t> frame(FrameBytes(MEDIASUBTYPE_NV12, 8, 8) - 1);
  // The fill value 7 shows at the end whether a refused call wrote anything to the destination.
  std::vector<std::uint8_t> rgb(std::size_t(DibStride(8, 24)) * 8, 7);
  EXPECT_FALSE(ToBgr(MEDIASUBTYPE_NV12, frame.data(), frame.size(), 8, 8, false, rgb.data(), 24));
  EXPECT_FALSE(ToBgr(FourCCSubtype("HDYC"), rgb.data(), rgb.size(), 8, 8, false, rgb.data(), 24));
  EXPECT_TRUE(std::all_of(rgb.begin(), rgb.end(), [](std::uint8_t b) { return b == 7; }));
}

TEST(PixelFormatsTest, ATopDownRgbSourceIsTurnedUpsideDown) {
  const std::uint8_t topDown[] = {1, 2, 3, 0, 4, 5, 6, 0};  // 1 x 2, rows padded to 4
  std::uint8_t out[8] = {};
  // The flag before the destination says that the source is top-down. Its second row, 4 5 6, must
  // then come first in the bottom-up output.
  ASSERT_TRUE(ToBgr(MEDIASUBTYPE_RGB24, topDown, sizeof topDown, 1, 2, true, out, 24));
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[4], 1);
}

TEST(JpegCodecTest, DecodesWhatItEncodedBottomUp) {
  constexpr int kWidth = 96, kHeight = 64;
  std::vector<std::uint8_t> scene(kWidth * kHeight * 3);
  RenderScene(kWidth, kHeight, 12, 0, scene.data());
  std::vector<std::uint8_t> jpeg;
  // The returned size, not the length of the vector, is what the decoder is given as the end of
  // the data.
  const std::size_t size = EncodeBgrToJpeg(scene.data(), kWidth, kHeight, 95, jpeg);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> back(std::size_t(DibStride(kWidth, 32)) * kHeight);
  ASSERT_TRUE(DecodeJpegToBgr(jpeg.data(), size, kWidth, kHeight, back.data(), 32));
  long long error = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        // JPEG is lossy, so the differences are summed for a mean instead of being checked one by
        // one. The bytes are promoted to int before the subtraction, so a negative difference does
        // not wrap.
        error += std::abs(back[std::size_t(kHeight - 1 - y) * DibStride(kWidth, 32) + x * 4 + ch] -
                          scene[(std::size_t(y) * kWidth + x) * 3 + ch]);
      }
    }
  }
  // The mean runs over 96 * 64 * 3 = 18432 samples and must stay below 4 levels.
  EXPECT_LT(double(error) / (kWidth * kHeight * 3), 4.0);
}

TEST(JpegCodecTest, RefusesDamagedDataAndOtherSizes) {
  constexpr int kWidth = 32, kHeight = 16;
  std::vector<std::uint8_t> scene(kWidth * kHeight * 3);
  RenderScene(kWidth, kHeight, 0, 0, scene.data());
  std::vector<std::uint8_t> jpeg;
  const std::size_t size = EncodeBgrToJpeg(scene.data(), kWidth, kHeight, 80, jpeg);
  // Sized for the larger of the two requests, 64 x 64 with a stride of 192, so it also has room
  // for the second call.
  std::vector<std::uint8_t> out(std::size_t(DibStride(64, 24)) * 64);
  EXPECT_FALSE(DecodeJpegToBgr(jpeg.data(), size, 64, 64, out.data(), 24));
  // A run of one repeated byte lacks the FF D8 marker that starts a JPEG.
  std::vector<std::uint8_t> garbage(size, 0x5A);
  EXPECT_FALSE(DecodeJpegToBgr(garbage.data(), garbage.size(), kWidth, kHeight, out.data(), 24));
}

// Converting only the changed place of a picture must give the very bytes a
// whole conversion of the changed picture gives, at odd bounds and edges too.
using testing::TNamedSubtype;

class AreaConversionTest : public ::testing::TestWithParam<TNamedSubtype> {};

// The frame is converted before the area is painted, so it holds stale bytes there. FromBgrArea
// must renew them, including chroma shared with pixels just outside the area.
TEST_P(AreaConversionTest, MatchesAWholeConversionOfTheChangedPicture) {
  const GUID subtype = GetParam().subtype;
  for (const auto& [width, height] : {std::pair{40, 30}, std::pair{33, 17}}) {
    // Right and bottom are exclusive. The cases are odd bounds, a lone pixel that shares its
    // chroma block, the bottom right corner, an area starting outside the picture, and an empty
    // one whose left equals its right.
    const RECT areas[] = {{3, 5, 12, 11}, {0, 0, 1, 1}, {width - 5, height - 3, width, height},
                          {-4, -4, 6, 7}, {7, 2, 7, 9}};
    for (const RECT& area : areas) {
      SCOPED_TRACE(::testing::Message() << width << "x" << height << " area " << area.left << ","
                                        << area.top << "-" << area.right << "," << area.bottom);
      std::vector<std::uint8_t> picture(std::size_t(width) * height * 3);
      RenderScene(width, height, 0, 0, picture.data());
      std::vector<std::uint8_t> frame(FrameBytes(subtype, width, height));
      ASSERT_TRUE(FromBgr(picture.data(), width, height, subtype, frame.data()));
      // Paint the area (clipped) a colour of its own.
      for (int y = std::max(0, int(area.top)); y < std::min(height, int(area.bottom)); ++y) {
        for (int x = std::max(0, int(area.left)); x < std::min(width, int(area.right)); ++x) {
          std::uint8_t* p = &picture[(std::size_t(y) * width + x) * 3];
          // Green wraps at 256, so row 16 gets 272 - 256 = 16; rows next to each other still
          // differ by 17 modulo 256.
          p[0] = std::uint8_t(200 - x), p[1] = std::uint8_t(17 * y), p[2] = 240;
        }
      }
      // The area is handed over unclipped, so the negative and empty cases test the callee's own
      // clipping.
      ASSERT_TRUE(FromBgrArea(picture.data(), width, height, area, subtype, frame.data()));
      std::vector<std::uint8_t> whole(frame.size());
      ASSERT_TRUE(FromBgr(picture.data(), width, height, subtype, whole.data()));
      EXPECT_EQ(frame, whole);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Subtypes, AreaConversionTest,
                         ::testing::Values(TNamedSubtype{"YUY2", MEDIASUBTYPE_YUY2},
                                           TNamedSubtype{"UYVY", MEDIASUBTYPE_UYVY},
                                           TNamedSubtype{"NV12", MEDIASUBTYPE_NV12},
                                           TNamedSubtype{"IYUV", MEDIASUBTYPE_IYUV},
                                           TNamedSubtype{"YV12", MEDIASUBTYPE_YV12},
                                           TNamedSubtype{"Y800", MEDIASUBTYPE_Y800},
                                           TNamedSubtype{"RGB24", MEDIASUBTYPE_RGB24},
                                           TNamedSubtype{"RGB32", MEDIASUBTYPE_RGB32}),
                         testing::SubtypeCaseName);

}  // namespace
}  // namespace rastova::dshow

namespace rastova::dshow {
namespace {

// Wide rows go through the vector path, a 2 x 2 frame through the plain
// one; both must give the same bytes.
class PathAgreementTest : public ::testing::TestWithParam<int> {};

// Cuts the frame into 2 x 2 blocks and converts each alone. This holds only while a pixel takes
// its chroma from its own block, without blending in neighbours.
TEST_P(PathAgreementTest, WideAndTinyFramesConvertAlike) {
  const int bits = GetParam();
  constexpr int kWidth = 42, kHeight = 6;
  std::vector<std::uint8_t> picture(kWidth * kHeight * 3);
  RenderScene(kWidth, kHeight, 3, 30, picture.data());
  for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY, MEDIASUBTYPE_NV12, MEDIASUBTYPE_IYUV}) {
    SCOPED_TRACE(GuidToString(subtype));
    std::vector<std::uint8_t> frame(FrameBytes(subtype, kWidth, kHeight));
    ASSERT_TRUE(FromBgr(picture.data(), kWidth, kHeight, subtype, frame.data()));
    const int stride = DibStride(kWidth, bits), bytes = bits / 8;
    std::vector<std::uint8_t> wide(std::size_t(stride) * kHeight);
    ASSERT_TRUE(ToBgr(subtype, frame.data(), frame.size(), kWidth, kHeight, false, wide.data(), bits));
    for (int y = 0; y < kHeight; y += 2) {
      for (int x = 0; x < kWidth; x += 2) {
        // The 2 x 2 block at (x, y) as a frame of its own.
        std::vector<std::uint8_t> tiny(FrameBytes(subtype, 2, 2));
        const std::uint8_t* luma = frame.data();
        if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY) {
          // Packed 4:2:2 uses 2 bytes a pixel, so a pair of pixels with its shared chroma is 4
          // bytes at offset x * 2 of the row.
          std::memcpy(&tiny[0], &frame[std::size_t(y) * kWidth * 2 + x * 2], 4);
          std::memcpy(&tiny[4], &frame[std::size_t(y + 1) * kWidth * 2 + x * 2], 4);
        } else {
          tiny[0] = luma[y * kWidth + x], tiny[1] = luma[y * kWidth + x + 1];
          tiny[2] = luma[(y + 1) * kWidth + x], tiny[3] = luma[(y + 1) * kWidth + x + 1];
          // The chroma follows the luma plane directly, at byte 42 * 6 = 252.
          const std::uint8_t* chroma = frame.data() + kWidth * kHeight;
          const int half = kWidth / 2;
          if (subtype == MEDIASUBTYPE_NV12) {
            // NV12 interleaves U and V, so a chroma row is as wide as a luma row and the pair for
            // even x starts at x itself.
            tiny[4] = chroma[(y / 2) * kWidth + x], tiny[5] = chroma[(y / 2) * kWidth + x + 1];
          } else {
            tiny[4] = chroma[(y / 2) * half + x / 2];
            // The V plane follows the U plane of 21 * 3 = 63 bytes. For the block at x = 4, y = 2,
            // U is at 21 + 2 = 23 and V at 63 + 23 = 86.
            tiny[5] = chroma[half * (kHeight / 2) + (y / 2) * half + x / 2];
          }
        }
        // Two rows of 8 bytes suit both depths: 6 bytes padded to 8 at 24 bits, and exactly 8 at
        // 32 bits.
        std::uint8_t small[2 * 8] = {};
        ASSERT_TRUE(ToBgr(subtype, tiny.data(), tiny.size(), 2, 2, false, small, bits));
        const int smallStride = DibStride(2, bits);
        for (int dy = 0; dy < 2; ++dy) {
          const std::uint8_t* expected = small + (1 - dy) * smallStride;
          const std::uint8_t* actual = &wide[std::size_t(kHeight - 1 - (y + dy)) * stride + x * bytes];
          // Only the two pixels are compared, because at 24 bits the padding of the small row
          // lines up with further pixels of the wide one.
          ASSERT_EQ(std::memcmp(expected, actual, 2 * bytes), 0) << "at " << x << "," << y + dy;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, PathAgreementTest, ::testing::Values(24, 32),
                         [](const auto& info) { return "RGB" + std::to_string(info.param); });

}  // namespace
}  // namespace rastova::dshow

namespace rastova::dshow {
namespace {

using test::TScopedSimdLevel;
using win::TSimdLevel;

struct TLevelCase {
  const char* name;
  GUID subtype;
};
void PrintTo(const TLevelCase& c, std::ostream* out) { *out << c.name; }

class LevelAgreementTest : public ::testing::TestWithParam<TLevelCase> {};

// Noise reaches every clamp and every chroma extreme; widths around the
// 8-, 16- and 32-pixel blocks reach every tail, and the last size is split over
// the worker pool.
TEST_P(LevelAgreementTest, EveryLevelGivesThePlainBytes) {
  const GUID subtype = GetParam().subtype;
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {7, 2}, {15, 3}, {16, 2}, {17, 5}, {31, 4}, {33, 3},
                                       {47, 6}, {63, 2}, {64, 2}, {97, 3}, {1282, 823}};
  for (const auto& [width, height] : sizes) {
    std::vector<std::uint8_t> frame(FrameBytes(subtype, width, height));
    // Each size has its own fixed seed, so a failure repeats with the same bytes.
    std::uint32_t seed = std::uint32_t(width * 7919 + height);
    // The top byte is used because the low bits of such a generator repeat after short periods.
    for (std::uint8_t& b : frame) b = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    for (const int bits : {24, 32}) {
      SCOPED_TRACE(::testing::Message() << width << "x" << height << " RGB" << bits);
      const std::size_t bytes = std::size_t(DibStride(width, bits)) * height;
      // Both outputs start with the same fill, so a level that treats the row padding differently
      // from the plain one also fails the comparison.
      std::vector<std::uint8_t> plain(bytes, 0xA5);
      {
        // The inner block ends the plain level before the loop below sets the vector levels.
        const TScopedSimdLevel level(TSimdLevel::Plain);
        ASSERT_TRUE(ToBgr(subtype, frame.data(), frame.size(), width, height, false, plain.data(), bits));
      }
      for (const TSimdLevel level : test::kVectorLevels) {
        const TScopedSimdLevel scoped(level);
        std::vector<std::uint8_t> vector(bytes, 0xA5);
        ASSERT_TRUE(ToBgr(subtype, frame.data(), frame.size(), width, height, false, vector.data(), bits));
        // The message reads the level in force back from SimdLevel() rather than naming the one
        // asked for.
        ASSERT_EQ(vector, plain) << "at " << win::SimdLevelName(win::SimdLevel());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Subtypes, LevelAgreementTest,
                         ::testing::Values(TLevelCase{"YUY2", MEDIASUBTYPE_YUY2}, TLevelCase{"UYVY", MEDIASUBTYPE_UYVY},
                                           TLevelCase{"NV12", MEDIASUBTYPE_NV12}, TLevelCase{"I420", MEDIASUBTYPE_I420},
                                           TLevelCase{"YV12", MEDIASUBTYPE_YV12}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rastova::dshow
