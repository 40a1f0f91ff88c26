// The alpha channel's three modes and channel selection.

#include <gtest/gtest.h>

#include "BitmapTestSupport.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/core/kxException.h"

namespace rastova {
namespace {

// Checks how a TKXBitmap keeps its alpha: in a separate kx8g bitmap, in the fourth byte of kx32RGB
// pixels, or not at all. The tests write alpha values, then change the mode, size, row order or
// selected channel and read them back. EffectiveBitmap returns the bitmap itself until
// SetSelectedChannel picks a channel; edits to the picked channel must be seen in the owner once
// the selection returns to kxchNone.
TEST(KXAlphaTest, AMissingChannelIsCreatedOpaqueAndDiscardedWhenFull) {
  TKXBitmap bitmap(4, 3, kx24RGB);
  EXPECT_FALSE(bitmap.HasAlphaChannel());
  TKXBitmap* alpha = bitmap.AlphaChannel();
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->PixelFormat(), kx8g);
  EXPECT_EQ(alpha->Width(), 4);
  EXPECT_EQ(alpha->Height(), 3);
  EXPECT_TRUE(alpha->IsAlphaChannel());
  EXPECT_EQ(alpha->Pixel8(3, 2), 255);
  // The order of these calls matters. Passing false asks whether a channel exists; passing true
  // finds every value at 255 and drops the channel, so the next line gets null.
  EXPECT_TRUE(bitmap.HasAlphaChannel(false));
  EXPECT_FALSE(bitmap.HasAlphaChannel(true));
  EXPECT_EQ(bitmap.AlphaChannelIfAny(), nullptr);
}

TEST(KXAlphaTest, AnAlphaChannelOrASelectedChannelHasNoAlphaChannel) {
  TKXBitmap bitmap(2, 2, kx24RGB);
  try {
    // The inner call creates the channel; the outer one runs on that channel and must throw.
    bitmap.AlphaChannel()->AlphaChannel();
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "Alpha channel does not support AlphaChannel");
  }
  bitmap.SetSelectedChannel(kxchSecond);
  try {
    bitmap.EffectiveBitmap()->AlphaChannel();
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "Selected channel does not support AlphaChannel");
  }
}

TEST(KXAlphaTest, EmbeddedModeCarriesAlphaInTheFourthByteAndBack) {
  TKXBitmap bitmap(3, 2, kx24RGB, double{0x112233});
  bitmap.SetAlpha(1, 1, 60);
  bitmap.SetAlphaMode(kxamEmbedded);
  EXPECT_EQ(bitmap.AlphaMode(), kxamEmbedded);
  // Embedding needs a fourth byte, so the 24-bit picture is widened and its separate channel goes
  // away.
  EXPECT_EQ(bitmap.PixelFormat(), kx32RGB);
  EXPECT_EQ(bitmap.AlphaChannelIfAny(), nullptr);
  EXPECT_EQ(bitmap.PixelAddress(1, 1)[3], 60);
  EXPECT_TRUE(bitmap.HasAlphaChannel());
  bitmap.SetAlpha(0, 0, 5);
  EXPECT_EQ(bitmap.PixelAddress(0, 0)[3], 5);
  bitmap.SetAlphaMode(kxamSeparate);
  ASSERT_NE(bitmap.AlphaChannelIfAny(), nullptr);
  EXPECT_EQ(bitmap.Alpha(1, 1), 60);
  EXPECT_EQ(bitmap.Alpha(0, 0), 5);
  // This pixel was never given an alpha, so it must still be opaque after both mode changes.
  EXPECT_EQ(bitmap.Alpha(2, 0), 255);
}

TEST(KXAlphaTest, EmbeddedReadsAsSeparateForOtherFormats) {
  TKXBitmap bitmap;
  // The mode is asked for while the bitmap is still empty; once it is allocated as kx8g, which has
  // no fourth byte, it reads as separate.
  bitmap.SetAlphaMode(kxamEmbedded);
  bitmap.Allocate(2, 2, kx8g);
  EXPECT_EQ(bitmap.AlphaMode(), kxamSeparate);
}

TEST(KXAlphaTest, DisabledModeHasNoAlphaAndReadsOpaque) {
  TKXBitmap bitmap(2, 2, kx24RGB);
  bitmap.SetAlpha(0, 0, 3);
  bitmap.SetAlphaMode(kxamDisabled);
  EXPECT_FALSE(bitmap.HasAlphaChannel());
  EXPECT_EQ(bitmap.AlphaChannelIfAny(), nullptr);
  EXPECT_EQ(bitmap.Alpha(0, 0), 255);
  // Writing alpha in disabled mode is ignored without an exception.
  bitmap.SetAlpha(0, 0, 3);
  EXPECT_EQ(bitmap.Alpha(0, 0), 255);
}

