/*
 * Fills the four blend-kernel tables in g_blendKernels with one function pointer per blend mode
 * and weighting. Each generic kernel reads the mode's result T from a lookup table through
 * ModeValue, then moves the destination byte toward T by a weight. FillGeneric puts a vectorised
 * kernel in a slot wherever the chosen build has one. InstallBlendKernels builds the whole set in
 * a local copy, then overrides the slots that forward to g_kernels and the difference-at-a-level
 * slot, and only then assigns the set to the global.
 */
#include "layer/blend.h"

#include <utility>

#include "layer/pixel_tables.h"

// Stays all null until InstallBlendKernels assigns a built set; callers index it as mode x 2 +
// (alpha >> 8).
BlendKernelTables g_blendKernels;

namespace {

// Keeps the mask kernels' result within a byte instead of letting the cast wrap it, so 260 becomes
// 255 rather than 4.
inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The mode's result T for a source byte s over a destination byte d.
template <int M>
inline int32_t ModeValue(int32_t s, int32_t d) {
  // Add indexes by d + s and subtract by s - d + 255, both 0..510, so those two tables need 511
  // entries; the others are indexed [s][d]. BLEND_NORMAL matches no branch and falls through to s.
  if constexpr (M == BLEND_ADD) return g_satAddTable[d + s];
  if constexpr (M == BLEND_SUBTRACT) return g_clampSubTable[s - d + 255];
  if constexpr (M == BLEND_MULTIPLY) return g_mulTable[s][d];
  if constexpr (M == BLEND_DIVIDE) return g_divTable[s][d];
  if constexpr (M == BLEND_SCREEN) return g_screenTable[s][d];
  if constexpr (M == BLEND_LIGHTEN) return g_maxTable[s][d];
  if constexpr (M == BLEND_DARKEN) return g_minTable[s][d];
  if constexpr (M == BLEND_DIFFERENCE) return g_diffTable[s][d];
  if constexpr (M == BLEND_EXCLUSION) return g_exclusionTable[s][d];
  if constexpr (M == BLEND_OVERLAY) return g_overlayTable[s][d];
  if constexpr (M == BLEND_COLOR_DODGE) return g_dodgeTable[s][d];
  if constexpr (M == BLEND_COLOR_BURN) return g_burnTable[s][d];
  if constexpr (M == BLEND_LINEAR_BURN) return g_linearBurnTable[s][d];
  if constexpr (M == BLEND_HARD_LIGHT) return g_hardLightTable[s][d];
  if constexpr (M == BLEND_SOFT_LIGHT) return g_softLightTable[s][d];
  if constexpr (M == BLEND_VIVID_LIGHT) return g_vividLightTable[s][d];
  if constexpr (M == BLEND_LINEAR_LIGHT) return g_linearLightTable[s][d];
  if constexpr (M == BLEND_PIN_LIGHT) return g_pinLightTable[s][d];
  return s;
}

// ---- the generic kernels: plain per-byte code, the same for both sets ----

template <int M>
void OpaqueFull(uint8_t* d, const uint8_t* s, int32_t, int32_t n) {
  // Ignores the level: every byte, the alpha byte included, becomes the mode's result.
  for (int32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(ModeValue<M>(s[i], d[i]));
}

// Moves each byte level/256 of the way to T, so d = 100, T = 200, level 128 gives 100 + (12800 >>
// 8) = 150, and level 256 reaches T exactly.
template <int M>
void OpaqueLevel(uint8_t* d, const uint8_t* s, int32_t level, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    d[i] = static_cast<uint8_t>(d[i] + (((ModeValue<M>(s[i], d[i]) - d[i]) * level) >> 8));
  }
}

// Difference at a level divides by 256 truncating toward zero.
void DifferenceOpaqueLevel(uint8_t* d, const uint8_t* s, int32_t level, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    // With T - d = -1 and level 128 this adds 0, where the shifted form in OpaqueLevel adds -1.
    d[i] = static_cast<uint8_t>(d[i] + ((ModeValue<BLEND_DIFFERENCE>(s[i], d[i]) - d[i]) * level) / 256);
  }
}

