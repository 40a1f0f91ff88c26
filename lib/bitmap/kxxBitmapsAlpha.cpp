// The alpha channel in its three modes, blending onto a colour, and the
// selection of one channel.

#include <algorithm>
#include <cstring>
#include <optional>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/bitmap/kxxBitmaps_p.h"
#include "lib/core/kxException.h"
#include "platform/gdi/Bitmap.h"

namespace rastova {
namespace {

// Keeps an image's transparency either in a bitmap of its own or in the fourth bytes of 32-bit
// pixels, and lets callers edit one channel as a separate 8-bit image. SetAlphaMode carries the
// values from one place to the other, and BlendOnto folds them into the colours. BlendOnto asks
// AlphaMode() where the alpha lies, so alphaMode_ must still describe the pixels when it runs.
// ExtractChannel makes the copy that EffectiveBitmap hands out, and SetSelectedChannel writes it
// back before another channel is chosen.
constexpr std::uint8_t kAlphaKind = 4;

// b + a * (c - b) / 255 in 18-bit fixed point. Signed: a colour darker than
// the background gives a negative product, which must shift arithmetically.
std::uint8_t Blend(std::int32_t c, std::int32_t b, std::int32_t a) {
  // An alpha of 255 gives a factor of exactly 262144, so c comes back unchanged, and 0 gives b.
  // With c 200, b 100 and a 128 the factor is 131585, the shifted product 50 and the result 150.
  return static_cast<std::uint8_t>(b + (((a * 262144 / 255) * (c - b)) >> 18));
}

// Where one channel's samples lie in a pixel.
struct TChannelLayout {
  std::int32_t PixelBytes;
  std::int32_t Offset;
  bool Word;  // a 16-bit sample whose high byte is the channel value
};

// Channels count from 1. In the two gray formats each channel maps to the one sample. No value
// means the format has no separate sample to address, and the callers then work with whole-pixel
// colours.
std::optional<TChannelLayout> LayoutOf(TKXPixelFormat format, std::uint8_t channel) {
  switch (format) {
    case kx8g: return TChannelLayout{1, 0, false};
    case kx16g: return TChannelLayout{2, 0, true};
    case kx24RGB: return TChannelLayout{3, 3 - channel, false};  // 1 red, 2 green, 3 blue
    case kx32RGB: return TChannelLayout{4, 3 - channel, false};
    case kx48RGB: return TChannelLayout{6, 2 * (channel - 1), true};
    case kxCMYK: return TChannelLayout{4, channel - 1, false};
    case kxCIELab: return TChannelLayout{3, channel - 1, false};
    default: return std::nullopt;
  }
}

std::uint8_t ChannelOf(const TRGB& c, std::uint8_t channel) { return channel == 1 ? c.r : channel == 2 ? c.g : c.b; }

}  // namespace

// ---------------------------------------------------------------- alpha channel

TKXBitmap& TKXBitmap::CreateAlphaChannel() {
  // The two marks set below make AlphaChannel() throw on the new bitmap and SetAlphaMode() ignore
  // it. Storing it in alphaChannel_ drops any earlier channel, and with it pointers handed out
  // before.
  auto alpha = std::make_unique<TKXBitmap>();
  alpha->isAlphaChannel_ = true;
  alpha->channelKind_ = kAlphaKind;
  alpha->storage_->location_ = storage_->Location() == kxTBitmap ? kxMemory : storage_->Location();
  alpha->Allocate(storage_->Width(), storage_->Height(), kx8g, 255.0);
  alphaChannel_ = std::move(alpha);
  return *alphaChannel_;
}

// Goes to separate mode first, so embedded alpha is copied into the channel that is returned. The
// image keeps ownership of it.
TKXBitmap* TKXBitmap::AlphaChannel() {
  if (channelKind_ == kAlphaKind) throw EKXException("Alpha channel does not support AlphaChannel");
  if (channelKind_ != 0) throw EKXException("Selected channel does not support AlphaChannel");
  FollowPlatformBitmap();
  SetAlphaMode(kxamSeparate);
  if (!alphaChannel_ && !isAlphaChannel_) CreateAlphaChannel();
  return alphaChannel_.get();
}

// Not a pure query: with discardIfFull a separate channel that reports IsFull() is deleted.
// Embedded alpha counts as present whatever its bytes hold.
bool TKXBitmap::HasAlphaChannel(bool discardIfFull) {
  FollowPlatformBitmap();
  if (discardIfFull && alphaChannel_ && alphaChannel_->IsFull()) alphaChannel_.reset();
  if (channelKind_ != 0 || alphaMode_ == kxamDisabled) return false;
  if (AlphaMode() == kxamEmbedded) return true;
  return alphaChannel_ != nullptr;
}

void TKXBitmap::RemoveAlphaChannel(bool merge, TColor backgroundColor) {
  if (channelKind_ != 0 || !HasAlphaChannel(false)) return;
  const TKXAlphaMode mode = AlphaMode();
  // Must run while the old mode and channel are in place, as BlendOnto finds the alpha through
  // them. Embedded alpha is blended even without merge.
  if (mode == kxamEmbedded || (mode == kxamSeparate && merge)) BlendOnto(backgroundColor);
  alphaChannel_.reset();
  alphaMode_ = kxamSeparate;
  Changed();
}

// The stored mode can lag behind the pixels: embedded holds only for kx32RGB and reads as separate
// with other formats.
TKXAlphaMode TKXBitmap::AlphaMode() const {
  if (storage_->PlatformChangedSinceNoted()) return AlphaModeAfterPlatformChange();
  return alphaMode_ == kxamEmbedded && storage_->PixelFormat() != kx32RGB ? kxamSeparate : alphaMode_;
}

void TKXBitmap::SetAlphaMode(TKXAlphaMode mode) {
  FollowPlatformBitmap();
  if (isAlphaChannel_ || mode == alphaMode_) return;
  const TKXAlphaMode previous = alphaMode_;
  switch (mode) {
    case kxamEmbedded:
      if (!IsEmpty()) {
        // The fourth bytes must exist before the alpha can be copied into them. SetPixelFormat
        // does not call back into this method for kx32RGB.
        if (storage_->PixelFormat() != kx32RGB) SetPixelFormat(kx32RGB);
        if (alphaChannel_) CopyAlphaToFourthBytes();
        alphaChannel_.reset();
      }
      break;
    case kxamDisabled:
      alphaChannel_.reset();
      break;
    case kxamSeparate:
      if (storage_->PixelFormat() == kx32RGB && !IsEmpty()) {
        if (previous == kxamDisabled) {
          // BlendOnto reads the fourth bytes only in embedded mode, so that mode is set for the
          // length of the call.
          alphaMode_ = kxamEmbedded;
          BlendOnto(0xFFFFFF);
        } else if (previous == kxamEmbedded) {
          CopyFourthBytesToAlpha();
        }
      }
      break;
  }
  alphaMode_ = mode;
}

void TKXBitmap::CopyAlphaToFourthBytes() {
  TKXBitmap& alpha = *alphaChannel_;
  const TKXAccessGuard reading(alpha, kxaReadOnly);
  // With unequal sizes the nearest sample is taken: for an image 100 wide and an alpha 50 wide, x
  // = 99 reads 99 * 50 / 100 = 49. The products are 64-bit so that large sizes do not overflow.
  const bool sameSize = alpha.Width() == storage_->Width() && alpha.Height() == storage_->Height();
  for (std::int32_t r = 0; r < storage_->Height(); ++r) {
    std::uint8_t* row = LockRow(r);
    for (std::int32_t x = 0; x < storage_->Width(); ++x)
      row[4 * x + 3] =
          sameSize ? alpha.Pixel8(x, r)
                   : alpha.Pixel8(
                         static_cast<std::int32_t>(std::int64_t{x} * alpha.storage_->Width() / storage_->Width()),
                         static_cast<std::int32_t>(std::int64_t{r} * alpha.storage_->Height() / storage_->Height()));
    UnlockRow(r);
  }
}

void TKXBitmap::CopyFourthBytesToAlpha() {
  TKXBitmap& alpha = alphaChannel_ ? *alphaChannel_ : CreateAlphaChannel();
  if (alpha.Width() != storage_->Width() || alpha.Height() != storage_->Height() || alpha.PixelFormat() != kx8g)
    alpha.Allocate(storage_->Width(), storage_->Height(), kx8g);
  const TKXAccessGuard reading(*this, kxaReadOnly);
  const TKXAccessGuard writing(alpha, kxaWriteOnly);
  for (std::int32_t r = 0; r < storage_->Height(); ++r) {
    const std::uint8_t* row = LockRow(r);
    std::uint8_t* out = alpha.ScanLine(r);
    for (std::int32_t x = 0; x < storage_->Width(); ++x) out[x] = row[4 * x + 3];
    UnlockRow(r);
  }
  // The bytes just copied may hold any alpha, so an earlier full mark no longer applies.
  alpha.full_ = false;
}

void TKXBitmap::BlendOnto(TColor background) {
  const TRGB bg = RGBOfPlatform(background);
  const bool embedded = AlphaMode() == kxamEmbedded;
  if (!embedded && !alphaChannel_) return;
  // The alpha is read at the image's size, scaled by nearest neighbour.
  TKXBitmap* alpha = embedded ? nullptr : alphaChannel_.get();
  const std::int32_t alphaWidth = alpha ? alpha->Width() : storage_->Width();
  const std::int32_t alphaHeight = alpha ? alpha->Height() : storage_->Height();
  if (alpha && (alphaWidth == 0 || alphaHeight == 0)) return;
  const std::uint8_t bgGray = TKXBitmapSettings::Current().Gray(bg.r, bg.g, bg.b);
  const TKXAccessGuard both(*this, kxaReadWrite);
  std::optional<TKXAccessGuard> reading;
  if (alpha) reading.emplace(*alpha, kxaReadOnly);
  std::vector<std::uint8_t> alphaRow(static_cast<std::size_t>(storage_->Width()));
  for (std::int32_t r = 0; r < storage_->Height(); ++r) {
    std::uint8_t* row = LockRow(r);
    if (alpha) {
      const std::uint8_t* source =
          alpha->ScanLine(static_cast<std::int32_t>(std::int64_t{r} * alphaHeight / storage_->Height()));
      for (std::int32_t x = 0; x < storage_->Width(); ++x)
        alphaRow[static_cast<std::size_t>(x)] = source[std::int64_t{x} * alphaWidth / storage_->Width()];
    } else {
      for (std::int32_t x = 0; x < storage_->Width(); ++x) alphaRow[static_cast<std::size_t>(x)] = row[4 * x + 3];
    }
    for (std::int32_t x = 0; x < storage_->Width(); ++x) {
      const std::int32_t a = alphaRow[static_cast<std::size_t>(x)];
      switch (storage_->PixelFormat()) {
        case kx24RGB:
        case kx32RGB: {
          std::uint8_t* p = row + std::int64_t{x} * (storage_->BitsPerPixel() / 8);
          p[0] = Blend(p[0], bg.b, a);
          p[1] = Blend(p[1], bg.g, a);
          p[2] = Blend(p[2], bg.r, a);
          // The alpha is used up; at 255 a second blend would leave the colours as they are.
          if (embedded) p[3] = 255;
          break;
        }
        case kx8g: row[x] = Blend(row[x], bgGray, a); break;
        case kx1g:
          // One bit cannot hold a mixture, so the pixel either stays (alpha 192 and up) or takes
          // the background as black or white. For x = 10 the mask is 0x80 >> 2 in byte 1.
          if (a < 192) {
            const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
            row[x / 8] = static_cast<std::uint8_t>(bgGray >= 128 ? row[x / 8] | bit : row[x / 8] & ~bit);
          }
          break;
        default: break;  // the other formats are left as they are
      }
    }
    UnlockRow(r);
  }
}

// ---------------------------------------------------------------- channels

void TKXBitmap::ExtractChannel(std::uint8_t channel) {
  auto extracted = std::make_unique<TKXBitmap>();
  // WriteBackChannel reads this to find the samples the copy belongs to.
  extracted->channelKind_ = channel;
  if (!extracted->Allocate(storage_->Width(), storage_->Height(), kx8g)) return;
  const auto layout = LayoutOf(storage_->PixelFormat(), channel);
  const TKXAccessGuard reading(*this, kxaReadOnly);
  const TKXAccessGuard writing(*extracted, kxaWriteOnly);
  for (std::int32_t r = 0; r < storage_->Height(); ++r) {
    std::uint8_t* out = extracted->ScanLine(r);
    if (layout) {
      const std::uint8_t* row = LockRow(r);
      for (std::int32_t x = 0; x < storage_->Width(); ++x) {
        const std::uint8_t* p = row + std::int64_t{x} * layout->PixelBytes + layout->Offset;
        out[x] = layout->Word ? p[1] : p[0];  // the high byte of a little-endian word
      }
      UnlockRow(r);
    } else {
      for (std::int32_t x = 0; x < storage_->Width(); ++x) out[x] = ChannelOf(GetPixelRGB(x, r), channel);
    }
  }
  channelBitmap_ = std::move(extracted);
}

// Needs channelBitmap_ to be set. Only the area common to both images is written, so a copy of
// another size does not run past the image's rows.
void TKXBitmap::WriteBackChannel() {
  TKXBitmap& channel = *channelBitmap_;
  const auto layout = LayoutOf(storage_->PixelFormat(), channelBitmap_->channelKind_);
  const std::int32_t width = std::min(storage_->Width(), channel.Width());
  const std::int32_t height = std::min(storage_->Height(), channel.Height());
  const TKXAccessGuard reading(channel, kxaReadOnly);
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* in = channel.ScanLine(r);
    if (layout) {
      std::uint8_t* row = LockRow(r);
      for (std::int32_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + std::int64_t{x} * layout->PixelBytes + layout->Offset;
        if (layout->Word) {
          // Times 257 repeats the byte in both halves: 0xAB becomes 0xABAB and 255 becomes 65535.
          const auto word = static_cast<std::uint16_t>(in[x] * 257);
          std::memcpy(p, &word, 2);
        } else {
          p[0] = in[x];
        }
      }
      UnlockRow(r);
    } else if (storage_->PixelFormat() != kx8p) {
      // Without a channel layout the value goes into all three colours: 0x80 sets 0x808080.
      for (std::int32_t x = 0; x < width; ++x) SetPixelRGB(x, r, in[x] * 0x010101);
    }
  }
  full_ = false;
  Changed();
}

