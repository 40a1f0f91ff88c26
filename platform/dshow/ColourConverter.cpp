/*
 * Turns incoming video frames into bottom-up RGB frames of the same size. The order of connection
 * matters: OnConnected stores the input's size and layout, from which the output's types are
 * offered and checked, and the output's connection then fixes the bit depth and buffer size.
 * OnReceive uses these values to decode or convert into a free sample and deliver it.
 */
#include "platform/dshow/ColourConverter_p.h"

#include <cstdlib>

#include "platform/dshow/JpegCodec.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::dshow {

TColourConverter::TColourConverter(TInputs inputs) : inputs_(inputs) {
  input_ = &AddPin(std::make_unique<TPin>(*this, "Input", PINDIR_INPUT));
  output_ = &AddPin(std::make_unique<TPin>(*this, "Output", PINDIR_OUTPUT));
}

bool TColourConverter::AcceptsInput(const AM_MEDIA_TYPE& type) const {
  if (type.majortype != MEDIATYPE_Video) return false;
  const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
  // The height may be negative, which marks top-down rows, so only zero is refused and the size
  // limit tests the absolute value.
  if (!header || header->biWidth <= 0 || header->biHeight == 0) return false;
  if (std::abs(header->biHeight) > kMaxFrameSide || header->biWidth > kMaxFrameSide) return false;
  if (type.subtype == MEDIASUBTYPE_MJPG) return true;
  return inputs_ == TInputs::Any && IsConvertibleToBgr(type.subtype);
}

HRESULT TColourConverter::CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) {
  if (&pin == input_) return AcceptsInput(type) ? S_OK : S_FALSE;
  // Before the input connects there is no size to compare with, so the output accepts nothing.
  if (!input_->IsConnected()) return S_FALSE;
  if (type.majortype != MEDIATYPE_Video) return S_FALSE;
  if (type.subtype != MEDIASUBTYPE_RGB24 && type.subtype != MEDIASUBTYPE_RGB32) return S_FALSE;
  const VIDEOINFOHEADER* info = VideoInfoOf(type);
  // Out goes the input's size, bottom-up.
  return info && info->bmiHeader.biWidth == width_ && info->bmiHeader.biHeight == height_ ? S_OK
                                                                                         : S_FALSE;
}

TMediaType TColourConverter::OutputType(const GUID& subtype) const {
  return MakeVideoType(subtype, width_, height_, frameTime_);
}

std::vector<TMediaType> TColourConverter::MediaTypes(const TPin& pin) {
  if (&pin != output_ || !input_->IsConnected()) return {};
  return {OutputType(MEDIASUBTYPE_RGB24), OutputType(MEDIASUBTYPE_RGB32)};
}

void TColourConverter::OnConnected(TPin& pin) {
  const AM_MEDIA_TYPE& type = pin.ConnectionType().Get();
  if (&pin == input_) {
    const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
    inSubtype_ = type.subtype;
    width_ = header->biWidth;
    // The sign is dropped here and kept in inTopDown_: a height of -480 is stored as 480 with
    // inTopDown_ true.
    height_ = std::abs(header->biHeight);
    // Uncompressed RGB with a negative height is top-down; YUV always is.
    inTopDown_ = header->biHeight < 0;
    frameTime_ = AvgTimePerFrameOf(type);
    return;
  }
  outBits_ = type.subtype == MEDIASUBTYPE_RGB32 ? 32 : 24;
  // At 640 by 480 and 24 bits a row takes 1920 bytes, so a frame takes 921600.
  outBytes_ = LONG(std::size_t(DibStride(width_, outBits_)) * height_);
  samples_.Reset(outBytes_);
}

HRESULT TColourConverter::OnReceive(TPin&, IMediaSample* sample) {
  // With no output connected the frame is discarded, and upstream sees success and keeps
  // streaming.
  if (!output_->IsConnected()) return S_OK;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  // A negative length becomes zero before the cast to unsigned, which would make it huge.
  const auto length = std::size_t(std::max<LONG>(sample->GetActualDataLength(), 0));
  TSample& out = samples_.Free();
  BYTE* target = nullptr;
  out.GetPointer(&target);
  const bool converted =
      inSubtype_ == MEDIASUBTYPE_MJPG
          ? DecodeJpegToBgr(data, length, width_, height_, target, outBits_)
          : ToBgr(inSubtype_, data, length, width_, height_, inTopDown_, target, outBits_);
  if (!converted) return S_OK;  // a damaged frame is dropped, the stream goes on
  REFERENCE_TIME start = 0, end = 0;
  sample->GetTime(&start, &end);
  out.Set(target, outBytes_, outBytes_, start, end);
  return output_->Deliver(&out);
}

}  // namespace rastova::dshow