// Works in 4-byte pixels with the source alpha in the fourth byte. Only the three colour bytes are
// blended, so the destination's alpha byte is left as it was. A trailing run of fewer than 4 bytes
// is skipped.
template <int M, bool kLevel>
void SrcAlpha(uint8_t* d, const uint8_t* s, int32_t level, int32_t n) {
  for (int32_t i = 0; i + 4 <= n; i += 4) {
    int32_t a = s[i + 3];
    // Subtract at full alpha weighs by a, every other case by a + 1.
    int32_t w = (M == BLEND_SUBTRACT && !kLevel) ? a : a + 1;
    // Alpha 255 weighs 256, a full step to T; with level 128 it becomes 256 x 128 >> 8 = 128, a
    // half step.
    if (kLevel) w = (w * level) >> 8;
    for (int32_t c = i; c < i + 3; c++) {
      d[c] = static_cast<uint8_t>(d[c] + (((ModeValue<M>(s[c], d[c]) - d[c]) * w) >> 8));
    }
  }
}

// Each pixel's weight comes from the first mask byte of that pixel through g_maskWeights. The
// progress and slope arguments are not read here. Normal blends toward the source byte itself.
template <int M>
void Mask(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t, int32_t, int32_t n) {
  for (int32_t i = 0; i + 4 <= n; i += 4) {
    int32_t w = g_maskWeights[m[i]];
    // A weight of 0 or 1 leaves the pixel untouched.
    if (w <= 1) continue;
    for (int32_t c = i; c < i + 3; c++) {
      int32_t t = M == BLEND_NORMAL ? s[c] : ModeValue<M>(s[c], d[c]);
      d[c] = Clamp255(d[c] + (((t - d[c]) * w) >> 8));
    }
  }
}

// The alpha-times-mask product is scaled back by >> 16. For the other modes, a = 255 and w = 256
// give 256 x 256 = 65536, a full step; for normal they give 255 x 256 = 65280, just short of it.
template <int M>
void MaskSrcAlpha(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t, int32_t, int32_t n) {
  for (int32_t i = 0; i + 4 <= n; i += 4) {
    int32_t w = g_maskWeights[m[i]];
    if (w <= 1) continue;
    // Normal blend weighs by a x w, the other modes by (a + 1) x w.
    int32_t ws = (M == BLEND_NORMAL ? s[i + 3] : s[i + 3] + 1) * w;
    for (int32_t c = i; c < i + 3; c++) {
      int32_t t = M == BLEND_NORMAL ? s[c] : ModeValue<M>(s[c], d[c]);
      d[c] = Clamp255(d[c] + (((t - d[c]) * ws) >> 16));
    }
  }
}

// ---- entries that are slots of the pixel kernel table ----------------------
// They call through g_kernels so that they follow the chosen set.

void SlotCopy(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_kernels.copy(d, s, n); }
// Each slot drops the arguments its g_kernels function does not take; copy and the full
// source-alpha slot pass no level.
void SlotLevel(uint8_t* d, const uint8_t* s, int32_t l, int32_t n) { g_kernels.blendLevel(d, s, l, n); }
void SlotSrcAlpha(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_kernels.blendSrcAlpha(d, s, n); }
void SlotSrcAlphaLevel(uint8_t* d, const uint8_t* s, int32_t l, int32_t n) {
  g_kernels.blendSrcAlphaLevel(d, s, l, n);
}
// Passes the mask progress and edge slope on, unlike the generic Mask kernel.
void SlotMask(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t p, int32_t e, int32_t n) {
  g_kernels.blendMask(d, s, m, p, e, n);
}
void SlotAdd(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_kernels.add(d, s, n); }
void SlotAddLevel(uint8_t* d, const uint8_t* s, int32_t l, int32_t n) { g_kernels.addLevel(d, s, l, n); }
// Unlike SlotSrcAlpha, this full slot still passes the level on.
void SlotAddSrcAlpha(uint8_t* d, const uint8_t* s, int32_t l, int32_t n) { g_kernels.addSrcAlpha(d, s, l, n); }
void SlotAddSrcAlphaLevel(uint8_t* d, const uint8_t* s, int32_t l, int32_t n) {
  g_kernels.addSrcAlphaLevel(d, s, l, n);
}
void SlotSubtract(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_kernels.subtract(d, s, n); }
void SlotMultiply(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_kernels.multiply(d, s, n); }
void SlotScreen(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_kernels.screen(d, s, n); }
void SlotScreenLevel(uint8_t* d, const uint8_t* s, int32_t l, int32_t n) { g_kernels.screenLevel(d, s, l, n); }
void SlotLighten(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_kernels.lighten(d, s, n); }
void SlotDarken(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_kernels.darken(d, s, n); }
void SlotLinearBurn(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_kernels.linearBurn(d, s, n); }
void SlotLinearLight(uint8_t* d, const uint8_t* s, int32_t, int32_t n) { g_kernels.linearLight(d, s, n); }

