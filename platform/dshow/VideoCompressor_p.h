#pragma once
// Internal to the capture-graph layer: the video compressor filters listed
// in the video compressor category.
//
// "Input" takes uncompressed frames of any layout the encoder converts;
// "Output" offers one type of the same size and rate in the compressor's
// format. Each frame is encoded on the streaming thread and delivered as one
// sample with the frame's times, marked as a sync point when it is a key
// frame. The encoder starts when the filter pauses from stopped and is
// drained when it stops.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/FilterBase_p.h"
#include "platform/dshow/VideoEncoder_p.h"

namespace rastova::dshow {

class TVideoCompressor final : public TFilterBase {
public:
  explicit TVideoCompressor(const TVideoCodec& codec);

  HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) override;
  std::vector<TMediaType> MediaTypes(const TPin& pin) override;
  HRESULT OnReceive(TPin& pin, IMediaSample* sample) override;

private:
  ~TVideoCompressor() override;

  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;
  TMediaType OutputType() const;
  HRESULT DeliverPacket(const AVPacket& packet);

  TVideoCodec codec_;
  TPin* input_;   // owned by the filter's pin list
  TPin* output_;  // likewise
  AVRational timeBase_{1, 30};
  REFERENCE_TIME frameTime_ = 0;

  std::mutex lock_;  // the encoder between the streaming thread and state changes
  std::unique_ptr<TVideoEncoder> encoder_;
  std::int64_t lastPts_ = -1;
  std::vector<BYTE> buffer_;
  TComPtr<TSample> sample_;
};

}  // namespace rastova::dshow
