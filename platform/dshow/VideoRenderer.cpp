/*
 * A windowless video renderer with one input pin. OnConnected records the frame's shape, OnReceive
 * copies each complete sample into a top-down 32-bit image and invalidates the window, and
 * RepaintVideo later draws that image into the destination rectangle. GetCurrentImage hands out a
 * copy of the same image. frameLock_ guards the image and the two rectangles, which receiving,
 * painting and positioning share.
 */
#include "platform/dshow/VideoRenderer_p.h"

#include <cstring>

#include <QPainter>

#include "platform/com/ComRuntime.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/gdi/DeviceContext.h"

namespace rastova::dshow {
namespace {

// Equal edges pass, so an empty rectangle is valid; RepaintVideo then draws nothing.
bool ValidRect(const RECT& rect) { return rect.left <= rect.right && rect.top <= rect.bottom; }

QRect ToQRect(const RECT& rect) { return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top); }

}  // namespace

TVideoRenderer::TVideoRenderer() { input_ = &AddPin(std::make_unique<TPin>(*this, "VMR Input0", PINDIR_INPUT)); }

void* TVideoRenderer::QueryExtraInterface(REFIID iid) {
  // The cast comes before the conversion to void*, since each interface base has its own address
  // within the object.
  if (iid == IVMRFilterConfig::iid) return static_cast<IVMRFilterConfig*>(this);
  if (iid == IVMRWindowlessControl::iid) return static_cast<IVMRWindowlessControl*>(this);
  return nullptr;
}

HRESULT TVideoRenderer::SetNumberOfStreams(DWORD streams) { return streams == 1 ? S_OK : E_INVALIDARG; }

HRESULT TVideoRenderer::GetNumberOfStreams(DWORD* streams) {
  if (!streams) return E_POINTER;
  *streams = 1;
  return S_OK;
}

HRESULT TVideoRenderer::SetRenderingMode(DWORD mode) {
  if (mode != VMRMode_Windowless) return E_INVALIDARG;
  mode_ = mode;
  return S_OK;
}

HRESULT TVideoRenderer::GetRenderingMode(DWORD* mode) {
  if (!mode) return E_POINTER;
  *mode = mode_;
  return S_OK;
}

HRESULT TVideoRenderer::CheckMediaType(const TPin&, const AM_MEDIA_TYPE& type) {
  const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
  // A negative height is accepted, as it marks top-down rows; only 0 is refused.
  if (type.majortype != MEDIATYPE_Video || !header || header->biWidth <= 0 || header->biHeight == 0) {
    return S_FALSE;
  }
  return type.subtype == MEDIASUBTYPE_RGB32 || type.subtype == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
}

void TVideoRenderer::OnConnected(TPin& pin) {
  const AM_MEDIA_TYPE& type = pin.ConnectionType().Get();
  const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
  // The header is used without a null check because CheckMediaType refuses types that have none.
  width_ = header->biWidth;
  height_ = std::abs(header->biHeight);
  bottomUp_ = header->biHeight > 0;
  bitsPerPixel_ = type.subtype == MEDIASUBTYPE_RGB32 ? 32 : 24;
  std::lock_guard lock(frameLock_);
  source_ = {0, 0, width_, height_};
  // Drops the picture of an earlier connection; until a sample arrives, RepaintVideo paints black
  // and GetCurrentImage fails.
  frame_ = QImage();
}

HRESULT TVideoRenderer::OnReceive(TPin&, IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  const std::size_t stride = std::size_t(DibStride(width_, bitsPerPixel_));
  // A sample too short for a full picture is skipped with S_OK, so the stream goes on and the last
  // picture stays. A negative length counts as 0.
  if (std::size_t(std::max<LONG>(sample->GetActualDataLength(), 0)) < stride * std::size_t(height_)) return S_OK;
  {
    std::lock_guard lock(frameLock_);
    if (frame_.width() != width_ || frame_.height() != height_) frame_ = QImage(width_, height_, QImage::Format_RGB32);
    for (int y = 0; y < height_; ++y) {
      // The image is top-down: with 480 bottom-up rows, image row 0 is read from stored row 479.
      const BYTE* in = data + stride * std::size_t(bottomUp_ ? height_ - 1 - y : y);
      auto* out = reinterpret_cast<std::uint32_t*>(frame_.scanLine(y));
      // Blue, green, red in memory either way; the fourth byte made opaque.
      const int step = bitsPerPixel_ / 8;
      // The bytes 10, 20, 30 (hexadecimal) become 0xFF302010, the pixel layout of
      // QImage::Format_RGB32.
      for (int x = 0; x < width_; ++x, in += step) out[x] = 0xFF000000u | in[2] << 16 | in[1] << 8 | in[0];
    }
  }
  // Done after the lock is released, because RepaintVideo takes the same lock. The window is
  // loaded once, so the one tested is the one invalidated.
  if (const win::HWND window = window_.load()) win::InvalidateWindow(window);
  return S_OK;
}

