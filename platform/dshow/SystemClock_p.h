#pragma once
// Internal to the capture-graph layer: the system reference clock.

#include "platform/dshow/DShow.h"

namespace rastova::dshow {

// Reference time from the monotonic clock, in 100 ns units.
class TSystemClock final : public TComObject<IReferenceClock> {
public:
  HRESULT GetTime(REFERENCE_TIME* time) override;
};

}  // namespace rastova::dshow
