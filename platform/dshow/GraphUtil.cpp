#include "platform/dshow/GraphUtil_p.h"

namespace rastova::dshow {

std::vector<TComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<TComPtr<IPin>> pins;
  TComPtr<IEnumPins> all;
  if (!filter || FAILED(filter->EnumPins(all.Put())) || !all) return pins;
  IPin* pin = nullptr;
  while (all->Next(1, &pin, nullptr) == S_OK) pins.push_back(TComPtr<IPin>::Attach(pin));
  return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  pin->QueryDirection(&direction);
  return direction;
}

TComPtr<IPin> PeerOf(IPin* pin) {
  TComPtr<IPin> peer;
  pin->ConnectedTo(peer.Put());
  return peer;
}

TComPtr<IBaseFilter> FilterOf(IPin* pin) {
  PIN_INFO info;
  if (FAILED(pin->QueryPinInfo(&info))) return {};
  return TComPtr<IBaseFilter>::Attach(info.pFilter);
}

TComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, bool unconnected) {
  for (auto& pin : PinsOf(filter)) {
    if (DirectionOf(pin.Get()) != direction) continue;
    if (unconnected && PeerOf(pin.Get())) continue;
    return pin;
  }
  return {};
}

GUID CategoryOf(IPin* pin) {
  GUID category = GUID_NULL;
  const auto properties = TComPtr<IPin>(pin).As<IKsPropertySet>();
  DWORD returned = 0;
  if (properties) {
    properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                    sizeof category, &returned);
  }
  return category;
}

bool CarriesMajorType(IPin* pin, const GUID& majorType) {
  AM_MEDIA_TYPE connected;
  if (SUCCEEDED(pin->ConnectionMediaType(&connected))) {
    const bool carries = connected.majortype == majorType;
    FreeMediaType(connected);
    return carries;
  }
  TComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Put())) || !types) return false;
  AM_MEDIA_TYPE* type = nullptr;
  bool offers = false;
  while (!offers && types->Next(1, &type, nullptr) == S_OK) {
    offers = type->majortype == majorType;
    DeleteMediaType(type);
  }
  return offers;
}

bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  TComPtr<IUnknown> first, second;
  a->QueryInterface(IUnknown::iid, first.PutVoid());
  b->QueryInterface(IUnknown::iid, second.PutVoid());
  return first.Get() == second.Get();
}

}  // namespace rastova::dshow
