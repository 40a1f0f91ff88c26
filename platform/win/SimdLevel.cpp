/*
 * Works out the widest vector instruction level the processor offers, lowers it to the
 * environment's setting if there is one, and keeps the result in one process-wide atomic. The
 * first call that reaches Level() reads and parses the variable; later calls only load or store
 * the atomic. Each stored level is either the detected one or has been capped by it, so the level
 * in force never exceeds the hardware.
 */
#include "platform/win/SimdLevel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/win/SystemLog.h"

namespace rastova::win {
namespace {

constexpr const char* kVariable = "RASTOVA_SIMD";

TSimdLevel Detected() {
#if defined(__x86_64__) || defined(__i386__)
  // GCC's checks include the operating system's consent (XGETBV) for the
  // wide registers.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return TSimdLevel::Avx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2"))
    return TSimdLevel::Avx2;
  if (__builtin_cpu_supports("sse2")) return TSimdLevel::Sse2;
#endif
  return TSimdLevel::Plain;
}

// Relies on the enumerators rising with capability: asking for Avx512 (3) on an Avx2 (2) processor
// gives min(3, 2), hence Avx2.
TSimdLevel Capped(TSimdLevel level) { return std::min(level, SupportedSimdLevel()); }

// The static is initialised once even if several threads ask first. A log sink reached from
// SimdLevelFromSetting() must not ask for SimdLevel(), as that would re-enter this initialisation.
std::atomic<TSimdLevel>& Level() {
  static std::atomic<TSimdLevel> level{SimdLevelFromSetting(std::getenv(kVariable))};
  return level;
}

}  // namespace

TSimdLevel SimdLevelFromSetting(const char* value) {
  if (!value || !*value) return SupportedSimdLevel();
  if (const auto level = ParseSimdLevel(value)) return Capped(*level);
  std::string line = kVariable;
  line += "=";
  line += value;
  line += " is not one of avx512, avx2, sse2, plain: using ";
  line += SimdLevelName(SupportedSimdLevel());
  SystemLog(line);
  return SupportedSimdLevel();
}

TSimdLevel SupportedSimdLevel() {
  static const TSimdLevel detected = Detected();
  return detected;
}

TSimdLevel SimdLevel() { return Level().load(std::memory_order_relaxed); }

TSimdLevel SetSimdLevel(TSimdLevel level) {
  Level().store(Capped(level), std::memory_order_relaxed);
  return SimdLevel();
}

bool Ssse3InForce() {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  return ssse3 && SimdLevel() >= TSimdLevel::Sse2;
#else
  return false;
#endif
}

std::string_view SimdLevelName(TSimdLevel level) {
  switch (level) {
    case TSimdLevel::Plain: return "plain";
    case TSimdLevel::Sse2: return "sse2";
    case TSimdLevel::Avx2: return "avx2";
    case TSimdLevel::Avx512: return "avx512";
  }
  return "plain";
}

std::optional<TSimdLevel> ParseSimdLevel(std::string_view name) {
  // The match is exact, so "AVX2" in capitals is an unknown name.
  for (const TSimdLevel level : {TSimdLevel::Plain, TSimdLevel::Sse2, TSimdLevel::Avx2, TSimdLevel::Avx512})
    if (name == SimdLevelName(level)) return level;
  return std::nullopt;
}

}  // namespace rastova::win
