// Pixels across the border to the vision plug-in: images over the bitmap's
// memory or copies of it, plug-in images copied in, and raw buffers copied in.

#include <algorithm>
#include <cstring>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/bitmap/kxxBitmaps_p.h"
#include "lib/core/kxException.h"
#include "lib/settings/kxSettings.h"
#include "lib/vision/KXVision.h"
#include "lib/vision/KXVisionCalls.h"

namespace rastova {
namespace {

constexpr int kInvalidSource = 4;
constexpr int kUnsupportedPixelFormat = 13;

struct TVisionSamples {
  std::int32_t depth;
  std::int32_t channels;
};

TVisionSamples VisionSamplesOf(TKXPixelFormat format) {
  switch (format) {
    case kx1g: return {kxvDepth1Bit, 1};
    case kx8p:
    case kx8g: return {kxvDepth8U, 1};
    case kx16g: return {kxvDepth16U, 1};
    case kx24RGB:
    case kxCIELab: return {kxvDepth8U, 3};
    case kx32f: return {kxvDepth32F, 1};
    case kxCMYK:
    case kx32RGB: return {kxvDepth8U, 4};
    case kx48RGB: return {kxvDepth16U, 3};
    default: return {kxvDepth8U, 0};
  }
}

TKXPixelFormat PixelFormatOf(std::int32_t depth, std::int32_t channels) {
  if (depth == kxvDepth1Bit && channels == 1) return kx1g;
  if (depth == kxvDepth8U && channels == 1) return kx8g;
  if (depth == kxvDepth8U && channels == 3) return kx24RGB;
  if (depth == kxvDepth8U && channels == 4) return kx32RGB;
  if (depth == kxvDepth16U && channels == 1) return kx16g;
  if (depth == kxvDepth16U && channels == 3) return kx48RGB;
  if (depth == kxvDepth32F && channels == 1) return kx32f;
  return kxNull;
}

// The accepted plug-in's root; raises the plug-in's text when there is none.
TKXVisionRef<TKXVisionLibrary> AcceptedVisionLibrary() {
  const TKXGlobalSettings* settings = SettingsInstance();
  if (!settings || !settings->LoadedPlugIns().Contains(kxpiKXVision)) throw EKXException(KXVisionNotInitializedText());
  TKXVisionRef<TKXVisionLibrary> library = KXVisionGetLibrary();
  if (!library) throw EKXException(KXVisionNotInitializedText());
  return library;
}

std::int64_t WholeByteRowLength(std::int32_t width, TKXPixelFormat format) {
  return KXRowLength(width, PixelFormatBits(format), 8);
}

// The parameters whose resolution an image over the bitmap gets: the
// bitmap's own, else those of the view showing it; none without either.
const TKXIOParams* ResolutionSource(TKXBitmap& bitmap, TKXBitmapViewer* viewer) {
  if (bitmap.HasIOParams()) return &bitmap.IOParams();
  return viewer ? viewer->IOParamsFor(bitmap) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- pinning

namespace {

// Lets go of the images only the bitmap still holds; true while any is left.
bool LetGoOfUnused(std::vector<TKXVisionImage*>& images) {
  std::erase_if(images, [](TKXVisionImage* image) {
    // Only the bitmap's own reference left: the image goes.
    if (image->AddRef() > 2) {
      image->Release();
      return false;
    }
    image->Release();
    image->Release();
    return true;
  });
  return !images.empty();
}

}  // namespace

void TKXLentPixels::Lend(TKXVisionImage& image) {
  // A frame is lent anew for every frame: the images of the frames before,
  // released by their callers, go now, or they would pile up for as long
  // as the pixels stay where they are.
  if (MakerLoaded())
    LetGoOfUnused(images_);
  else
    images_.clear();
  maker_ = KXVisionGetLibrary().Get();
  image.AddRef();
  images_.push_back(&image);
}

bool TKXLentPixels::Pinned() {
  if (!MakerLoaded()) {
    images_.clear();
    return false;
  }
  return LetGoOfUnused(images_);
}

void TKXLentPixels::LetGo() {
  if (MakerLoaded())
    for (TKXVisionImage* image : images_) image->Release();
  images_.clear();
}

bool TKXLentPixels::MakerLoaded() const {
  return !images_.empty() && maker_ && KXVisionGetLibrary().Get() == maker_;
}

void TKXBitmap::RefuseToMovePinnedPixels() {
  if (lentPixels_ && lentPixels_->Pinned())
    throw EKXException("Bitmap pixels are in use by a vision image laid over them");
}

// ---------------------------------------------------------------- images

void TKXBitmap::ToVisionImage(bool copy, TKXVisionRef<TKXVisionImage>& image) {
  TKXVisionRef<TKXVisionLibrary> library = AcceptedVisionLibrary();
  image.Reset();
  if (copy) {
    // The plug-in makes no image without pixels: an empty bitmap gives none.
    if (IsEmpty()) return;
    const TVisionSamples samples = VisionSamplesOf(PixelFormat());
    image = kxv::CreateImage(*library, Width(), Height(), samples.depth, samples.channels);
    if (RowLength() < WholeByteRowLength(Width(), PixelFormat())) throw EKXException(kInvalidSource);
    // File and segmented storage have no single address for the plug-in.
    if (!MoveToSingleBlock()) throw EKXException(kInvalidSource);
    const bool topDown = RowOrder() == kxTopDown;
    const std::uint8_t* lowest = ScanLine(topDown ? 0 : Height() - 1);
    kxv::CopyFromMemory(*image, samples.depth, samples.channels, static_cast<std::int32_t>(RowLength()), lowest,
                        topDown);
    return;
  }
  if (PixelFormat() == kx8p) SetPixelFormat(kx24RGB);
  const TVisionSamples samples = VisionSamplesOf(PixelFormat());
  if (samples.channels == 0 || IsEmpty()) return;
  if (RowLength() < WholeByteRowLength(Width(), PixelFormat())) throw EKXException(kInvalidSource);
  if (!MoveToSingleBlock()) throw EKXException(kInvalidSource);
  SetRowOrder(kxTopDown);
  image = kxv::CreateImageOverBuffer(*library, Width(), Height(), samples.depth, samples.channels,
                                     static_cast<std::int32_t>(RowLength()), ScanLine(0));
  if (!lentPixels_) lentPixels_ = std::make_unique<TKXLentPixels>();
  lentPixels_->Lend(*image);
  if (const TKXIOParams* params = ResolutionSource(*this, OwnerViewer())) kxv::SetResolution(*image, params->DpiX);
}

void TKXBitmap::AssignVisionImage(TKXVisionImage& image) {
  FreeImage(true);
  const std::int32_t width = kxv::Width(image);
  const std::int32_t height = kxv::Height(image);
  const TKXPixelFormat format = PixelFormatOf(kxv::Depth(image), kxv::Channels(image));
  full_ = false;
  rowAlignment_ = 32;
  // Without storage there is nothing to copy into: the bitmap stays empty.
  if (format == kxNull || !Allocate(width, height, format)) {
    FreeImage(true);
    throw EKXException(kUnsupportedPixelFormat);
  }
  CopyRowsFromVision(image);
  if (channelKind_ == 0) {
    if (kxv::HasAlphaChannel(image)) {
      TKXVisionRef<TKXVisionImage> alpha = kxv::AlphaChannel(image);
      AlphaChannel()->CopyRowsFromVision(*alpha);
    } else {
      RemoveAlphaChannel(false, 0xFFFFFF);
    }
  }
  Changed();
  if (TKXBitmapViewer* viewer = OwnerViewer()) viewer->BitmapReplaced(*this);
}

void TKXBitmap::CopyRowsFromVision(TKXVisionImage& image) {
  const TKXAccessGuard writing(*this, kxaWriteOnly);
  const std::int32_t rows = std::min(kxv::Height(image), Height());
  const auto length = static_cast<std::size_t>(std::min<std::int64_t>(kxv::RowLength(image), RowLength()));
  for (std::int32_t i = 0; i < rows; ++i) std::memcpy(ScanLine(i), kxv::RowPointer(image, i), length);
  if (storage_->Location() == kxFile) storage_->File().ReleaseCurrent();
}

bool TKXBitmap::MoveToSingleBlock() {
  if (IsEmpty() || InOneBlock() || storage_->Location() == kxTBitmap) return true;
  TKXBitmap old;
  old.TakeStorageFrom(*this);
  storage_->width_ = old.storage_->Width();
  storage_->height_ = old.storage_->Height();
  storage_->format_ = old.storage_->PixelFormat();
  storage_->rowOrder_ = old.storage_->RowOrder();
  storage_->rowLength_ = old.storage_->RowLength();
  palette_ = old.palette_;
  storage_->location_ = kxMemory;
  if (!BuildSingleBlock(storage_->RowLength() * storage_->Height(), false)) {
    TakeStorageFrom(old);
    return false;
  }
  CopyRowsFrom(old);
  return true;
}

void CopyFromBuffer(TKXBitmap& bitmap, const void* data, std::int32_t width, std::int32_t height,
                    TKXPixelFormat pixelFormat, TKXRowOrder rowOrder, std::int32_t rowLength) {
  if (!data || width < 1 || height < 1) throw EKXException(kInvalidSource);
  if (rowLength < WholeByteRowLength(width, pixelFormat)) throw EKXException(kInvalidSource);
  if (!bitmap.Allocate(width, height, pixelFormat, -1.0, 255)) throw EKXException(kUnsupportedPixelFormat);
  // Row by row straight from the buffer: a bitmap attached to it would cost
  // allocations on every frame the back projection is shown.
  const auto* base = static_cast<const std::uint8_t*>(data);
  const auto length = static_cast<std::size_t>(std::min<std::int64_t>(rowLength, bitmap.RowLength()));
  {
    const TKXAccessGuard writing(bitmap, kxaWriteOnly);
    for (std::int32_t i = 0; i < height; ++i) {
      const std::int32_t r = RowInMemoryOrder(bitmap, i, height);
      const std::int32_t stored = rowOrder == kxTopDown ? r : height - 1 - r;
      std::memcpy(bitmap.ScanLine(r), base + static_cast<std::ptrdiff_t>(stored) * rowLength, length);
    }
    if (bitmap.storage_->Location() == kxFile) bitmap.storage_->File().ReleaseCurrent();
  }
  bitmap.full_ = false;
}

}  // namespace rastova
