// The effect of the OpenGL device: a description in text (technique,
// parameters, samplers, and per pass a GLSL main function) made into one GL
// program per pass. The program's own description has technique
// KT_ShaderTest1 with Pass0 (cross-fade of KT_Texture1 to KT_Texture2 by
// KT_FadeVal, alpha times KT_AlphaVal) and Pass1 (KT_Texture1 shown through
// the red of the mask KT_Texture2: alpha times
// clamp((KT_FadeVal - 0.5 * red) * KT_FadeVal2, 0, 1) and KT_AlphaVal), both
// finished by the KT_Weighting of the blend that follows.
#pragma once

#include <cstdint>

// The program's own description and its length.
const char* GlBuiltinEffect(uint32_t* size);
