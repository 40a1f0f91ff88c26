/*
 * Presents a device's analog front end as two filters, one that switches inputs to the decoder
 * outputs and one that tunes channels. Both share ownership of the front end, so it lives as long
 * as either of them. Video routing and tuning go straight to the front end, while the audio route
 * is only remembered in the crossbar object. The input list is copied once at construction, and
 * the crossbar's pins and index checks rest on that copy.
 */
#include "platform/dshow/AnalogFilters_p.h"

#include "platform/dshow/GraphUtil_p.h"

namespace rastova::dshow {

TCrossbarFilter::TCrossbarFilter(std::shared_ptr<TAnalogFrontEnd> frontEnd)
    : frontEnd_(std::move(frontEnd)), inputs_(frontEnd_->Inputs()) {
  for (const TAnalogInput& input : inputs_) {
    AddPin(std::make_unique<TPin>(*this, input.name, PINDIR_INPUT));
  }
  AddPin(std::make_unique<TPin>(*this, "Video Decoder Out", PINDIR_OUTPUT));
  // One audio input is enough for the second output, so the search stops at the first. Output 0 is
  // the video decoder and output 1 the audio decoder; the routing methods rely on these indices.
  for (LONG i = 0; i < LONG(inputs_.size()); ++i) {
    if (IsAudio(i)) {
      AddPin(std::make_unique<TPin>(*this, "Audio Decoder Out", PINDIR_OUTPUT));
      outputs_ = 2;
      break;
    }
  }
}

void* TCrossbarFilter::QueryExtraInterface(REFIID iid) {
  // The cast matters: the object has several interface bases, and a void* taken from plain `this`
  // would not point at the one asked for.
  if (iid == IAMCrossbar::iid) return static_cast<IAMCrossbar*>(this);
  if (iid == ISpecifyPropertyPages::iid) return static_cast<ISpecifyPropertyPages*>(this);
  return nullptr;
}

HRESULT TCrossbarFilter::GetPages(CAUUID* pages) { return ReturnPages(pages, {CLSID_CrossbarPage}); }

LONG TCrossbarFilter::OutputType(LONG output) const {
  return output == 0 ? PhysConn_Video_VideoDecoder : PhysConn_Audio_AudioDecoder;
}

// A tuner's video and audio inputs belong together.
LONG TCrossbarFilter::RelatedInput(LONG input) const {
  const LONG type = inputs_[std::size_t(input)].physicalType;
  // A partner of 0 means none and skips the loop. With the inputs tuner video, another video input
  // and tuner audio, input 0 gives 2, input 2 gives 0 and input 1 gives -1. The index is not
  // checked here, so the caller must have done it.
  const LONG partner = type == PhysConn_Video_Tuner   ? PhysConn_Audio_Tuner
                       : type == PhysConn_Audio_Tuner ? PhysConn_Video_Tuner
                                                      : 0;
  for (LONG i = 0; partner && i < LONG(inputs_.size()); ++i) {
    if (inputs_[std::size_t(i)].physicalType == partner) return i;
  }
  return -1;
}

HRESULT TCrossbarFilter::get_PinCounts(LONG* outputs, LONG* inputs) {
  if (!outputs || !inputs) return E_POINTER;
  *outputs = outputs_;
  *inputs = LONG(inputs_.size());
  return S_OK;
}

HRESULT TCrossbarFilter::CanRoute(LONG output, LONG input) {
  if (output < 0 || output >= outputs_ || input < 0 || input >= LONG(inputs_.size())) {
    return E_INVALIDARG;
  }
  // An audio input fits output 1 and a video input output 0. A mismatch of valid indices is an
  // answer, not an error, hence S_FALSE.
  return IsAudio(input) == (output == 1) ? S_OK : S_FALSE;
}

HRESULT TCrossbarFilter::Route(LONG output, LONG input) {
  const HRESULT can = CanRoute(output, input);
  // S_FALSE counts as success in COM, so a mismatched pair becomes E_INVALIDARG here; passed on as
  // it is, a caller testing with FAILED would take the route as made.
  if (can != S_OK) return FAILED(can) ? can : E_INVALIDARG;
  if (output == 0) return frontEnd_->RouteVideoInput(input);
  audioRoute_ = input;
  return S_OK;
}

HRESULT TCrossbarFilter::get_IsRoutedTo(LONG output, LONG* input) {
  if (!input) return E_POINTER;
  if (output < 0 || output >= outputs_) return E_INVALIDARG;
  *input = output == 0 ? frontEnd_->RoutedVideoInput() : audioRoute_;
  // A negative index means nothing is routed, as for audio before its first Route; the caller
  // still receives that value along with S_FALSE.
  return *input < 0 ? S_FALSE : S_OK;
}

HRESULT TCrossbarFilter::get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related,
                                             LONG* physicalType) {
  if (!related || !physicalType) return E_POINTER;
  if (isInput) {
    if (index < 0 || index >= LONG(inputs_.size())) return E_INVALIDARG;
    *related = RelatedInput(index);
    *physicalType = inputs_[std::size_t(index)].physicalType;
    return S_OK;
  }
  // With two outputs each names the other as related (1 - 0 = 1, 1 - 1 = 0); a lone video output
  // reports -1.
  if (index < 0 || index >= outputs_) return E_INVALIDARG;
  *related = outputs_ == 2 ? 1 - index : -1;
  *physicalType = OutputType(index);
  return S_OK;
}

