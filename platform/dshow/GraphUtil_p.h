#pragma once
// Internal to the capture-graph layer: small questions about pins and filters.

#include <functional>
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
// Changes the format of a connected output pin in a stopped graph: takes
// down every connection downstream of it, calls `change`, and connects the
// same pins again through the graph. When `change` or a connection fails,
// `undo` restores the old format and the old connections are made again.
HRESULT ChangeConnectedFormat(IPin* output, const std::function<HRESULT()>& change,
                              const std::function<void()>& undo);
// Fills an ISpecifyPropertyPages answer with a task-allocated copy of ids.
HRESULT ReturnPages(CAUUID* pages, const std::vector<GUID>& ids);

}  // namespace rastova::dshow
