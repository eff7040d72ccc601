#pragma once
// The vector operations the network needs, defined once per instruction set
// (AVX-512, AVX2, SSE2 with SSE4.1 where present, NEON); the network code is
// written once on top of them. Every operation is integer and wraps as the
// scalar code does (16-bit lanes modulo 2^16, 32-bit sums modulo 2^32), so
// each target computes the same bits. Without any of them TARVO_SIMD stays
// undefined and the network uses its scalar loops.

#include <cstddef>
#include <cstdint>

#if defined(__AVX512F__) && defined(__AVX512BW__)
#include <immintrin.h>
#define TARVO_SIMD "AVX-512"
#elif defined(__AVX2__)
#include <immintrin.h>
#define TARVO_SIMD "AVX2"
#elif defined(__SSE2__)
#include <emmintrin.h>
#ifdef __SSE4_1__
#include <smmintrin.h>
#define TARVO_SIMD "SSE4.1"
#else
#define TARVO_SIMD "SSE2"
#endif
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#define TARVO_SIMD "NEON"
#endif

#ifdef TARVO_SIMD

namespace tarvo::simd {

#if defined(__AVX512F__) && defined(__AVX512BW__)

using Vec = __m512i;
constexpr std::size_t LANES = 32;  // int16 lanes per vector
inline Vec load(const std::int16_t* p) { return _mm512_loadu_si512(p); }
inline void store(std::int16_t* p, Vec v) { _mm512_storeu_si512(p, v); }
inline Vec zero() { return _mm512_setzero_si512(); }
inline Vec add16(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
inline Vec sub16(Vec a, Vec b) { return _mm512_sub_epi16(a, b); }
inline Vec clip16(Vec x, std::int16_t hi) {
  return _mm512_min_epi16(_mm512_max_epi16(x, zero()), _mm512_set1_epi16(hi));
}
inline Vec mullo16(Vec a, Vec b) { return _mm512_mullo_epi16(a, b); }
// Adjacent pairs of 16-bit products summed into 32-bit lanes.
inline Vec madd16(Vec a, Vec b) { return _mm512_madd_epi16(a, b); }
inline Vec add32(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
// The zero-masked forms of the widening, extracting and casting intrinsics:
// g++ 12 warns of an uninitialised variable inside the plain ones.
inline __m256i lower_half(Vec v) { return _mm512_maskz_extracti64x4_epi64(0xFF, v, 0); }
inline __m256i upper_half(Vec v) { return _mm512_maskz_extracti64x4_epi64(0xFF, v, 1); }
inline std::uint32_t sum32(Vec v) {
  const __m256i y = _mm256_add_epi32(lower_half(v), upper_half(v));
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return std::uint32_t(_mm_cvtsi128_si32(x));
}
constexpr bool HAS_WIDE_PRODUCT = true;
// c * c * w per lane in 32 bits, summed into 32-bit lanes, for c in 0..QA
// and any 16-bit w.
inline Vec square_weight32(Vec c, Vec w) {
  const Vec c_lo = _mm512_maskz_cvtepu16_epi32(0xFFFF, lower_half(c));
  const Vec c_hi = _mm512_maskz_cvtepu16_epi32(0xFFFF, upper_half(c));
  const Vec w_lo = _mm512_maskz_cvtepi16_epi32(0xFFFF, lower_half(w));
  const Vec w_hi = _mm512_maskz_cvtepi16_epi32(0xFFFF, upper_half(w));
  // On widened lanes the multiply-add pairs each c with its w and a zero.
  return add32(_mm512_mullo_epi32(madd16(c_lo, w_lo), c_lo), _mm512_mullo_epi32(madd16(c_hi, w_hi), c_hi));
}

#elif defined(__AVX2__)

using Vec = __m256i;
constexpr std::size_t LANES = 16;
inline Vec load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(std::int16_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline Vec zero() { return _mm256_setzero_si256(); }
inline Vec add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
inline Vec sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
inline Vec clip16(Vec x, std::int16_t hi) {
  return _mm256_min_epi16(_mm256_max_epi16(x, zero()), _mm256_set1_epi16(hi));
}
inline Vec mullo16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
inline Vec madd16(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
inline Vec add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
inline std::uint32_t sum32(Vec v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return std::uint32_t(_mm_cvtsi128_si32(x));
}
constexpr bool HAS_WIDE_PRODUCT = true;
inline Vec square_weight32(Vec c, Vec w) {
  const Vec c_lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(c));
  const Vec c_hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(c, 1));
  const Vec w_lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(w));
  const Vec w_hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(w, 1));
  return add32(_mm256_mullo_epi32(madd16(c_lo, w_lo), c_lo), _mm256_mullo_epi32(madd16(c_hi, w_hi), c_hi));
}

#elif defined(__SSE2__)

using Vec = __m128i;
constexpr std::size_t LANES = 8;
inline Vec load(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(std::int16_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Vec zero() { return _mm_setzero_si128(); }
inline Vec add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
inline Vec sub16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
inline Vec clip16(Vec x, std::int16_t hi) { return _mm_min_epi16(_mm_max_epi16(x, zero()), _mm_set1_epi16(hi)); }
inline Vec mullo16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
inline Vec madd16(Vec a, Vec b) { return _mm_madd_epi16(a, b); }
inline Vec add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
inline std::uint32_t sum32(Vec x) {
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return std::uint32_t(_mm_cvtsi128_si32(x));
}
#ifdef __SSE4_1__
constexpr bool HAS_WIDE_PRODUCT = true;
inline Vec square_weight32(Vec c, Vec w) {
  const Vec c_lo = _mm_cvtepu16_epi32(c), c_hi = _mm_cvtepu16_epi32(_mm_srli_si128(c, 8));
  const Vec w_lo = _mm_cvtepi16_epi32(w), w_hi = _mm_cvtepi16_epi32(_mm_srli_si128(w, 8));
  return add32(_mm_mullo_epi32(madd16(c_lo, w_lo), c_lo), _mm_mullo_epi32(madd16(c_hi, w_hi), c_hi));
}
#else
// SSE2 has no 32-bit multiply: networks whose output weights leave +-128 are
// evaluated by the scalar loop there.
constexpr bool HAS_WIDE_PRODUCT = false;
inline Vec square_weight32(Vec, Vec) { return zero(); }
#endif

#elif defined(__ARM_NEON) && defined(__aarch64__)

using Vec = int16x8_t;
constexpr std::size_t LANES = 8;
inline Vec load(const std::int16_t* p) { return vld1q_s16(p); }
inline void store(std::int16_t* p, Vec v) { vst1q_s16(p, v); }
inline Vec zero() { return vdupq_n_s16(0); }
inline Vec add16(Vec a, Vec b) { return vaddq_s16(a, b); }
inline Vec sub16(Vec a, Vec b) { return vsubq_s16(a, b); }
inline Vec clip16(Vec x, std::int16_t hi) { return vminq_s16(vmaxq_s16(x, zero()), vdupq_n_s16(hi)); }
inline Vec mullo16(Vec a, Vec b) { return vmulq_s16(a, b); }
// 32-bit sums are kept in the same 128 bits, reinterpreted.
inline Vec madd16(Vec a, Vec b) {
  return vreinterpretq_s16_s32(vmlal_high_s16(vmull_s16(vget_low_s16(a), vget_low_s16(b)), a, b));
}
inline Vec add32(Vec a, Vec b) { return vreinterpretq_s16_s32(vaddq_s32(vreinterpretq_s32_s16(a), vreinterpretq_s32_s16(b))); }
inline std::uint32_t sum32(Vec v) { return std::uint32_t(vaddvq_s32(vreinterpretq_s32_s16(v))); }
constexpr bool HAS_WIDE_PRODUCT = true;
inline Vec square_weight32(Vec c, Vec w) {
  // c is 0..QA, so it reads the same as a signed lane.
  const int32x4_t lo = vmulq_s32(vmull_s16(vget_low_s16(c), vget_low_s16(w)), vmovl_s16(vget_low_s16(c)));
  const int32x4_t hi = vmulq_s32(vmull_high_s16(c, w), vmovl_high_s16(c));
  return vreinterpretq_s16_s32(vaddq_s32(lo, hi));
}

#endif

}  // namespace tarvo::simd

#endif
