#pragma once
// Holds the process at one instruction-set level while it lives, so that a
// test can run the same work at every level.

#include "platform/win/SimdLevel.h"

namespace rastova::test {

class TScopedSimdLevel {
public:
  explicit TScopedSimdLevel(win::TSimdLevel level) : before_(win::SimdLevel()) { win::SetSimdLevel(level); }
  ~TScopedSimdLevel() { win::SetSimdLevel(before_); }
  TScopedSimdLevel(const TScopedSimdLevel&) = delete;
  TScopedSimdLevel& operator=(const TScopedSimdLevel&) = delete;

private:
  win::TSimdLevel before_;
};

// Every level above plain, the processor's own included (a level it lacks
// runs as its best, which must agree too).
inline constexpr win::TSimdLevel kVectorLevels[] = {win::TSimdLevel::Sse2, win::TSimdLevel::Avx2,
                                                   win::TSimdLevel::Avx512};

}  // namespace rastova::test
