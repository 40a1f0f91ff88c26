// Single pixels, Fill, Flip and the row order.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/bitmap/kxxBitmapsSamples_p.h"
#include "lib/bitmap/kxxBitmaps_p.h"
#include "lib/bitmap/kxxRowMoves.h"

namespace rastova {
namespace {

// Reads and writes single pixels, fills and mirrors pictures, and switches the row order, with a
// branch for each pixel format. The colour accessors convert between RGB and the stored form,
// while the typed ones move raw samples at the address PixelAddress gives. They share full_, a
// cached flag for a picture wholly at maximum: the pixel setters can clear it but not set it,
// whereas Fill and IsFull give it a fresh value. Fill prepares one row and copies it down; the
// flips work on locked rows and carry the separate alpha channel along.
constexpr TRGB kWhite{255, 255, 255};

using samples::ClampByte;
using samples::ClampWord;
using samples::Read16;
using samples::ReadFloat;
using samples::Scaled;
using samples::Write16;
using samples::WriteFloat;

}  // namespace

// ---------------------------------------------------------------- reading

TRGB TKXBitmap::GetPixelRGB(std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = PixelAddress(x, y);
  switch (storage_->PixelFormat()) {
    // The leftmost pixel is the highest bit of its byte: x = 10 is the third pixel of its byte, so
    // the shift is 7 - 2 = 5.
    case kx1g: return (*p >> (7 - x % 8)) & 1 ? kWhite : TRGB{};
    case kx8p:
      if (palette_.empty()) return TRGB{};
      // An index past the end takes the last colour: with 16 entries, index 200 gives entry 15.
      return palette_[std::min<std::size_t>(*p, palette_.size() - 1)];
    case kx8g: return TRGB{*p, *p, *p};
    case kx16g: {
      const auto v = static_cast<std::uint8_t>(Read16(p) >> 8);
      return TRGB{v, v, v};
    }
    case kx24RGB:
    case kx32RGB: return TRGB{p[0], p[1], p[2]};
    case kx32f: {
      const auto v = static_cast<std::uint8_t>(Scaled(ReadFloat(p), 255));
      return TRGB{v, v, v};
    }
    case kxCMYK: return CMYKToRGB(p);
    case kxCIELab: return LabToRGB(p);
    case kx48RGB:
      // 48-bit pixels hold red first and 24-bit ones blue first, so the words are taken backwards
      // to match the order used for 24 bits. The high byte of each word is kept.
      return TRGB{static_cast<std::uint8_t>(Read16(p + 4) >> 8), static_cast<std::uint8_t>(Read16(p + 2) >> 8),
                  static_cast<std::uint8_t>(Read16(p) >> 8)};
    default: return TRGB{};
  }
}

// Turns the colour into the sample its format stores and passes it to the typed setter, which also
// looks after full_. CMYK and Lab pixels have no typed setter here, so they are written in place
// and full_ is cleared in the branch itself.
void TKXBitmap::SetPixelRGB(std::int32_t x, std::int32_t y, std::int32_t color) {
  const TRGB c = RGBOf(color);
  const std::uint8_t gray = TKXBitmapSettings::CurrentWeights().Gray(c.r, c.g, c.b);
  switch (storage_->PixelFormat()) {
    // Any non-zero component sets the bit, so even a very dark colour becomes white; just pure
    // black clears it.
    case kx1g: SetPixelBit(x, y, c.r || c.g || c.b); break;
    case kx8g: SetPixel8(x, y, gray); break;
    // Multiplying by 257 repeats the byte in both halves of the word: 255 becomes 65535 and 128
    // becomes 32896 (0x8080), so full white stays full white and the high byte gives the gray
    // back.
    case kx16g: SetPixel16(x, y, static_cast<std::uint16_t>(gray * 257)); break;
    case kx24RGB: SetPixel24(x, y, c); break;
    case kx32f: SetPixelFloat(x, y, static_cast<float>(gray) / 255.0f); break;
    case kxCMYK:
      RGBToCMYK(c, PixelAddress(x, y));
      if (!(c == kWhite)) full_ = false;
      break;
    case kx48RGB:
      SetPixel48(x, y, TKXRGB48{static_cast<std::uint16_t>(c.r * 257), static_cast<std::uint16_t>(c.g * 257),
                                static_cast<std::uint16_t>(c.b * 257)});
      break;
    case kxCIELab:
      RGBToLab(c, PixelAddress(x, y));
      if (!(c == kWhite)) full_ = false;
      break;
    // The alpha byte is set to 255 whatever it held before, so writing a colour also makes an
    // embedded-alpha pixel opaque.
    case kx32RGB: SetPixel32(x, y, 0xFF000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b); break;
    default: break;  // kx8p has no colour to write without a palette search
  }
}

std::uint8_t TKXBitmap::Pixel8(std::int32_t x, std::int32_t y) { return *PixelAddress(x, y); }

void TKXBitmap::SetPixel8(std::int32_t x, std::int32_t y, std::uint8_t value) {
  *PixelAddress(x, y) = value;
  // One sample below maximum proves the picture is not full, but one at maximum proves nothing
  // about the rest. The setters therefore clear the flag and leave raising it to a full count.
  if (value != 255) full_ = false;
}

std::uint16_t TKXBitmap::Pixel16(std::int32_t x, std::int32_t y) { return Read16(PixelAddress(x, y)); }

void TKXBitmap::SetPixel16(std::int32_t x, std::int32_t y, std::uint16_t value) {
  Write16(PixelAddress(x, y), value);
  if (value != 65535) full_ = false;
}

float TKXBitmap::PixelFloat(std::int32_t x, std::int32_t y) { return ReadFloat(PixelAddress(x, y)); }

void TKXBitmap::SetPixelFloat(std::int32_t x, std::int32_t y, float value) {
  WriteFloat(PixelAddress(x, y), value);
  // Written as a negated comparison so that NaN, for which every ordered comparison is false,
  // clears the flag too.
  if (!(value >= 1.0f)) full_ = false;
}

TRGB TKXBitmap::Pixel24(std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = PixelAddress(x, y);
  return TRGB{p[0], p[1], p[2]};
}

void TKXBitmap::SetPixel24(std::int32_t x, std::int32_t y, const TRGB& value) {
  std::uint8_t* p = PixelAddress(x, y);
  p[0] = value.b;
  p[1] = value.g;
  p[2] = value.r;
  if (!(value == kWhite)) full_ = false;
}

std::uint32_t TKXBitmap::Pixel32(std::int32_t x, std::int32_t y) {
  std::uint32_t v;
  std::memcpy(&v, PixelAddress(x, y), 4);
  return v;
}

void TKXBitmap::SetPixel32(std::int32_t x, std::int32_t y, std::uint32_t value) {
  std::memcpy(PixelAddress(x, y), &value, 4);
  // The top byte is alpha and is masked out, since fullness of a 32-bit picture is judged by its
  // colour, as IsFull does.
  if ((value & 0xFFFFFF) != 0xFFFFFF) full_ = false;
}

TKXRGB48 TKXBitmap::Pixel48(std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = PixelAddress(x, y);
  return TKXRGB48{Read16(p), Read16(p + 2), Read16(p + 4)};
}

void TKXBitmap::SetPixel48(std::int32_t x, std::int32_t y, const TKXRGB48& value) {
  std::uint8_t* p = PixelAddress(x, y);
  Write16(p, value.Red);
  Write16(p + 2, value.Green);
  Write16(p + 4, value.Blue);
  if (!(value == TKXRGB48{65535, 65535, 65535})) full_ = false;
}

bool TKXBitmap::PixelBit(std::int32_t x, std::int32_t y) { return (*PixelAddress(x, y) >> (7 - x % 8)) & 1; }

void TKXBitmap::SetPixelBit(std::int32_t x, std::int32_t y, bool value) {
  std::uint8_t* p = PixelAddress(x, y);
  // For x = 10 this is 0x80 >> 2 = 0x20; the other seven pixels in the byte keep their bits.
  const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
  *p = static_cast<std::uint8_t>(value ? *p | bit : *p & ~bit);
  if (!value) full_ = false;
}

// A bitmap that is itself an alpha channel answers with its own gray sample. Otherwise the mode
// decides: 255 when alpha is disabled, the fourth byte of the pixel when embedded, or the same
// position in the separate channel.
std::uint8_t TKXBitmap::Alpha(std::int32_t x, std::int32_t y) {
  if (isAlphaChannel_) return Pixel8(x, y);
  switch (AlphaMode()) {
    case kxamDisabled: return 255;
    case kxamEmbedded: return PixelAddress(x, y)[3];
    case kxamSeparate: break;
  }
  return AlphaChannel()->Pixel8(x, y);
}

void TKXBitmap::SetAlpha(std::int32_t x, std::int32_t y, std::uint8_t value) {
  if (isAlphaChannel_) {
    SetPixel8(x, y, value);
  } else {
    switch (AlphaMode()) {
      // Leaves before full_ and Changed, because nothing was written.
      case kxamDisabled: return;
      case kxamEmbedded: PixelAddress(x, y)[3] = value; break;
      case kxamSeparate: AlphaChannel()->SetPixel8(x, y, value); break;
    }
  }
  if (value != 255) full_ = false;
  Changed();
}

// ---------------------------------------------------------------- Fill

// One row of the filled image; returns whether every sample is at maximum.
void TKXBitmap::FillRowPattern(std::vector<std::uint8_t>& row, double value, std::int32_t alpha) {
  // Clamped before the cast because converting a double outside the 64-bit range is undefined;
  // infinities and NaN become 0. The fraction is dropped towards zero, so 3.7 gives 3 and -3.7
  // gives -3.
  const auto v = static_cast<std::int64_t>(std::isfinite(value) ? std::trunc(std::clamp(value, -1e15, 1e15)) : 0);
  // A 1-bit format would give 0 bytes here, hence the lower bound of 1.
  const std::int32_t bytes = std::max(storage_->BitsPerPixel() / 8, 1);
  std::uint8_t pixel[8] = {};
  bool full = false;
  switch (storage_->PixelFormat()) {
    case kx1g: {
      // Only the pixels' bits: set padding bits would show as white columns
      // once the image grows.
      std::fill(row.begin(), row.end(), 0x00);
      if (v != 0) {
        const std::int32_t width = storage_->Width();
        std::fill_n(row.begin(), width / 8, 0xFF);
        // For a width of 10, one whole byte is set above and this one becomes the low byte of
        // 0xFF00 >> 2, which is 0xC0: two pixels set, six padding bits clear.
        if (width % 8 != 0)
          row[static_cast<std::size_t>(width / 8)] = static_cast<std::uint8_t>(0xFF00u >> (width % 8));
      }
      // Returns early because the byte-wise repetition below cannot express single bits, so full_
      // has to be set here.
      full_ = v != 0;
      return;
    }
    case kx8p:
    case kx8g:
      pixel[0] = ClampByte(v);
      full = pixel[0] == 255;
      break;
    case kx16g:
      Write16(pixel, ClampWord(v));
      full = ClampWord(v) == 65535;
      break;
    case kx24RGB: {
      const TRGB c = RGBOf(v);
      pixel[0] = c.b;
      pixel[1] = c.g;
      pixel[2] = c.r;
      full = c == kWhite;
      break;
    }
    case kx32f: {
      const auto f = static_cast<float>(value);
      WriteFloat(pixel, f);
      full = f == 1.0f;
      break;
    }
    case kxCMYK:
      RGBToCMYK(RGBOf(v), pixel);
      full = pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255 && pixel[3] == 255;
      break;
    case kx48RGB: {
      const TRGB c = RGBOf(v);
      Write16(pixel, static_cast<std::uint16_t>(c.r * 257));
      Write16(pixel + 2, static_cast<std::uint16_t>(c.g * 257));
      Write16(pixel + 4, static_cast<std::uint16_t>(c.b * 257));
      full = c == kWhite;
      break;
    }
    case kxCIELab: {
      std::uint8_t white[3];
      // White is put through the same conversion as the fill colour, so the bytes compare equal
      // without fixed Lab values being written down.
      RGBToLab(kWhite, white);
      RGBToLab(RGBOf(v), pixel);
      full = std::memcmp(white, pixel, 3) == 0;
      break;
    }
    case kx32RGB: {
      const TRGB c = RGBOf(v);
      pixel[0] = c.b;
      pixel[1] = c.g;
      pixel[2] = c.r;
      // "Leave alpha" (negative) must not make the image transparent.
      pixel[3] = alpha < 0 ? 255 : ClampByte(alpha);
      full = c == kWhite;
      break;
    }
    default: return;
  }
  // The first pixel, then copies of what is done so far: a few calls, not
  // one per pixel.
  const auto used = static_cast<std::size_t>(std::int64_t{storage_->Width()} * bytes);
  std::memcpy(row.data(), pixel, std::min(used, static_cast<std::size_t>(bytes)));
  // Five 24-bit pixels use 15 bytes: with 3 in place, the copies add 3, then 6, then the last 3.
  // The padding behind them stays as the caller left it, zero in Fill.
  for (std::size_t done = static_cast<std::size_t>(bytes); done < used; done *= 2)
    std::memcpy(row.data() + done, row.data(), std::min(done, used - done));
  full_ = full;
}

// FillRowPattern makes one finished row, which is then copied over the storage. A negative alpha
// leaves a separate alpha channel untouched, and an empty bitmap is left alone without a call to
// Changed.
void TKXBitmap::Fill(double value, std::int32_t alpha) {
  if (IsEmpty()) return;
  {
    const TKXAccessGuard writing(*this, kxaWriteOnly);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(storage_->RowLength()));
    FillRowPattern(row, value, alpha);
    // Taken before the rows are reached and put back afterwards, so the answer worked out for the
    // pattern stands whatever row access does to the flag.
    const bool full = full_;
    // The bytes of whole pixels repeat (a 1-bit row's whole bytes too).
    const auto repeating = static_cast<std::size_t>(std::int64_t{storage_->Width()} * storage_->BitsPerPixel() / 8);
    // On the calling thread at every size: a fill only stores, and one core
    // stores as fast as memory takes the bytes (four measured no faster at
    // 1920 x 1080 and slower at 640 x 480).
    const TKXRowAddresses rows(*this);
    if (rows.InOneBlock()) {
      CopyRepeatingRow(row.data(), repeating, row.size(), rows.Lowest(), static_cast<std::ptrdiff_t>(row.size()),
                       storage_->Height());
    } else {
      // Rows in the order they lie in memory: written backwards, a
      // bottom-up image fills at two thirds of the speed.
      for (std::int32_t i = 0; i < storage_->Height(); ++i)
        CopyRepeatingRow(row.data(), repeating, row.size(), rows(RowInMemoryOrder(*this, i, storage_->Height())));
    }
    // The last file row is still in its buffer; releasing it writes it out while the write access
    // is held.
    if (storage_->Location() == kxFile) storage_->File().ReleaseCurrent();
    full_ = full;
  }
  const bool embedded = AlphaMode() == kxamEmbedded;
  // An opaque fill does not ask for a channel where none exists: with alpha 255 and no
  // alphaChannel_ this is skipped, while 128 goes on to AlphaChannel(). Embedded alpha was already
  // written with the row pattern.
  if (alpha >= 0 && channelKind_ == 0 && !isAlphaChannel_ && !embedded && (alpha < 255 || alphaChannel_))
    AlphaChannel()->Fill(std::min(alpha, 255));
  Changed();
}

