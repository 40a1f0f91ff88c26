/*
 * Answers GetTime from steady_clock, whose nanoseconds divided by 100 give whole units: 1,250 ns
 * reads as 12.
 */
#include "platform/dshow/SystemClock_p.h"

#include <chrono>

namespace rastova::dshow {

HRESULT TSystemClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  *time = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  return S_OK;
}

}  // namespace rastova::dshow