HRESULT TVideoRenderer::GetNativeVideoSize(LONG* width, LONG* height, LONG* aspectWidth, LONG* aspectHeight) {
  if (!width || !height) return E_POINTER;
  if (!input_->IsConnected()) return VFW_E_NOT_CONNECTED;
  *width = width_;
  *height = height_;
  if (aspectWidth) *aspectWidth = width_;
  if (aspectHeight) *aspectHeight = height_;
  return S_OK;
}

HRESULT TVideoRenderer::SetVideoPosition(const RECT* source, const RECT* destination) {
  // Both rectangles are checked before either is stored, so a refused call changes nothing. A null
  // one keeps its present value.
  if ((source && !ValidRect(*source)) || (destination && !ValidRect(*destination))) return E_INVALIDARG;
  std::lock_guard lock(frameLock_);
  if (source) source_ = *source;
  if (destination) destination_ = *destination;
  return S_OK;
}

HRESULT TVideoRenderer::GetVideoPosition(RECT* source, RECT* destination) {
  if (!source || !destination) return E_POINTER;
  std::lock_guard lock(frameLock_);
  *source = source_;
  *destination = destination_;
  return S_OK;
}

HRESULT TVideoRenderer::SetAspectRatioMode(DWORD mode) {
  if (mode != VMR_ARMODE_NONE && mode != VMR_ARMODE_LETTER_BOX) return E_INVALIDARG;
  aspectMode_ = mode;
  return S_OK;
}

HRESULT TVideoRenderer::GetAspectRatioMode(DWORD* mode) {
  if (!mode) return E_POINTER;
  *mode = aspectMode_;
  return S_OK;
}

HRESULT TVideoRenderer::SetVideoClippingWindow(win::HWND window) {
  window_ = window;
  return S_OK;
}

// Reads both rectangles without locking, so the caller must hold frameLock_, as RepaintVideo does.
// In letter-box mode the source is fitted and centred: 640 x 480 in an area of 1280 x 720 at the
// origin becomes 960 x 720 with its left edge at (1280 - 960) / 2 = 160.
QRect TVideoRenderer::DrawnArea() const {
  const QRect area = ToQRect(destination_);
  const QRect source = ToQRect(source_);
  if (aspectMode_ == VMR_ARMODE_NONE || source.isEmpty() || area.isEmpty()) return area;
  const QSize fitted = source.size().scaled(area.size(), Qt::KeepAspectRatio);
  return QRect(area.left() + (area.width() - fitted.width()) / 2, area.top() + (area.height() - fitted.height()) / 2,
               fitted.width(), fitted.height());
}

HRESULT TVideoRenderer::RepaintVideo(win::HWND, HDC context) {
  if (!context || !context->Image()) return E_POINTER;
  std::lock_guard lock(frameLock_);
  const QRect area = ToQRect(destination_);
  if (area.isEmpty()) return S_OK;
  QPainter painter(context->Image());
  painter.setTransform(context->AreaTransform());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect drawn = DrawnArea();
  if (frame_.isNull() || drawn != area) painter.fillRect(area, Qt::black);  // borders and no picture yet
  // Only the source rectangle is drawn, scaled to the drawn area.
  if (!frame_.isNull()) painter.drawImage(drawn, frame_, ToQRect(source_));
  return S_OK;
}

// Returns the whole frame, whatever the source rectangle, as one block of header and pixels. The
// caller owns the block and frees it with CoTaskMemFree. On failure the pointer is left null.
HRESULT TVideoRenderer::GetCurrentImage(BYTE** dib) {
  if (!dib) return E_POINTER;
  *dib = nullptr;
  std::lock_guard lock(frameLock_);
  if (frame_.isNull()) return E_FAIL;
  const std::size_t rowBytes = std::size_t(frame_.width()) * 4;
  const std::size_t pixelBytes = rowBytes * std::size_t(frame_.height());
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(BITMAPINFOHEADER) + pixelBytes));
  if (!block) return E_OUTOFMEMORY;
  BITMAPINFOHEADER header;
  header.biWidth = frame_.width();
  header.biHeight = frame_.height();  // bottom row first
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = DWORD(pixelBytes);
  std::memcpy(block, &header, sizeof header);
  BYTE* pixels = block + sizeof header;
  for (int y = 0; y < frame_.height(); ++y) {
    // A positive biHeight means bottom-up rows, so the order is reversed: at 640 x 480, image row
    // 0 goes to 479 * 2560 bytes into the pixels. Rows of 4-byte pixels need no padding.
    std::memcpy(pixels + rowBytes * std::size_t(frame_.height() - 1 - y), frame_.constScanLine(y), rowBytes);
  }
  *dib = block;
  return S_OK;
}

}  // namespace rastova::dshow
