#include "plugins/kxvision/SimdLevel.h"

#include <algorithm>
#include <cstdlib>

namespace kxvision {

std::optional<TSimdLevel> ParseSimdLevel(std::string_view text) {
  if (text == "avx512") return TSimdLevel::kAvx512;
  if (text == "avx2") return TSimdLevel::kAvx2;
  if (text == "sse2") return TSimdLevel::kSse2;
  if (text == "plain") return TSimdLevel::kPlain;
  return std::nullopt;
}

TSimdLevel ProcessorSimdLevel() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return TSimdLevel::kAvx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2"))
    return TSimdLevel::kAvx2;
  return TSimdLevel::kSse2;  // every x86-64 processor has it
#else
  return TSimdLevel::kPlain;
#endif
}

TSimdLevel SimdLevel() {
  // A level the processor lacks, or a misspelt one, cannot be honoured: the
  // processor's own best stands (the library, reading the same variable the
  // same way, reports a misspelt one).
  static const TSimdLevel level = [] {
    const char* asked = std::getenv("RASTOVA_SIMD");
    const std::optional<TSimdLevel> named = asked ? ParseSimdLevel(asked) : std::nullopt;
    return named ? std::min(*named, ProcessorSimdLevel()) : ProcessorSimdLevel();
  }();
  return level;
}

}  // namespace kxvision
