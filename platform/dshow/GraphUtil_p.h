#pragma once
// Internal to the capture-graph layer: small questions about pins and filters.

#include <vector>

#include "platform/dshow/DShow.h"

namespace rastova::dshow {

std::vector<TComPtr<IPin>> PinsOf(IBaseFilter* filter);
PIN_DIRECTION DirectionOf(IPin* pin);
TComPtr<IPin> PeerOf(IPin* pin);  // empty when not connected
TComPtr<IBaseFilter> FilterOf(IPin* pin);
// The first pin of that direction, connected or not as asked.
TComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, bool unconnected);
// The pin's category from its property set; GUID_NULL when it has none.
GUID CategoryOf(IPin* pin);
// Whether the pin carries (connected) or offers (unconnected) that major type.
bool CarriesMajorType(IPin* pin, const GUID& majorType);
// Whether two interface pointers belong to the same object.
bool SameObject(IUnknown* a, IUnknown* b);

}  // namespace rastova::dshow
