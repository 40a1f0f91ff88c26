/*
 * Answers questions about pins and filters by asking their COM interfaces afresh on each call, and
 * changes the format of an output pin that is already connected. That change records the
 * downstream links in a list, disconnects them, runs the caller's callback and connects the same
 * pins again in list order. The list also serves to rebuild the old wiring after a failure.
 */
#include "platform/dshow/GraphUtil_p.h"

#include <algorithm>

#include "platform/com/ComRuntime.h"

namespace rastova::dshow {

std::vector<TComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<TComPtr<IPin>> pins;
  TComPtr<IEnumPins> all;
  if (!filter || FAILED(filter->EnumPins(all.Put())) || !all) return pins;
  // Next hands over a reference with each pin, so Attach takes it without adding another.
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
  // The filter in the pin info arrives with a reference, which the returned pointer takes over.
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
  // A connected pin is judged by its agreed type alone; its offered types count only when this
  // call fails.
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

// COM promises a stable pointer only for IUnknown, so other interface pointers of one object may
// differ. Two nulls count as the same, a null and an object do not.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  TComPtr<IUnknown> first, second;
  a->QueryInterface(IUnknown::iid, first.PutVoid());
  b->QueryInterface(IUnknown::iid, second.PutVoid());
  return first.Get() == second.Get();
}

namespace {

struct TLink {
  TComPtr<IPin> out, in;
};

// Every connection downstream of the pin, upstream ones first.
std::vector<TLink> LinksFrom(IPin* output) {
  std::vector<TLink> links;
  std::vector<TComPtr<IPin>> outputs{TComPtr<IPin>(output)};
  // Breadth first, by index because outputs grows inside the loop. The limit of 64 links also ends
  // the walk if the connections form a loop.
  for (std::size_t next = 0; next < outputs.size() && links.size() < 64; ++next) {
    TComPtr<IPin> peer = PeerOf(outputs[next].Get());
    if (!peer) continue;
    links.push_back({outputs[next], peer});
    for (auto& pin : PinsOf(FilterOf(peer.Get()).Get())) {
      if (DirectionOf(pin.Get()) == PINDIR_OUTPUT) outputs.push_back(pin);
    }
  }
  return links;
}

void TakeDown(const std::vector<TLink>& links) {
  // Each end keeps its own connection, so both are told. Results are ignored, which lets this run
  // over links that are only partly connected.
  for (const TLink& link : links) {
    link.out->Disconnect();
    link.in->Disconnect();
  }
}

// Upstream links come first, so a filter has its input format before its output is connected. The
// null type leaves the media type to the pins.
HRESULT ConnectAgain(IFilterGraph* graph, const std::vector<TLink>& links) {
  for (const TLink& link : links) {
    const HRESULT hr = graph->ConnectDirect(link.out.Get(), link.in.Get(), nullptr);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT ChangeConnectedFormat(IPin* output, const std::function<HRESULT()>& change,
                              const std::function<void()>& undo) {
  FILTER_INFO info;
  if (FAILED(FilterOf(output)->QueryFilterInfo(&info)) || !info.pGraph) return VFW_E_WRONG_STATE;
  const auto graph = TComPtr<IFilterGraph>::Attach(info.pGraph);
  // Must be collected before TakeDown, since the walk follows live connections.
  const std::vector<TLink> links = LinksFrom(output);
  TakeDown(links);
  HRESULT hr = change();
  if (SUCCEEDED(hr)) {
    hr = ConnectAgain(graph.Get(), links);
    if (SUCCEEDED(hr)) return S_OK;
    TakeDown(links);
  }
  undo();
  // The result is dropped: the caller gets the failure that led to the undo.
  ConnectAgain(graph.Get(), links);
  return hr;
}

HRESULT ReturnPages(CAUUID* pages, const std::vector<GUID>& ids) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  // Room for at least one GUID, so an empty list still yields a non-null block, with a count of 0.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * std::max<std::size_t>(ids.size(), 1)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  std::copy(ids.begin(), ids.end(), pages->pElems);
  pages->cElems = ULONG(ids.size());
  return S_OK;
}

}  // namespace rastova::dshow
