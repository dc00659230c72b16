// Scalar model of the drawing device's per-pixel rules: the texture stages,
// the blend equations, the effect's passes and their weighting, point and
// bilinear sampling with clamped edges, and the 4-bit conversion with and
// without error diffusion. Written from the rules, one pixel at a time, in
// double precision; colours are 0..1 (r, g, b, a) unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dref {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

// 0xAARRGGBB to 0..1 channels and back (rounded to nearest).
Rgba Unpack(uint32_t argb);
uint32_t Pack(const Rgba& c);
uint8_t ToByte(double v);

// One texture stage's operations and arguments (Direct3D values).
struct Stage {
  uint32_t colourOp, colourArg1, colourArg2, alphaOp, alphaArg1, alphaArg2;
};
// The stages from 0 on, stopping at the first colour DISABLE; `texel[i]` is
// what stage i's texture reads (0 when it has none).
Rgba RunStages(const Stage* stages, int count, const Rgba& diffuse, const Rgba* texel, const Rgba& factor);

// Blending of a source over a destination with Direct3D's factors and
// operation; alpha through the same equation. Result clamped to 0..1.
Rgba Blend(const Rgba& src, const Rgba& dst, uint32_t srcFactor, uint32_t dstFactor, uint32_t op);

// A texture of 0xAARRGGBB texels, rows top-down.
struct Image {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> texels;
  uint32_t At(int32_t x, int32_t y) const { return texels[static_cast<size_t>(y) * width + x]; }
};
// Sampling at texture coordinates (u, v), edges clamped: POINT takes the
// texel whose area holds the point, LINEAR weighs the four nearest centres.
Rgba SamplePoint(const Image& image, double u, double v);
Rgba SampleLinear(const Image& image, double u, double v);

// The effect's passes: Pass0 cross-fades t1 to t2 by `fade` and scales the
// alpha by `alpha`; Pass1 keeps t1's colour and scales its alpha by
// clamp((fade - 0.5 * t2.r) * slope, 0, 1) and `alpha`. Then the weighting:
// 0 none, 1 colour * alpha, 2 colour * alpha + 1 - alpha.
Rgba Pass0(const Rgba& t1, const Rgba& t2, double fade, double alpha, int weighting);
Rgba Pass1(const Rgba& t1, const Rgba& t2, double fade, double slope, double alpha, int weighting);

// The 4-bit conversion of 8-bit channels: nearest value, and the expansion
// back (v * 17).
uint32_t To4(uint32_t v);
// A whole image to A4R4G4B4 words, with Floyd-Steinberg error diffusion
// when `dither`.
std::vector<uint16_t> Convert4444(const Image& image, bool dither);
// An A4R4G4B4 word as the 0xAARRGGBB it reads back as.
uint32_t Expand4444(uint16_t word);

}  // namespace dref
