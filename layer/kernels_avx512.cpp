// The vectorised blend modes built with AVX-512 (64 bytes per step, 16
// single-precision lanes per division), chosen at start-up on processors
// that have AVX-512F and AVX-512BW. Only the blend-mode table comes from
// this build; the pixel kernel sets stay the AVX2 ones. Modes that divide
// per byte (divide, dodge, burn, vivid light) gain most: their divisions,
// not the memory traffic, bound them.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "layer/blend.h"
#include "layer/kernels.h"
#include "layer/pixel_tables.h"

// Vector values only pass between functions of this file.
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12's AVX-512 intrinsics pass an undefined placeholder vector as the
// unused merge source of their unmasked forms, which it then reports as
// maybe uninitialised (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using Vi = __m512i;
constexpr int32_t VB = 64;

inline Vi LoadU(const uint8_t* p) { return _mm512_loadu_si512(p); }
inline void StoreU(uint8_t* p, Vi v) { _mm512_storeu_si512(p, v); }
inline Vi Zero() { return _mm512_setzero_si512(); }
// All-ones bytes come from memory: the compiler's own all-ones idiom
// (vpternlogd $0xff) still reads its register, and where that register
// last held a value of the previous step every step waited for the one
// before (the division included), which halved vivid light's speed.
alignas(64) constexpr std::array<uint8_t, 64> kOnes = [] {
  std::array<uint8_t, 64> a{};
  a.fill(0xFF);
  return a;
}();
inline Vi Set8(int32_t v) {
  if (__builtin_constant_p(v) && (v & 0xFF) == 0xFF) {
    const uint8_t* p = kOnes.data();
    asm("" : "+r"(p));  // hides the value, so the compiler loads it
    return _mm512_load_si512(p);
  }
  return _mm512_set1_epi8(static_cast<char>(v));
}
inline Vi Set16(int32_t v) { return _mm512_set1_epi16(static_cast<short>(v)); }
inline Vi Set32(int32_t v) { return _mm512_set1_epi32(v); }
inline Vi Lo8(Vi v) { return _mm512_unpacklo_epi8(v, _mm512_setzero_si512()); }
inline Vi Hi8(Vi v) { return _mm512_unpackhi_epi8(v, _mm512_setzero_si512()); }
inline Vi Pack(Vi lo, Vi hi) { return _mm512_packus_epi16(lo, hi); }
inline Vi Add8(Vi a, Vi b) { return _mm512_add_epi8(a, b); }
inline Vi Sub8(Vi a, Vi b) { return _mm512_sub_epi8(a, b); }
inline Vi Adds8u(Vi a, Vi b) { return _mm512_adds_epu8(a, b); }
inline Vi Subs8u(Vi a, Vi b) { return _mm512_subs_epu8(a, b); }
inline Vi Min8u(Vi a, Vi b) { return _mm512_min_epu8(a, b); }
inline Vi Max8u(Vi a, Vi b) { return _mm512_max_epu8(a, b); }
inline Vi Avg8u(Vi a, Vi b) { return _mm512_avg_epu8(a, b); }
// Comparisons give mask registers; the shared code wants lane masks of 0 or
// 0xFF bytes, and Select turns them back into mask registers (the compiler
// folds the round trip where it can).
inline Vi Cmpeq8(Vi a, Vi b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
inline Vi Add16(Vi a, Vi b) { return _mm512_add_epi16(a, b); }
inline Vi Sub16(Vi a, Vi b) { return _mm512_sub_epi16(a, b); }
inline Vi Mul16(Vi a, Vi b) { return _mm512_mullo_epi16(a, b); }
inline Vi MulHiU16(Vi a, Vi b) { return _mm512_mulhi_epu16(a, b); }
inline Vi MulHiS16(Vi a, Vi b) { return _mm512_mulhi_epi16(a, b); }
inline Vi Min16(Vi a, Vi b) { return _mm512_min_epi16(a, b); }
inline Vi Max16(Vi a, Vi b) { return _mm512_max_epi16(a, b); }
inline Vi Cmpgt16(Vi a, Vi b) { return _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(a, b)); }
template <int N>
inline Vi Srl16(Vi v) { return _mm512_srli_epi16(v, N); }
template <int N>
inline Vi Sll16(Vi v) { return _mm512_slli_epi16(v, N); }
inline Vi And(Vi a, Vi b) { return _mm512_and_si512(a, b); }
inline Vi AndNot(Vi mask, Vi b) { return _mm512_andnot_si512(mask, b); }
inline Vi Or(Vi a, Vi b) { return _mm512_or_si512(a, b); }
inline Vi Xor(Vi a, Vi b) { return _mm512_xor_si512(a, b); }
// Lanes of a where mask is set, of b elsewhere (mask bytes are 0 or 0xFF).
inline Vi Select(Vi mask, Vi a, Vi b) { return _mm512_mask_blend_epi8(_mm512_movepi8_mask(mask), b, a); }
// Whether v has no bit of mask set, and every bit of it.
inline bool NoneSet(Vi v, Vi mask) { return _mm512_test_epi64_mask(v, mask) == 0; }
inline bool AllSet(Vi v, Vi mask) {
  Vi missing = _mm512_andnot_si512(v, mask);
  return _mm512_test_epi64_mask(missing, missing) == 0;
}
inline Vi Cmpeq16(Vi a, Vi b) { return _mm512_movm_epi16(_mm512_cmpeq_epi16_mask(a, b)); }
inline Vi Subs16u(Vi a, Vi b) { return _mm512_subs_epu16(a, b); }
// 16-bit lanes to bytes with signed saturation (a lane mask stays a mask).
inline Vi Packs16(Vi lo, Vi hi) { return _mm512_packs_epi16(lo, hi); }
inline Vi Cmpgt8(Vi a, Vi b) { return _mm512_movm_epi8(_mm512_cmpgt_epi8_mask(a, b)); }
template <int N>
inline Vi Sra16(Vi v) { return _mm512_srai_epi16(v, N); }
// 16-bit lanes to 32-bit lanes, zero-extended, and back with signed
// saturation; the pair keeps lane order within each 128-bit quarter.
inline Vi Lo16(Vi v) { return _mm512_unpacklo_epi16(v, _mm512_setzero_si512()); }
inline Vi Hi16(Vi v) { return _mm512_unpackhi_epi16(v, _mm512_setzero_si512()); }
inline Vi Packs32(Vi lo, Vi hi) { return _mm512_packs_epi32(lo, hi); }
// Byte lanes of a and b interleaved: the inverse of Lo8/Hi8 for 16-bit values.
inline Vi Unpacklo8(Vi a, Vi b) { return _mm512_unpacklo_epi8(a, b); }
inline Vi Unpackhi8(Vi a, Vi b) { return _mm512_unpackhi_epi8(a, b); }
// Each byte lane picks byte (i & 15) of a 16-byte table repeated in every
// 128-bit quarter, or 0 where i has its top bit set.
inline Vi Table16(Vi table, Vi i) { return _mm512_shuffle_epi8(table, i); }
// Table16 is one instruction here: worth moving bytes with.
constexpr bool kByteShuffle = true;
// One load from memory (vbroadcasti32x4) into every quarter.
inline Vi Bcast128(const uint8_t* p) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