TEST(KXAlphaTest, RemovingEmbeddedAlphaBlendsOntoTheColour) {
  TKXBitmap bitmap(1, 1, kx32RGB, 0.0);
  bitmap.SetAlphaMode(kxamEmbedded);
  // Alpha 0 lets the background replace the black pixel completely, so the result is pure green
  // with an opaque fourth byte.
  bitmap.SetAlpha(0, 0, 0);
  bitmap.RemoveAlphaChannel(false, 0x00FF00);  // platform colour: green
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(0, 0)), 0x00FF00);
  EXPECT_EQ(bitmap.PixelAddress(0, 0)[3], 255);
  EXPECT_EQ(bitmap.AlphaMode(), kxamSeparate);
}

TEST(KXAlphaTest, ResizeWithAlphaResizesTheChannel) {
  TKXBitmap bitmap(4, 4, kx24RGB);
  bitmap.SetAlpha(1, 1, 20);
  // The last argument makes the alpha channel follow the new size; pixel (1, 1) lies inside both
  // sizes and keeps its 20.
  bitmap.Resize(6, 5, true);
  ASSERT_NE(bitmap.AlphaChannelIfAny(), nullptr);
  EXPECT_EQ(bitmap.AlphaChannelIfAny()->Width(), 6);
  EXPECT_EQ(bitmap.Alpha(1, 1), 20);
}

TEST(KXAlphaTest, TheAlphaFollowsTheRowOrder) {
  TKXBitmap bitmap(2, 3, kx24RGB);
  bitmap.SetAlpha(0, 0, 9);
  bitmap.SetRowOrder(kxTopDown);
  // If the channel kept the old order while the colour changed, the two would disagree about which
  // stored row is row 0.
  EXPECT_EQ(bitmap.AlphaChannelIfAny()->RowOrder(), kxTopDown);
  EXPECT_EQ(bitmap.Alpha(0, 0), 9);
}

struct TChannelCase {
  const char* name;
  TKXPixelFormat format;
  TKXChannel channel;
  std::uint8_t expected;  // of the colour red 200, green 100, blue 50
};

class KXChannelTest : public ::testing::TestWithParam<TChannelCase> {};

TEST_P(KXChannelTest, SelectingExtractsTheChannelAndDeselectingWritesItBack) {
  const auto& c = GetParam();
  TKXBitmap bitmap(3, 2, kx24RGB, double{0xC86432});
  // The colour is filled in as kx24RGB and then converted, so each case starts from the same 200,
  // 100, 50.
  bitmap.SetPixelFormat(c.format);
  bitmap.SetSelectedChannel(c.channel);
  TKXBitmap* channel = bitmap.EffectiveBitmap();
  ASSERT_NE(channel, &bitmap);
  EXPECT_EQ(channel->PixelFormat(), kx8g);
  EXPECT_EQ(channel->Pixel8(2, 1), c.expected);
  channel->SetPixel8(2, 1, 10);
  bitmap.SetSelectedChannel(kxchNone);
  EXPECT_EQ(bitmap.EffectiveBitmap(), &bitmap);
  // Selecting again extracts the channel afresh, so the 10 must have reached the colour data. In
  // the kx48RGB case it also has to survive the way into a 16-bit word and back.
  bitmap.SetSelectedChannel(c.channel);
  EXPECT_EQ(bitmap.EffectiveBitmap()->Pixel8(2, 1), 10);
  EXPECT_EQ(bitmap.EffectiveBitmap()->Pixel8(1, 1), c.expected) << "other pixels untouched";
}

INSTANTIATE_TEST_SUITE_P(Channels, KXChannelTest,
                         ::testing::Values(TChannelCase{"Red", kx24RGB, kxchFirst, 200},
                                           TChannelCase{"Green", kx24RGB, kxchSecond, 100},
                                           TChannelCase{"Blue", kx32RGB, kxchThird, 50},
                                           TChannelCase{"WideGreen", kx48RGB, kxchSecond, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KXChannelTest, SelectingAlphaHandsOutTheAlphaChannel) {
  TKXBitmap bitmap(3, 2, kx24RGB);
  bitmap.SetSelectedChannel(kxchAlpha);
  TKXBitmap* alpha = bitmap.EffectiveBitmap();
  ASSERT_NE(alpha, &bitmap);
  // Unlike a colour channel, alpha is not extracted: the selection hands out the bitmap's own
  // channel, created here because there was none.
  EXPECT_EQ(alpha, bitmap.AlphaChannelIfAny());
  alpha->SetPixel8(0, 0, 33);
  bitmap.SetSelectedChannel(kxchNone);
  EXPECT_EQ(bitmap.Alpha(0, 0), 33);
}

}  // namespace
}  // namespace rastova
