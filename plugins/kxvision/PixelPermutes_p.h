#pragma once
// Internal to the vision plug-in: moving three-byte pixels between their
// interleaved bytes and one register per channel: 64 pixels with AVX-512
// byte permutes (processors with AVX512_VBMI), 32 with AVX2 byte shuffles.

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
#define KXV_TARGET_AVX2 gnu::target("avx2")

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
// Byte shuffles between 16 pixels' 48 interleaved bytes (three 16-byte
// parts) and their three channels, the same in both 128-bit lanes: output
// `out` is the OR of the three inputs shuffled by index[out][in], each index
// byte naming an input byte or, with its top bit set, zero.
struct TShuffles {
  std::array<std::array<std::array<std::uint8_t, 32>, 3>, 3> index;
};

// Parts to channels, or channels to parts.
constexpr TShuffles ChannelShuffles(bool toChannels) {
  TShuffles shuffles{};
  for (int out = 0; out < 3; ++out)
    for (int in = 0; in < 3; ++in)
      for (int byte = 0; byte < 32; ++byte) {
        const int m = byte % 16;
        int source = -1;
        if (toChannels) {
          // Channel `out`, pixel m: interleaved byte 3m + out, in part `in`.
          const int at = 3 * m + out;
          if (at / 16 == in) source = at % 16;
        } else {
          // Interleaved part `out`, byte m: pixel j / 3's channel j % 3.
          const int j = 16 * out + m;
          if (j % 3 == in) source = j / 3;
        }
        shuffles.index[static_cast<std::size_t>(out)][static_cast<std::size_t>(in)][static_cast<std::size_t>(byte)] =
            static_cast<std::uint8_t>(source < 0 ? 0x80 : source);
      }
  return shuffles;
}

[[KXV_TARGET_AVX2]] inline __m256i Shuffle(__m256i bytes, const std::array<std::uint8_t, 32>& index) {
  return _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index.data())));
}

// Output `out` of three inputs, in each 128-bit lane apart.
[[KXV_TARGET_AVX2]] inline __m256i Combine(const TShuffles& shuffles, int out, __m256i a, __m256i b, __m256i c) {
  const auto& index = shuffles.index[static_cast<std::size_t>(out)];
  return _mm256_or_si256(_mm256_or_si256(Shuffle(a, index[0]), Shuffle(b, index[1])), Shuffle(c, index[2]));
}

// Interleaved part `part` of 16 pixels in the lower lane and of the next
// 16 in the upper.
[[KXV_TARGET_AVX2]] inline __m256i Part32(const std::uint8_t* bgr, int part) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bgr + 48 + 16 * part),
                             reinterpret_cast<const __m128i*>(bgr + 16 * part));
}

// The 32 pixels at `bgr` (96 bytes) as one register per channel, pixels in
// order (the first 16 in the lower lane).
struct TChannels32 {
  __m256i c0, c1, c2;
};

[[KXV_TARGET_AVX2]] inline TChannels32 Gather32(const std::uint8_t* bgr) {
  static constexpr TShuffles kToChannels = ChannelShuffles(true);
  const __m256i a = Part32(bgr, 0), b = Part32(bgr, 1), c = Part32(bgr, 2);
  return {Combine(kToChannels, 0, a, b, c), Combine(kToChannels, 1, a, b, c), Combine(kToChannels, 2, a, b, c)};
}

// The 96 interleaved bytes of 32 pixels' channels, stored at `out`.
[[KXV_TARGET_AVX2]] inline void Interleave32(const TChannels32& channels, std::uint8_t* out) {
  static constexpr TShuffles kToBytes = ChannelShuffles(false);
  const __m256i p0 = Combine(kToBytes, 0, channels.c0, channels.c1, channels.c2);
  const __m256i p1 = Combine(kToBytes, 1, channels.c0, channels.c1, channels.c2);
  const __m256i p2 = Combine(kToBytes, 2, channels.c0, channels.c1, channels.c2);
  auto* at = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(at, _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(p2, p0, 0x30));
  _mm256_storeu_si256(at + 2, _mm256_permute2x128_si256(p1, p2, 0x31));
}

// SSE4.1, which the SSE level uses where the processor has it.
inline bool HasSse41() {
  static const bool sse41 = SimdAllows(TSimdLevel::kSse2) && __builtin_cpu_supports("sse4.1");
  return sse41;
}

inline bool HasAvx2() {
  static const bool avx2 = SimdAllows(TSimdLevel::kAvx2);
  return avx2;
}

inline bool HasVbmi() {
  static const bool vbmi = SimdAllows(TSimdLevel::kAvx512) && __builtin_cpu_supports("avx512vbmi");
  return vbmi;
}

}  // namespace kxvision::pixel_permutes
#endif
