#pragma once
// Critical sections are re-entrant: the owning thread may enter again.

#include <mutex>

namespace rastova::win {

using TCriticalSection = std::recursive_mutex;
using TCriticalSectionGuard = std::lock_guard<TCriticalSection>;

}  // namespace rastova::win