// Leaving a channel settles it first: a colour copy is written back and dropped, and the alpha is
// brought to kx8g at the image's size. Selecting the current channel again does nothing, so edits
// stay in the copy until another selection.
void TKXBitmap::SetSelectedChannel(TKXChannel channel) {
  if (channel == selectedChannel_) return;
  if (selectedChannel_ >= kxchFirst && selectedChannel_ <= kxchThird && channelBitmap_) {
    WriteBackChannel();
    channelBitmap_.reset();
  } else if (selectedChannel_ == kxchAlpha) {
    TKXBitmap& alpha = alphaChannel_ ? *alphaChannel_ : CreateAlphaChannel();
    if (alpha.PixelFormat() != kx8g) alpha.SetPixelFormat(kx8g);
    if (alpha.Width() != storage_->Width() || alpha.Height() != storage_->Height())
      alpha.Resize(storage_->Width(), storage_->Height());
    alphaMode_ = kxamSeparate;
  }
  selectedChannel_ = channel;
  if (channel >= kxchFirst && channel <= kxchThird && !IsEmpty()) ExtractChannel(channel);
}

// The image owns whatever is returned. A colour copy ends with the next change of channel, so its
// pointer must not be kept across SetSelectedChannel().
TKXBitmap* TKXBitmap::EffectiveBitmap() {
  if (channelBitmap_) return channelBitmap_.get();
  if (selectedChannel_ == kxchAlpha) return alphaChannel_ ? alphaChannel_.get() : &CreateAlphaChannel();
  return this;
}

}  // namespace rastova
