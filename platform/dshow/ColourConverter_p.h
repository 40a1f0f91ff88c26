#pragma once
// Internal to the capture-graph layer: the colour space converter and the
// AVI decompressor.
//
// The converter takes YUY2, UYVY, NV12, I420/IYUV, YV12, Y800, MJPG, RGB24
// and RGB32 frames and delivers RGB24 or RGB32 bottom-up frames of the same
// size; the decompressor is the same transform restricted to compressed
// (MJPG) input. Its output samples are lendable (a receiver may keep one
// instead of copying it): a frame goes into a sample nobody else holds,
// from a few made once per connection (more only while receivers keep
// them all).

#include <vector>

#include "platform/dshow/FilterBase_p.h"

namespace rastova::dshow {

class TColourConverter final : public TFilterBase {
public:
  enum class TInputs { Any, CompressedOnly };
  explicit TColourConverter(TInputs inputs = TInputs::Any);

  HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) override;
  std::vector<TMediaType> MediaTypes(const TPin& pin) override;
  void OnConnected(TPin& pin) override;
  HRESULT OnReceive(TPin& pin, IMediaSample* sample) override;

private:
  bool AcceptsInput(const AM_MEDIA_TYPE& type) const;
  TMediaType OutputType(const GUID& subtype) const;

  TInputs inputs_;
  TPin* input_;
  TPin* output_;
  // The connected input's layout, set when the input connects.
  GUID inSubtype_;
  int width_ = 0, height_ = 0;
  bool inTopDown_ = false;
  REFERENCE_TIME frameTime_ = 0;
  int outBits_ = 0;  // of the connected output
  LONG outBytes_ = 0;
  TLendableSamples samples_;
};

}  // namespace rastova::dshow