using Vf = __m512;
inline Vf ToF(Vi v) { return _mm512_cvtepi32_ps(v); }
inline Vi TruncI(Vf v) { return _mm512_cvttps_epi32(v); }
inline Vf DivF(Vf a, Vf b) { return _mm512_div_ps(a, b); }
inline Vf MulF(Vf a, Vf b) { return _mm512_mul_ps(a, b); }
inline Vf AddF(Vf a, Vf b) { return _mm512_add_ps(a, b); }
inline Vf SubF(Vf a, Vf b) { return _mm512_sub_ps(a, b); }
inline Vf SetF(float v) { return _mm512_set1_ps(v); }
// Each pixel's alpha byte, zero-extended, in the four 16-bit lanes of that
// pixel as Lo8 (Hi8) lays the pixels out: one byte shuffle.
inline Vi AlphaLo16(Vi v) {
  alignas(16) static constexpr uint8_t kPick[16] = {3, 0x80, 3, 0x80, 3, 0x80, 3, 0x80,
                                                    7, 0x80, 7, 0x80, 7, 0x80, 7, 0x80};
  return _mm512_shuffle_epi8(v, Bcast128(kPick));
}
inline Vi AlphaHi16(Vi v) {
  alignas(16) static constexpr uint8_t kPick[16] = {11, 0x80, 11, 0x80, 11, 0x80, 11, 0x80,
                                                    15, 0x80, 15, 0x80, 15, 0x80, 15, 0x80};
  return _mm512_shuffle_epi8(v, Bcast128(kPick));
}

}  // namespace

#define KT_BLEND_SIMD g_blendSimdAvx512
#include "layer/kernel_rows.inc"
