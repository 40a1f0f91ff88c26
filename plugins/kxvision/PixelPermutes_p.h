#pragma once
// Internal to the vision plug-in: moving 64 three-byte pixels between their
// interleaved 192 bytes and one register per channel, with AVX-512 byte
// permutes (processors with AVX512_VBMI).

#if defined(__x86_64__)
#include <array>
#include <cstdint>

// GCC 12 takes the undefined inputs inside its own AVX-512 intrinsics for
// uninitialised variables (its bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "plugins/kxvision/SimdLevel.h"

#define KXV_TARGET_VBMI gnu::target("avx512f,avx512bw,avx512vbmi")

namespace kxvision::pixel_permutes {

// Channel `Channel` of the 64 pixels whose bytes are a, b, c in turn.
template <int Channel>
[[KXV_TARGET_VBMI]] inline __m512i Gather(__m512i a, __m512i b, __m512i c) {
  alignas(64) static constexpr auto kIndex = [] {
    std::array<std::uint8_t, 64> index{};
    for (int i = 0; i < 64; ++i) index[i] = static_cast<std::uint8_t>((3 * i + Channel) & 127);
    return index;
  }();
  const __m512i index = _mm512_load_si512(kIndex.data());
  const __m512i fromAB = _mm512_permutex2var_epi8(a, index, b);
  const __m512i fromC = _mm512_permutex2var_epi8(c, index, c);  // c's bytes index as byte - 128
  constexpr int kFirstFromC = (128 - Channel + 2) / 3;           // first pixel whose byte lies in c
  return _mm512_mask_blend_epi8(~__mmask64{0} << kFirstFromC, fromAB, fromC);
}

// Bytes 64 * Block .. 64 * Block + 63 of the 64 pixels whose channels are
// x, y, z.
template <int Block>
[[KXV_TARGET_VBMI]] inline __m512i Interleave(__m512i x, __m512i y, __m512i z) {
  struct TIndex {
    std::array<std::uint8_t, 64> xy{}, z{};
    std::uint64_t fromZ = 0;
  };
  alignas(64) static constexpr TIndex kIndex = [] {
    TIndex index;
    for (int j = 0; j < 64; ++j) {
      const int pixel = (64 * Block + j) / 3, channel = (64 * Block + j) % 3;
      index.xy[j] = static_cast<std::uint8_t>(pixel + (channel == 1 ? 64 : 0));
      index.z[j] = static_cast<std::uint8_t>(pixel);
      if (channel == 2) index.fromZ |= std::uint64_t{1} << j;
    }
    return index;
  }();
  const __m512i fromXY = _mm512_permutex2var_epi8(x, _mm512_loadu_si512(kIndex.xy.data()), y);
  const __m512i fromZ = _mm512_permutex2var_epi8(z, _mm512_loadu_si512(kIndex.z.data()), z);
  return _mm512_mask_blend_epi8(kIndex.fromZ, fromXY, fromZ);
}

// Whether the byte permutes may run: the processor has them and the
// instruction-set switch allows AVX-512.
inline bool HasVbmi() {
  static const bool vbmi = SimdAllows(TSimdLevel::kAvx512) && __builtin_cpu_supports("avx512vbmi");
  return vbmi;
}

}  // namespace kxvision::pixel_permutes
#endif