TTunerFilter::TTunerFilter(std::shared_ptr<TAnalogFrontEnd> frontEnd)
    : frontEnd_(std::move(frontEnd)) {
  AddPin(std::make_unique<TPin>(*this, "Analog Video", PINDIR_OUTPUT));
}

void* TTunerFilter::QueryExtraInterface(REFIID iid) {
  if (InterfaceMatches<IAMTVTuner>(iid)) return static_cast<IAMTVTuner*>(this);
  if (iid == ISpecifyPropertyPages::iid) return static_cast<ISpecifyPropertyPages*>(this);
  return nullptr;
}

HRESULT TTunerFilter::GetPages(CAUUID* pages) { return ReturnPages(pages, {CLSID_TunerPage}); }

HRESULT TTunerFilter::ChannelMinMax(LONG* channelMin, LONG* channelMax) {
  if (!channelMin || !channelMax) return E_POINTER;
  frontEnd_->ChannelRange(*channelMin, *channelMax);
  return S_OK;
}

HRESULT TTunerFilter::SignalPresent(LONG* signalStrength) {
  if (!signalStrength) return E_POINTER;
  *signalStrength = frontEnd_->SignalPresent() ? AMTUNER_SIGNALPRESENT : AMTUNER_NOSIGNAL;
  return S_OK;
}

// Analog tuners have no subchannels: they are ignored here, and get_Channel
// reports the default for both.
HRESULT TTunerFilter::put_Channel(LONG channel, LONG, LONG) { return frontEnd_->SetChannel(channel); }

HRESULT TTunerFilter::get_Channel(LONG* channel, LONG* videoSubChannel, LONG* audioSubChannel) {
  if (!channel || !videoSubChannel || !audioSubChannel) return E_POINTER;
  *channel = frontEnd_->Channel();
  *videoSubChannel = *audioSubChannel = AMTUNER_SUBCHAN_DEFAULT;
  return S_OK;
}

HRESULT TTunerFilter::AutoTune(LONG channel, LONG* foundSignal) {
  if (!foundSignal) return E_POINTER;
  *foundSignal = AMTUNER_NOSIGNAL;
  // Tuning that works but finds no signal is still S_OK, so callers must look at foundSignal. It
  // was preset to no signal, which a failed tune leaves in place.
  bool signal = false;
  const HRESULT tuned = frontEnd_->AutoTune(channel, signal);
  if (FAILED(tuned)) return tuned;
  *foundSignal = signal ? AMTUNER_SIGNALPRESENT : AMTUNER_NOSIGNAL;
  return S_OK;
}

}  // namespace rastova::dshow