// The even slot M x 2 is the level form, and the odd slot M x 2 + 1 is the full form, because
// alpha 256 >> 8 is 1. A non-null entry in the chosen build replaces the plain kernel. Mask takes
// the same function in both slots since it ignores the level, and the odd mask x source-alpha slot
// is set to null.
template <int M>
void FillGeneric(BlendKernelTables& t, const BlendSimdKernels& simd) {
  t.opaque[M * 2] = simd.opaqueLevel ? simd.opaqueLevel : OpaqueLevel<M>;
  t.opaque[M * 2 + 1] = simd.opaqueFull ? simd.opaqueFull : OpaqueFull<M>;
  t.srcAlpha[M * 2] = simd.srcAlphaLevel ? simd.srcAlphaLevel : SrcAlpha<M, true>;
  t.srcAlpha[M * 2 + 1] = simd.srcAlphaFull ? simd.srcAlphaFull : SrcAlpha<M, false>;
  t.mask[M * 2] = Mask<M>;
  t.mask[M * 2 + 1] = Mask<M>;
  t.maskSrcAlpha[M * 2] = MaskSrcAlpha<M>;
  t.maskSrcAlpha[M * 2 + 1] = nullptr;
}

// Expands to one FillGeneric call per mode 0..BLEND_MODE_COUNT - 1, each with its own row of the
// build, so simd must hold BLEND_MODE_COUNT entries.
template <int... M>
void FillAllGeneric(BlendKernelTables& t, const BlendSimdKernels* simd, std::integer_sequence<int, M...>) {
  (FillGeneric<M>(t, simd[M]), ...);
}

}  // namespace

void InstallBlendKernels(bool avx2, bool avx512) {
  avx2 = avx2 && KernelsCanUseAvx2();
  // AVX-512 is chosen only together with AVX2, so asking for avx512 alone gives the SSE2 build.
  avx512 = avx2 && avx512 && KernelsCanUseAvx512();
  const BlendSimdKernels* simd = avx512 ? g_blendSimdAvx512 : avx2 ? g_blendSimdAvx2 : g_blendSimdSse2;
  // Value-initialised, so slots 38 and 39 stay null.
  BlendKernelTables t{};
  FillAllGeneric(t, simd, std::make_integer_sequence<int, BLEND_MODE_COUNT>());

  // These overrides must come after FillAllGeneric, which would otherwise overwrite them. Normal's
  // level-form mask slot keeps Mask<BLEND_NORMAL>.
  t.opaque[BLEND_NORMAL * 2 + 1] = SlotCopy;
  t.opaque[BLEND_NORMAL * 2] = SlotLevel;
  t.srcAlpha[BLEND_NORMAL * 2 + 1] = SlotSrcAlpha;
  t.srcAlpha[BLEND_NORMAL * 2] = SlotSrcAlphaLevel;
  t.mask[BLEND_NORMAL * 2 + 1] = SlotMask;

  t.opaque[BLEND_ADD * 2 + 1] = SlotAdd;
  t.opaque[BLEND_ADD * 2] = SlotAddLevel;
  t.srcAlpha[BLEND_ADD * 2 + 1] = SlotAddSrcAlpha;
  t.srcAlpha[BLEND_ADD * 2] = SlotAddSrcAlphaLevel;

  t.opaque[BLEND_SUBTRACT * 2 + 1] = SlotSubtract;
  t.opaque[BLEND_MULTIPLY * 2 + 1] = SlotMultiply;
  t.opaque[BLEND_SCREEN * 2 + 1] = SlotScreen;
  t.opaque[BLEND_SCREEN * 2] = SlotScreenLevel;
  t.opaque[BLEND_LIGHTEN * 2 + 1] = SlotLighten;
  t.opaque[BLEND_DARKEN * 2 + 1] = SlotDarken;
  // Replaces whatever FillGeneric put in difference's level slot with the truncating plain kernel.
  t.opaque[BLEND_DIFFERENCE * 2] = DifferenceOpaqueLevel;
  t.opaque[BLEND_LINEAR_BURN * 2 + 1] = SlotLinearBurn;
  t.opaque[BLEND_LINEAR_LIGHT * 2 + 1] = SlotLinearLight;

  g_blendKernels = t;
}

// Asks for the widest build; InstallBlendKernels still checks what the processor supports.
void InstallBlendTables() { InstallBlendKernels(true, true); }
