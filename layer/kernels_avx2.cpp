// The kernel sets and vectorised blend modes built with AVX2 (32 bytes per
// step), chosen at start-up on processors that have it.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "layer/blend.h"
#include "layer/kernels.h"
#include "layer/pixel_tables.h"

// Vector values only pass between functions of this file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using Vi = __m256i;
constexpr int32_t VB = 32;

inline Vi LoadU(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void StoreU(uint8_t* p, Vi v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline Vi Zero() { return _mm256_setzero_si256(); }
inline Vi Set8(int32_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
inline Vi Set16(int32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
inline Vi Set32(int32_t v) { return _mm256_set1_epi32(v); }
inline Vi Lo8(Vi v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
inline Vi Hi8(Vi v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
inline Vi Pack(Vi lo, Vi hi) { return _mm256_packus_epi16(lo, hi); }
inline Vi Add8(Vi a, Vi b) { return _mm256_add_epi8(a, b); }
inline Vi Sub8(Vi a, Vi b) { return _mm256_sub_epi8(a, b); }
inline Vi Adds8u(Vi a, Vi b) { return _mm256_adds_epu8(a, b); }
inline Vi Subs8u(Vi a, Vi b) { return _mm256_subs_epu8(a, b); }
inline Vi Min8u(Vi a, Vi b) { return _mm256_min_epu8(a, b); }
inline Vi Max8u(Vi a, Vi b) { return _mm256_max_epu8(a, b); }
inline Vi Avg8u(Vi a, Vi b) { return _mm256_avg_epu8(a, b); }
inline Vi Cmpeq8(Vi a, Vi b) { return _mm256_cmpeq_epi8(a, b); }
inline Vi Add16(Vi a, Vi b) { return _mm256_add_epi16(a, b); }
inline Vi Sub16(Vi a, Vi b) { return _mm256_sub_epi16(a, b); }
inline Vi Mul16(Vi a, Vi b) { return _mm256_mullo_epi16(a, b); }
inline Vi MulHiU16(Vi a, Vi b) { return _mm256_mulhi_epu16(a, b); }
inline Vi MulHiS16(Vi a, Vi b) { return _mm256_mulhi_epi16(a, b); }
inline Vi Min16(Vi a, Vi b) { return _mm256_min_epi16(a, b); }
inline Vi Max16(Vi a, Vi b) { return _mm256_max_epi16(a, b); }
inline Vi Cmpgt16(Vi a, Vi b) { return _mm256_cmpgt_epi16(a, b); }
template <int N>
inline Vi Srl16(Vi v) { return _mm256_srli_epi16(v, N); }
template <int N>
inline Vi Sll16(Vi v) { return _mm256_slli_epi16(v, N); }
inline Vi And(Vi a, Vi b) { return _mm256_and_si256(a, b); }
inline Vi AndNot(Vi mask, Vi b) { return _mm256_andnot_si256(mask, b); }
inline Vi Or(Vi a, Vi b) { return _mm256_or_si256(a, b); }
inline Vi Xor(Vi a, Vi b) { return _mm256_xor_si256(a, b); }
// Lanes of a where mask is set, of b elsewhere (mask bytes are 0 or 0xFF).
inline Vi Select(Vi mask, Vi a, Vi b) { return _mm256_blendv_epi8(b, a, mask); }
// Whether v has no bit of mask set, and every bit of it.
inline bool NoneSet(Vi v, Vi mask) { return _mm256_testz_si256(v, mask) != 0; }
inline bool AllSet(Vi v, Vi mask) { return _mm256_testc_si256(v, mask) != 0; }
inline Vi Cmpeq16(Vi a, Vi b) { return _mm256_cmpeq_epi16(a, b); }
inline Vi Subs16u(Vi a, Vi b) { return _mm256_subs_epu16(a, b); }
// 16-bit lanes to bytes with signed saturation (a lane mask stays a mask).
inline Vi Packs16(Vi lo, Vi hi) { return _mm256_packs_epi16(lo, hi); }
inline Vi Cmpgt8(Vi a, Vi b) { return _mm256_cmpgt_epi8(a, b); }
template <int N>
inline Vi Sra16(Vi v) { return _mm256_srai_epi16(v, N); }
// 16-bit lanes to 32-bit lanes, zero-extended, and back with signed
// saturation; the pair keeps lane order within each 128-bit half.
inline Vi Lo16(Vi v) { return _mm256_unpacklo_epi16(v, _mm256_setzero_si256()); }
inline Vi Hi16(Vi v) { return _mm256_unpackhi_epi16(v, _mm256_setzero_si256()); }
inline Vi Packs32(Vi lo, Vi hi) { return _mm256_packs_epi32(lo, hi); }
// Byte lanes of a and b interleaved: the inverse of Lo8/Hi8 for 16-bit values.
inline Vi Unpacklo8(Vi a, Vi b) { return _mm256_unpacklo_epi8(a, b); }
inline Vi Unpackhi8(Vi a, Vi b) { return _mm256_unpackhi_epi8(a, b); }
// Each byte lane picks byte (i & 15) of a 16-byte table repeated in every
// 128-bit half, or 0 where i has its top bit set.
inline Vi Table16(Vi table, Vi i) { return _mm256_shuffle_epi8(table, i); }
// Table16 is one instruction here: worth moving bytes with.
constexpr bool kByteShuffle = true;
// One load from memory (vbroadcastf128), not a load and an insert.
inline Vi Bcast128(const uint8_t* p) {
  return _mm256_castps_si256(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)));
}

using Vf = __m256;
inline Vf ToF(Vi v) { return _mm256_cvtepi32_ps(v); }
inline Vi TruncI(Vf v) { return _mm256_cvttps_epi32(v); }
inline Vf DivF(Vf a, Vf b) { return _mm256_div_ps(a, b); }
inline Vf MulF(Vf a, Vf b) { return _mm256_mul_ps(a, b); }
inline Vf AddF(Vf a, Vf b) { return _mm256_add_ps(a, b); }
inline Vf SubF(Vf a, Vf b) { return _mm256_sub_ps(a, b); }
inline Vf SetF(float v) { return _mm256_set1_ps(v); }
// Each pixel's alpha lane copied into its four lanes.
inline Vi AlphaBcast16(Vi v) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}
// Each pixel's alpha byte, zero-extended, in the four 16-bit lanes of that
// pixel as Lo8 (Hi8) lays the pixels out: one byte shuffle.
inline Vi AlphaLo16(Vi v) {
  const Vi pick = _mm256_setr_epi8(3, -128, 3, -128, 3, -128, 3, -128, 7, -128, 7, -128, 7, -128, 7, -128,
                                   3, -128, 3, -128, 3, -128, 3, -128, 7, -128, 7, -128, 7, -128, 7, -128);
  return _mm256_shuffle_epi8(v, pick);
}
inline Vi AlphaHi16(Vi v) {
  const Vi pick = _mm256_setr_epi8(11, -128, 11, -128, 11, -128, 11, -128, 15, -128, 15, -128, 15, -128, 15, -128,
                                   11, -128, 11, -128, 11, -128, 11, -128, 15, -128, 15, -128, 15, -128, 15, -128);
  return _mm256_shuffle_epi8(v, pick);
}

}  // namespace

#define KT_SET_MMX KERNEL_SET_MMX_AVX2
#define KT_SET_SSE KERNEL_SET_SSE_AVX2
#define KT_BLEND_SIMD g_blendSimdAvx2
#include "layer/kernel_rows.inc"