// Counts afresh instead of trusting the cached flag, then stores the answer there. Both loops stop
// at the first sample below maximum, so a picture that is full costs the most. An empty bitmap
// counts as not full.
bool TKXBitmap::IsFull() {
  if (IsEmpty()) return full_ = false;
  const TKXAccessGuard reading(*this, kxaReadOnly);
  std::uint8_t whiteLab[3];
  RGBToLab(kWhite, whiteLab);
  bool full = true;
  const std::int32_t width = storage_->Width();
  const std::int32_t height = storage_->Height();
  const TKXPixelFormat format = storage_->PixelFormat();
  for (std::int32_t r = 0; r < height && full; ++r) {
    const std::uint8_t* p = ScanLine(r);
    for (std::int32_t x = 0; x < width && full; ++x) {
      switch (format) {
        case kx1g: full = (p[x / 8] >> (7 - x % 8)) & 1; break;
        case kx8p:
        case kx8g: full = p[x] == 255; break;
        case kx16g: full = Read16(p + 2 * x) == 65535; break;
        case kx24RGB: full = p[3 * x] == 255 && p[3 * x + 1] == 255 && p[3 * x + 2] == 255; break;
        case kx32RGB: full = p[4 * x] == 255 && p[4 * x + 1] == 255 && p[4 * x + 2] == 255; break;
        case kxCMYK: full = std::all_of(p + 4 * x, p + 4 * x + 4, [](std::uint8_t b) { return b == 255; }); break;
        case kx32f: full = ReadFloat(p + 4 * x) >= 1.0f; break;
        case kx48RGB:
          full = Read16(p + 6 * x) == 65535 && Read16(p + 6 * x + 2) == 65535 && Read16(p + 6 * x + 4) == 65535;
          break;
        case kxCIELab: full = std::memcmp(p + 3 * x, whiteLab, 3) == 0; break;
        default: full = false; break;
      }
    }
  }
  return full_ = full;
}

