/*
 * Encodes uncompressed video frames arriving on one pin and delivers the packets on the other.
 * Going from stopped to another state opens the encoder for the connected input type, OnReceive
 * feeds it one sample at a time, and stopping drains it. Packets come back through a callback to
 * DeliverPacket, which runs with lock_ held and so must not take it again. Times are turned into
 * encoder ticks on the way in and back into reference time on the way out.
 */
#include "platform/dshow/VideoCompressor_p.h"

#include <cstdlib>

#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::dshow {
namespace {

// The frame rate as a time base small enough for every codec (MPEG-4 allows
// at most 16 bits); unknown rates count as 30.
AVRational FrameTimeBase(REFERENCE_TIME interval) {
  if (interval <= 0) return {1, 30};
  AVRational base{};
  // An interval of 400,000 units becomes 1/25. The cap of 100 seconds keeps the numerator within
  // the 65535 limit as well.
  av_reduce(&base.num, &base.den, std::min<REFERENCE_TIME>(interval, 1'000'000'000), 10'000'000, 65535);
  return base;
}

bool AcceptsFrames(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video || !IsEncodableLayout(type.subtype)) return false;
  const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
  // A negative height is a top-down picture and is accepted; zero is not.
  if (!header || header->biWidth <= 0 || header->biHeight == 0) return false;
  return header->biWidth <= kMaxFrameSide && std::abs(header->biHeight) <= kMaxFrameSide;
}

}  // namespace

TVideoCompressor::TVideoCompressor(const TVideoCodec& codec) : codec_(codec), sample_(MakeCom<TSample>()) {
  input_ = &AddPin(std::make_unique<TPin>(*this, "Input", PINDIR_INPUT));
  output_ = &AddPin(std::make_unique<TPin>(*this, "Output", PINDIR_OUTPUT));
}

TVideoCompressor::~TVideoCompressor() = default;

TMediaType TVideoCompressor::OutputType() const {
  // Relies on a connected input whose type has a bitmap header. AcceptsFrames demands the header,
  // and MediaTypes checks the connection before calling.
  const BITMAPINFOHEADER* header = BitmapHeaderOf(input_->ConnectionType().Get());
  TMediaType type = MakeVideoType(codec_.subtype, header->biWidth, std::abs(header->biHeight),
                                  AvgTimePerFrameOf(input_->ConnectionType().Get()));
  type->lSampleSize = 0;  // packets vary in size
  return type;
}

HRESULT TVideoCompressor::CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) {
  if (&pin == input_) return AcceptsFrames(type) ? S_OK : S_FALSE;
  // The output has no type of its own until the input is connected, since its size comes from
  // there.
  if (!input_->IsConnected() || type.majortype != MEDIATYPE_Video || type.subtype != codec_.subtype) {
    return S_FALSE;
  }
  const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
  const BITMAPINFOHEADER* own = BitmapHeaderOf(input_->ConnectionType().Get());
  // Heights are compared without sign, because a top-down input still gives an output type with
  // positive height.
  return header && header->biWidth == own->biWidth && std::abs(header->biHeight) == std::abs(own->biHeight)
             ? S_OK
             : S_FALSE;
}

std::vector<TMediaType> TVideoCompressor::MediaTypes(const TPin& pin) {
  if (&pin != output_ || !input_->IsConnected()) return {};
  return {OutputType()};
}

HRESULT TVideoCompressor::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  std::lock_guard lock(lock_);
  if (to == State_Stopped) {
    // Whatever the encoder still holds goes on while the file may take it.
    if (encoder_) encoder_->Finish([this](AVPacket& packet) { return DeliverPacket(packet); });
    encoder_.reset();
    return S_OK;
  }
  // Moves between paused and running keep the open encoder and its time count; only leaving the
  // stopped state starts afresh.
  if (from != State_Stopped || !input_->IsConnected()) return S_OK;
  const AM_MEDIA_TYPE& type = input_->ConnectionType().Get();
  const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
  frameTime_ = AvgTimePerFrameOf(type);
  timeBase_ = FrameTimeBase(frameTime_);
  // With -1 the first frame may have time 0 and still count as rising.
  lastPts_ = -1;
  HRESULT hr = S_OK;
  encoder_ = TVideoEncoder::Open(codec_.id, {type.subtype, header->biWidth, header->biHeight}, timeBase_, false,
                                 codec_.friendlyName, &hr);
  return hr;
}

HRESULT TVideoCompressor::OnReceive(TPin&, IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  REFERENCE_TIME start = 0, end = 0;
  sample->GetTime(&start, &end);
  std::lock_guard lock(lock_);
  // A frame that arrives after the encoder is gone, or with no output connected, is discarded
  // without an error.
  if (!encoder_ || !output_->IsConnected()) return S_OK;
  std::int64_t pts = av_rescale_q(start, kReferenceTimeBase, timeBase_);
  // Two frames that round to the same tick, say 12, go in as 12 and 13.
  if (pts <= lastPts_) pts = lastPts_ + 1;  // encoders want rising times
  lastPts_ = pts;
  return encoder_->Encode(data, std::size_t(std::max<LONG>(sample->GetActualDataLength(), 0)), pts,
                          [this](AVPacket& packet) { return DeliverPacket(packet); });
}

HRESULT TVideoCompressor::DeliverPacket(const AVPacket& packet) {
  const REFERENCE_TIME start = av_rescale_q(packet.pts, timeBase_, kReferenceTimeBase);
  // Without a known frame time a packet lasts one tick of the time base, a thirtieth of a second
  // by default.
  const REFERENCE_TIME length = frameTime_ > 0 ? frameTime_ : av_rescale_q(1, timeBase_, kReferenceTimeBase);
  sample_->Set(packet.data, packet.size, packet.size, start, start + length);
  sample_->SetSyncPoint(packet.flags & AV_PKT_FLAG_KEY);
  return output_->Deliver(sample_.Get());
}

}  // namespace rastova::dshow
