/*
 * A filter that passes the samples its input receives on to two outputs, without a copy or a
 * queue. OnReceive delivers to each connected output in turn within the caller's call, and only
 * the capture result travels back upstream. The outputs take their types from what the input pin
 * holds, so type checks on them depend on the input.
 */
#include "platform/dshow/SmartTee_p.h"

namespace rastova::dshow {
namespace {

// An output pin that tells its category, as the builder's pin search asks.
class TCategoryPin final : public TPin, public IKsPropertySet {
public:
  TCategoryPin(TFilterBase& filter, std::string name, const GUID& category)
      : TPin(filter, std::move(name), PINDIR_OUTPUT), category_(category) {}

  // Both bases declare the IUnknown methods; sending them to TPin gives the two interfaces one
  // identity and one reference count.
  HRESULT QueryInterface(REFIID iid, void** object) override { return TPin::QueryInterface(iid, object); }
  ULONG AddRef() override { return TPin::AddRef(); }
  ULONG Release() override { return TPin::Release(); }

  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataSize, DWORD* returned) override {
    return GetPinCategory(category_, set, id, data, dataSize, returned);
  }

private:
  void* QueryExtraInterface(REFIID iid) override {
    return iid == IKsPropertySet::iid ? static_cast<IKsPropertySet*>(this) : nullptr;
  }

  GUID category_;
};

}  // namespace

TSmartTee::TSmartTee() {
  input_ = &AddPin(std::make_unique<TPin>(*this, "Input", PINDIR_INPUT));
  capture_ = &AddPin(std::make_unique<TCategoryPin>(*this, "Capture", PIN_CATEGORY_CAPTURE));
  preview_ = &AddPin(std::make_unique<TCategoryPin>(*this, "Preview", PIN_CATEGORY_PREVIEW));
}

HRESULT TSmartTee::CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) {
  if (&pin == input_) return type.majortype == MEDIATYPE_Video ? S_OK : S_FALSE;
  return CheckInputTypeOnOutput(*input_, type);
}

std::vector<TMediaType> TSmartTee::MediaTypes(const TPin& pin) {
  return &pin == input_ ? std::vector<TMediaType>{} : InputTypeForOutput(*input_);
}

HRESULT TSmartTee::OnReceive(TPin&, IMediaSample* sample) {
  // An unconnected capture output counts as S_OK, so a preview-only graph keeps running.
  const HRESULT captured = capture_->IsConnected() ? capture_->Deliver(sample) : S_OK;
  if (preview_->IsConnected()) preview_->Deliver(sample);
  return captured;
}

}  // namespace rastova::dshow