// ---------------------------------------------------------------- flips

// Swaps rows in place, two at a time, so it also works on file storage.
void TKXBitmap::ReverseRows() {
  const TKXAccessGuard both(*this, kxaReadWrite);
  const auto length = static_cast<std::size_t>(storage_->RowLength());
  // Half the height, rounded down, is enough: with 5 rows, 0 swaps with 4 and 1 with 3, and the
  // middle row stays. A single row gives no work.
  ForRowRanges(storage_->Height() / 2, std::int64_t{storage_->Width()} * 2, storage_->Location() == kxMemory,
               TRowWork::Moves, [&](std::int64_t first, std::int64_t last) {
                 for (auto top = static_cast<std::int32_t>(first); top < last; ++top) {
                   const std::int32_t bottom = storage_->Height() - 1 - top;
                   std::uint8_t* a = LockRow(top);
                   std::uint8_t* b = LockRow(bottom);
                   SwapRows(a, b, length);
                   UnlockRow(bottom);
                   UnlockRow(top);
                 }
               });
}

void TKXBitmap::ReverseColumns() {
  const TKXAccessGuard both(*this, kxaReadWrite);
  const std::int32_t bytes = storage_->BitsPerPixel() / 8;
  const std::int32_t width = storage_->Width();
  const bool bits = storage_->PixelFormat() == kx1g;
  const bool inMemory = storage_->Location() == kxMemory;
  ForRowRanges(storage_->Height(), width, inMemory, TRowWork::Computes, [&](std::int64_t first, std::int64_t last) {
    // Each range has its own copy buffer, so ranges can run side by side. The copy is needed
    // because writing the left half in place would destroy pixels still to be read for the right
    // half.
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(storage_->RowLength()));
    for (auto r = static_cast<std::int32_t>(first); r < last; ++r) {
      std::uint8_t* row = LockRow(r);
      std::memcpy(copy.data(), row, copy.size());
      for (std::int32_t x = 0; x < width; ++x) {
        const std::int32_t from = width - 1 - x;
        if (bits) {
          const bool set = (copy[static_cast<std::size_t>(from / 8)] >> (7 - from % 8)) & 1;
          const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
          // Bits are set or cleared one at a time, so the padding bits behind the last pixel keep
          // their values.
          row[x / 8] = static_cast<std::uint8_t>(set ? row[x / 8] | bit : row[x / 8] & ~bit);
        } else {
          std::memcpy(row + std::int64_t{x} * bytes, copy.data() + std::int64_t{from} * bytes,
                      static_cast<std::size_t>(bytes));
        }
      }
      UnlockRow(r);
    }
  });
}

void TKXBitmap::Flip(TKXFlipDirection direction) {
  if (IsEmpty()) return;
  if (direction == kxfVertical)
    ReverseRows();
  else
    ReverseColumns();
  // A separate channel has to be mirrored the same way, or alpha would no longer lie over its
  // pixels; embedded alpha has already moved with them.
  if (alphaChannel_) alphaChannel_->Flip(direction);
  Changed();
}

void TKXBitmap::SetRowOrder(TKXRowOrder order) {
  if (order == storage_->RowOrder()) return;
  // Reversing the physical rows and the numbering together keeps every
  // logical row where it was.
  if (!IsEmpty()) ReverseRows();
  storage_->rowOrder_ = order;
  // The cached vector canvas drew with the old row mapping and would put it
  // back when destroyed.
  ReleaseVectorCanvas();
  // The transform is chosen by the row order, so it can be renewed only after rowOrder_ has
  // changed.
  ApplyCanvasTransform();
  if (HasAlphaChannel(false) && alphaChannel_) alphaChannel_->SetRowOrder(order);
  Changed();
}

}  // namespace rastova
