#pragma once
// The instruction set the vector paths of the platform layers and the
// library use.
//
// Every vector path exists beside a plain one that gives the same bytes.
// RASTOVA_SIMD=avx512|avx2|sse2|plain, read once at the first question,
// holds the process to that level or below, so that the lower paths can be
// run, measured and tested on any processor; without it (or with a value it
// does not know, which is reported to the system log) the processor's best
// is used. A level the processor lacks falls to the best it has.

#include <optional>
#include <string_view>

namespace rastova::win {

// In rising order; a path of a level needs every lower one.
enum class TSimdLevel : int { Plain = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };

// The best level this processor (and its operating system) runs. AVX-512
// means the F and BW subsets; AVX2 comes with FMA and BMI2.
TSimdLevel SupportedSimdLevel();

// The level RASTOVA_SIMD=`value` gives on this processor; null or empty
// is the variable unset.
TSimdLevel SimdLevelFromSetting(const char* value);

// The level in force: RASTOVA_SIMD (or the last SetSimdLevel), capped by
// SupportedSimdLevel.
TSimdLevel SimdLevel();

// Changes the level for the whole process (capped like RASTOVA_SIMD) and
// returns the level now in force: for benchmarks and tests that run one
// piece of work at several levels in one process.
TSimdLevel SetSimdLevel(TSimdLevel level);

// Whether the SSSE3 byte shuffles may run: they belong to the SSE2 level
// and above, on processors that have them.
bool Ssse3InForce();

// "plain", "sse2", "avx2", "avx512": the names RASTOVA_SIMD takes.
std::string_view SimdLevelName(TSimdLevel level);
std::optional<TSimdLevel> ParseSimdLevel(std::string_view name);

}  // namespace rastova::win
