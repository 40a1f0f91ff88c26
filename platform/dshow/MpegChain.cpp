/*
 * The input pin takes only video types that carry a bitmap header, and the output pin offers and
 * checks its types against the input, so the input's format rules both sides. The wrapper puts one
 * gate before this: until Init succeeds it refuses each type on either pin.
 */
#include "platform/dshow/MpegChain_p.h"

namespace rastova::dshow {

TPassThroughFilter::TPassThroughFilter() {
  input_ = &AddPin(std::make_unique<TPin>(*this, "Input", PINDIR_INPUT));
  output_ = &AddPin(std::make_unique<TPin>(*this, "Output", PINDIR_OUTPUT));
}

HRESULT TPassThroughFilter::CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) {
  if (&pin == input_) return type.majortype == MEDIATYPE_Video && BitmapHeaderOf(type) ? S_OK : S_FALSE;
  return CheckInputTypeOnOutput(*input_, type);
}

std::vector<TMediaType> TPassThroughFilter::MediaTypes(const TPin& pin) {
  return &pin == output_ ? InputTypeForOutput(*input_) : std::vector<TMediaType>{};
}

HRESULT TPassThroughFilter::OnReceive(TPin&, IMediaSample* sample) {
  // With nothing connected downstream the sample is dropped and success returned.
  return output_->IsConnected() ? output_->Deliver(sample) : S_OK;
}

void* TDmoWrapperFilter::QueryExtraInterface(REFIID iid) {
  return iid == IDMOWrapperFilter::iid ? static_cast<IDMOWrapperFilter*>(this) : nullptr;
}

HRESULT TDmoWrapperFilter::Init(REFCLSID dmo, REFCLSID category) {
  // A refused pair leaves the flag alone, so a failed call after a successful one does not undo
  // it.
  if (dmo != CLSID_CColorConvertDMO || category != DMOCATEGORY_VIDEO_EFFECT) return REGDB_E_CLASSNOTREG;
  initialised_ = true;
  return S_OK;
}

HRESULT TDmoWrapperFilter::CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) {
  // An empty wrapper transforms nothing and connects to nothing.
  return initialised_ ? TPassThroughFilter::CheckMediaType(pin, type) : S_FALSE;
}

}  // namespace rastova::dshow
