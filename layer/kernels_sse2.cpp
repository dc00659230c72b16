// The kernel sets and vectorised blend modes built with SSE2, the x86-64
// baseline.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "layer/blend.h"
#include "layer/kernels.h"
#include "layer/pixel_tables.h"

namespace {

using Vi = __m128i;
constexpr int32_t VB = 16;
constexpr int32_t kAllLanes = 0xFFFF;

inline Vi LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreU(uint8_t* p, Vi v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Vi Zero() { return _mm_setzero_si128(); }
inline Vi Set8(int32_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline Vi Set16(int32_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline Vi Set32(int32_t v) { return _mm_set1_epi32(v); }
inline Vi Lo8(Vi v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline Vi Hi8(Vi v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
inline Vi Pack(Vi lo, Vi hi) { return _mm_packus_epi16(lo, hi); }
inline Vi Add8(Vi a, Vi b) { return _mm_add_epi8(a, b); }
inline Vi Sub8(Vi a, Vi b) { return _mm_sub_epi8(a, b); }
inline Vi Adds8u(Vi a, Vi b) { return _mm_adds_epu8(a, b); }
inline Vi Subs8u(Vi a, Vi b) { return _mm_subs_epu8(a, b); }
inline Vi Min8u(Vi a, Vi b) { return _mm_min_epu8(a, b); }
inline Vi Max8u(Vi a, Vi b) { return _mm_max_epu8(a, b); }
inline Vi Avg8u(Vi a, Vi b) { return _mm_avg_epu8(a, b); }
inline Vi Cmpeq8(Vi a, Vi b) { return _mm_cmpeq_epi8(a, b); }
inline int32_t Movemask8(Vi v) { return _mm_movemask_epi8(v); }
inline Vi Add16(Vi a, Vi b) { return _mm_add_epi16(a, b); }
inline Vi Sub16(Vi a, Vi b) { return _mm_sub_epi16(a, b); }
inline Vi Mul16(Vi a, Vi b) { return _mm_mullo_epi16(a, b); }
inline Vi MulHiU16(Vi a, Vi b) { return _mm_mulhi_epu16(a, b); }
inline Vi MulHiS16(Vi a, Vi b) { return _mm_mulhi_epi16(a, b); }
inline Vi Min16(Vi a, Vi b) { return _mm_min_epi16(a, b); }
inline Vi Max16(Vi a, Vi b) { return _mm_max_epi16(a, b); }
inline Vi Cmpgt16(Vi a, Vi b) { return _mm_cmpgt_epi16(a, b); }
template <int N>
inline Vi Srl16(Vi v) { return _mm_srli_epi16(v, N); }
template <int N>
inline Vi Sll16(Vi v) { return _mm_slli_epi16(v, N); }
inline Vi And(Vi a, Vi b) { return _mm_and_si128(a, b); }
inline Vi AndNot(Vi mask, Vi b) { return _mm_andnot_si128(mask, b); }
inline Vi Or(Vi a, Vi b) { return _mm_or_si128(a, b); }
inline Vi Xor(Vi a, Vi b) { return _mm_xor_si128(a, b); }
// Lanes of a where mask is set, of b elsewhere (mask bytes are 0 or 0xFF).
inline Vi Select(Vi mask, Vi a, Vi b) { return Or(And(mask, a), AndNot(mask, b)); }
// Whether v has no bit of mask set, and every bit of it.
inline bool NoneSet(Vi v, Vi mask) { return Movemask8(Cmpeq8(And(v, mask), Zero())) == kAllLanes; }
inline bool AllSet(Vi v, Vi mask) { return Movemask8(Cmpeq8(And(v, mask), mask)) == kAllLanes; }
inline Vi Cmpeq16(Vi a, Vi b) { return _mm_cmpeq_epi16(a, b); }
inline Vi Subs16u(Vi a, Vi b) { return _mm_subs_epu16(a, b); }
// 16-bit lanes to bytes with signed saturation (a lane mask stays a mask).
inline Vi Packs16(Vi lo, Vi hi) { return _mm_packs_epi16(lo, hi); }
inline Vi Cmpgt8(Vi a, Vi b) { return _mm_cmpgt_epi8(a, b); }
template <int N>
inline Vi Sra16(Vi v) { return _mm_srai_epi16(v, N); }
// 16-bit lanes to 32-bit lanes, zero-extended, and back with signed
// saturation.
inline Vi Lo16(Vi v) { return _mm_unpacklo_epi16(v, _mm_setzero_si128()); }
inline Vi Hi16(Vi v) { return _mm_unpackhi_epi16(v, _mm_setzero_si128()); }
inline Vi Packs32(Vi lo, Vi hi) { return _mm_packs_epi32(lo, hi); }
// Byte lanes of a and b interleaved: the inverse of Lo8/Hi8 for 16-bit values.
inline Vi Unpacklo8(Vi a, Vi b) { return _mm_unpacklo_epi8(a, b); }
inline Vi Unpackhi8(Vi a, Vi b) { return _mm_unpackhi_epi8(a, b); }
// Each byte lane picks byte (i & 15) of a 16-byte table, or 0 where i has
// its top bit set. SSE2 has no byte shuffle: one lane at a time.
inline Vi Table16(Vi table, Vi i) {
  alignas(16) uint8_t t[16], x[16], r[16];
  StoreU(t, table);
  StoreU(x, i);
  for (int32_t k = 0; k < 16; k++) r[k] = (x[k] & 0x80) ? 0 : t[x[k] & 15];
  return LoadU(r);
}
inline Vi Bcast128(const uint8_t* p) { return LoadU(p); }
// Table16 is a loop here: not worth moving bytes with.
constexpr bool kByteShuffle = false;

using Vf = __m128;
inline Vf ToF(Vi v) { return _mm_cvtepi32_ps(v); }
inline Vi TruncI(Vf v) { return _mm_cvttps_epi32(v); }
inline Vf DivF(Vf a, Vf b) { return _mm_div_ps(a, b); }
inline Vf MulF(Vf a, Vf b) { return _mm_mul_ps(a, b); }
// Only the AVX2 build's colour quotients add and subtract in float lanes.
[[maybe_unused]] inline Vf AddF(Vf a, Vf b) { return _mm_add_ps(a, b); }
[[maybe_unused]] inline Vf SubF(Vf a, Vf b) { return _mm_sub_ps(a, b); }
inline Vf SetF(float v) { return _mm_set1_ps(v); }
// Each pixel's alpha lane copied into its four lanes.
inline Vi AlphaBcast16(Vi v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}
// Each pixel's alpha byte, zero-extended, in the four 16-bit lanes of that
// pixel as Lo8 (Hi8) lays the pixels out.
inline Vi AlphaLo16(Vi v) { return AlphaBcast16(Lo8(v)); }
inline Vi AlphaHi16(Vi v) { return AlphaBcast16(Hi8(v)); }

}  // namespace

#define KT_SET_MMX KERNEL_SET_MMX
#define KT_SET_SSE KERNEL_SET_SSE
#define KT_BLEND_SIMD g_blendSimdSse2
#include "layer/kernel_rows.inc"
