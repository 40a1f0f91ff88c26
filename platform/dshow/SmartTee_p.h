#pragma once
// Internal to the capture-graph layer: the tee that the capture graph
// builder puts after a capture pin when a preview is asked for next to the
// capture stream and the device has no preview pin of its own.
//
// One input, two outputs of the input's type: "Capture" (category capture)
// and "Preview" (category preview). Every sample goes to the capture output
// first, then to the preview; a preview that fails or is missing never
// holds up the capture stream.

#include "platform/dshow/FilterBase_p.h"

namespace rastova::dshow {

class TSmartTee final : public TFilterBase {
public:
  TSmartTee();

  TPin& Input() const { return *input_; }
  TPin& CaptureOutput() const { return *capture_; }
  TPin& PreviewOutput() const { return *preview_; }

  HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) override;
  std::vector<TMediaType> MediaTypes(const TPin& pin) override;
  HRESULT OnReceive(TPin& pin, IMediaSample* sample) override;

private:
  TPin* input_;
  TPin* capture_;
  TPin* preview_;
};

}  // namespace rastova::dshow
