#pragma once
// Internal to the capture-graph layer: the filters of the MPEG playback
// chain (demultiplexer, video decoder, colour converter object in its
// wrapper).
//
// The file source already demultiplexes and decodes MPEG files with FFmpeg
// and delivers RGB frames, so these stages hand video samples on unchanged;
// they exist so that a graph built the way MPEG files are rendered
// elsewhere connects and plays. The wrapper hosts only the colour converter
// object; any other object fails to initialise it.

#include "platform/dshow/FilterBase_p.h"

namespace rastova::dshow {

class TPassThroughFilter : public TFilterBase {
public:
  TPassThroughFilter();

  HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) override;
  std::vector<TMediaType> MediaTypes(const TPin& pin) override;
  HRESULT OnReceive(TPin& pin, IMediaSample* sample) override;

private:
  TPin* input_;
  TPin* output_;
};

class TDmoWrapperFilter final : public TPassThroughFilter, public IDMOWrapperFilter {
public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return TFilterBase::QueryInterface(iid, object); }
  ULONG AddRef() override { return TFilterBase::AddRef(); }
  ULONG Release() override { return TFilterBase::Release(); }

  HRESULT Init(REFCLSID dmo, REFCLSID category) override;

  HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) override;

private:
  void* QueryExtraInterface(REFIID iid) override;

  bool initialised_ = false;
};

}  // namespace rastova::dshow
