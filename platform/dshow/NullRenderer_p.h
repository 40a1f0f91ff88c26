#pragma once
// Internal to the capture-graph layer: the null renderer, which ends a
// stream by accepting and dropping every sample.

#include "platform/dshow/FilterBase_p.h"

namespace rastova::dshow {

class TNullRenderer final : public TFilterBase {
public:
  TNullRenderer() { AddPin(std::make_unique<TPin>(*this, "In", PINDIR_INPUT)); }

  HRESULT CheckMediaType(const TPin&, const AM_MEDIA_TYPE&) override { return S_OK; }
  HRESULT OnReceive(TPin&, IMediaSample*) override { return S_OK; }
};

}  // namespace rastova::dshow
