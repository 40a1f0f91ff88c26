#pragma once
// Internal to the capture-graph layer: the crossbar and the TV tuner of a
// capture device with an analog front end, as filters of their own.
//
// The crossbar has one input pin per physical input, named as the device
// names it, and the outputs "Video Decoder Out" and, when an audio input
// exists, "Audio Decoder Out". The tuner tunes the front end's channels.
// Neither carries a stream in this layer: their pins do not connect. Each
// has a settings page (ISpecifyPropertyPages).

#include <memory>

#include "platform/dshow/FilterBase_p.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::dshow {

class TCrossbarFilter final : public TFilterBase, public IAMCrossbar, public ISpecifyPropertyPages {
public:
  explicit TCrossbarFilter(std::shared_ptr<TAnalogFrontEnd> frontEnd);

  HRESULT QueryInterface(REFIID iid, void** object) override { return TFilterBase::QueryInterface(iid, object); }
  ULONG AddRef() override { return TFilterBase::AddRef(); }
  ULONG Release() override { return TFilterBase::Release(); }

  HRESULT get_PinCounts(LONG* outputs, LONG* inputs) override;
  HRESULT CanRoute(LONG output, LONG input) override;
  HRESULT Route(LONG output, LONG input) override;
  HRESULT get_IsRoutedTo(LONG output, LONG* input) override;
  HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* physicalType) override;

  HRESULT GetPages(CAUUID* pages) override;

  HRESULT CheckMediaType(const TPin&, const AM_MEDIA_TYPE&) override { return S_FALSE; }

private:
  void* QueryExtraInterface(REFIID iid) override;
  bool IsAudio(LONG input) const { return inputs_[std::size_t(input)].physicalType >= PhysConn_Audio_First; }
  LONG OutputType(LONG output) const;
  LONG RelatedInput(LONG input) const;

  std::shared_ptr<TAnalogFrontEnd> frontEnd_;
  std::vector<TAnalogInput> inputs_;
  LONG outputs_ = 1;
  LONG audioRoute_ = -1;
};

class TTunerFilter final : public TFilterBase, public IAMTVTuner, public ISpecifyPropertyPages {
public:
  explicit TTunerFilter(std::shared_ptr<TAnalogFrontEnd> frontEnd);

  HRESULT QueryInterface(REFIID iid, void** object) override { return TFilterBase::QueryInterface(iid, object); }
  ULONG AddRef() override { return TFilterBase::AddRef(); }
  ULONG Release() override { return TFilterBase::Release(); }

  HRESULT put_Channel(LONG channel, LONG videoSubChannel, LONG audioSubChannel) override;
  HRESULT get_Channel(LONG* channel, LONG* videoSubChannel, LONG* audioSubChannel) override;
  HRESULT ChannelMinMax(LONG* channelMin, LONG* channelMax) override;
  HRESULT SignalPresent(LONG* signalStrength) override;
  HRESULT AutoTune(LONG channel, LONG* foundSignal) override;

  HRESULT GetPages(CAUUID* pages) override;

  HRESULT CheckMediaType(const TPin&, const AM_MEDIA_TYPE&) override { return S_FALSE; }

private:
  void* QueryExtraInterface(REFIID iid) override;

  std::shared_ptr<TAnalogFrontEnd> frontEnd_;
};

}  // namespace rastova::dshow
