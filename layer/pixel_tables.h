// The lookup tables of the pixel kernels and the blend modes. Every table is
// made by the build (tools/kttables runs the builders below and writes the
// tables as initialised arrays) and only read by the program; the first
// index is the source byte s, the second the destination byte d unless said
// otherwise.
#pragma once

#include <cstdint>

// Index d + s: min(i, 255).
extern uint8_t g_satAddTable[511];
// Index s - d + 255: max(i - 255, 0).
extern uint8_t g_clampSubTable[511];
extern uint8_t g_mulTable[256][256];          // floor(s x d / 255)
extern uint8_t g_screenTable[256][256];       // s + d - floor(s x d / 255)
extern uint8_t g_maxTable[256][256];
extern uint8_t g_minTable[256][256];
extern uint8_t g_linearBurnTable[256][256];   // clamp(s + d - 255)
extern uint8_t g_linearLightTable[256][256];  // clamp(d + 2s - 256)
// [y][x] = floor(x x 256 / y); row 0 is zero.
extern uint16_t g_recipTable[256][256];
// [k][j] = ((j - 255) x k) div 255 and div 256 (division truncated toward
// zero), k = 0..256: [k][255 + x] is x x k / 255 (or 256) for a signed x.
extern int16_t g_product255[257][512];
extern int16_t g_product256[257][512];
// Weight of each mask value for the masked layer being drawn; the compositor
// writes it before it posts a masked blend.
extern int32_t g_maskWeights[256];

// The blend-mode tables, [s][d].
extern uint8_t g_divTable[256][256];
extern uint8_t g_diffTable[256][256];
extern uint8_t g_exclusionTable[256][256];
extern uint8_t g_overlayTable[256][256];
extern uint8_t g_dodgeTable[256][256];
extern uint8_t g_burnTable[256][256];
extern uint8_t g_hardLightTable[256][256];
extern uint8_t g_softLightTable[256][256];
extern uint8_t g_vividLightTable[256][256];
extern uint8_t g_pinLightTable[256][256];
// Twice the soft-light slope for d = 0..32 (the vectorised soft light reads
// it where s > 127 and d <= 32): [0] the low bytes, [1] the high bytes;
// entries 33..47 are 0.
extern uint8_t g_softLightDark[2][48];

// Builds g_product256 and g_product255. The build's table generator runs it;
// building again writes the same bytes.
void BuildProductTables();
// Builds every other table above except g_maskWeights, in the fixed order;
// reads g_product255. The build's table generator runs it after
// BuildProductTables.
void BuildBlendLookupTables();
