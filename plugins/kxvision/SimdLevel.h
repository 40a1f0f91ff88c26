#pragma once
// How wide the plug-in's own vector code may go: the widest level the
// processor has, or a lower one named by RASTOVA_SIMD (avx512, avx2, sse2 or
// plain), read once at the first question. Benchmarks and tests set it to run
// the narrower paths on a processor that has the wider ones; every level gives
// the same results. OpenCV's own dispatch is OpenCV's business.

#include <optional>
#include <string_view>

namespace kxvision {

enum class TSimdLevel { kPlain, kSse2, kAvx2, kAvx512 };

// The level in force for the whole run.
TSimdLevel SimdLevel();

// Whether code written for `level` may run.
inline bool SimdAllows(TSimdLevel level) { return level <= SimdLevel(); }

// The level a value of RASTOVA_SIMD names; none for anything else.
std::optional<TSimdLevel> ParseSimdLevel(std::string_view text);

// The widest level the processor has, as the library counts them: AVX-512
// with its byte and word instructions, AVX2 with FMA and BMI2.
TSimdLevel ProcessorSimdLevel();

}  // namespace kxvision
