/*
 * Models the device's per-pixel rules in double precision, one value at a time. Texture stages
 * fold diffuse, texel and factor colours into one colour, and blending combines a source with a
 * destination. Sampling reads an Image at texture coordinates with clamped edges, and the effect
 * passes cross-fade or key two texels and then weight the result. The 4444 conversion packs 8-bit
 * channels into nibbles, optionally carrying rounding error forward, and Unpack, Pack and ToByte
 * move between 0xAARRGGBB words and 0..1 channels. The functions keep no state, so each result
 * depends only on the arguments.
 */
#include "device_ref.h"

#include <algorithm>
#include <cmath>

namespace dref {

namespace {

// Direct3D's values, written out here so that the model does not share the
// device's header.
enum : uint32_t {
  TOP_DISABLE = 1, TOP_SELECTARG1 = 2, TOP_SELECTARG2 = 3, TOP_MODULATE = 4, TOP_MODULATE2X = 5,
  TOP_MODULATE4X = 6, TOP_ADD = 7, TOP_SUBTRACT = 10, TOP_BLENDDIFFUSEALPHA = 12, TOP_BLENDTEXTUREALPHA = 13,
  TOP_BLENDFACTORALPHA = 14, TOP_BLENDCURRENTALPHA = 16,
};
enum : uint32_t { TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3, TA_COMPLEMENT = 0x10,
                  TA_ALPHAREPLICATE = 0x20 };
enum : uint32_t {
  BLEND_ZERO = 1, BLEND_ONE, BLEND_SRCCOLOR, BLEND_INVSRCCOLOR, BLEND_SRCALPHA, BLEND_INVSRCALPHA,
  BLEND_DESTALPHA, BLEND_INVDESTALPHA, BLEND_DESTCOLOR, BLEND_INVDESTCOLOR,
};
enum : uint32_t { OP_ADD = 1, OP_SUBTRACT, OP_REVSUBTRACT, OP_MIN, OP_MAX };

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

Rgba Arg(uint32_t arg, const Rgba& diffuse, const Rgba& current, const Rgba& texel, const Rgba& factor) {
  Rgba v;
  // The low nibble picks the source, and an unknown source leaves every channel at 0.
  switch (arg & 0x0F) {
    case TA_DIFFUSE: v = diffuse; break;
    case TA_CURRENT: v = current; break;
    case TA_TEXTURE: v = texel; break;
    case TA_TFACTOR: v = factor; break;
    default: break;
  }
  // Replication runs before complement, so ALPHAREPLICATE | COMPLEMENT gives 1 - a in all four
  // channels.
  if (arg & TA_ALPHAREPLICATE) v = {v.a, v.a, v.a, v.a};
  if (arg & TA_COMPLEMENT) v = {1 - v.r, 1 - v.g, 1 - v.b, 1 - v.a};
  return v;
}

// One channel of one operation.
double Op(uint32_t op, double a1, double a2, double diffuseA, double texelA, double factorA, double currentA) {
  // Results are not clamped here; RunStages clamps each channel. Unknown operations give 0.
  switch (op) {
    case TOP_SELECTARG1: return a1;
    case TOP_SELECTARG2: return a2;
    case TOP_MODULATE: return a1 * a2;
    case TOP_MODULATE2X: return a1 * a2 * 2;
    case TOP_MODULATE4X: return a1 * a2 * 4;
    case TOP_ADD: return a1 + a2;
    case TOP_SUBTRACT: return a1 - a2;
    case TOP_BLENDDIFFUSEALPHA: return a1 * diffuseA + a2 * (1 - diffuseA);
    case TOP_BLENDTEXTUREALPHA: return a1 * texelA + a2 * (1 - texelA);
    case TOP_BLENDFACTORALPHA: return a1 * factorA + a2 * (1 - factorA);
    case TOP_BLENDCURRENTALPHA: return a1 * currentA + a2 * (1 - currentA);
    default: return 0;
  }
}

double Factor(uint32_t f, double s, double sa, double d, double da, bool alpha) {
  // With alpha set, SRCCOLOR and DESTCOLOR read the alpha values, so one call serves both the
  // colour and the alpha channel. Unknown factors give 0.
  switch (f) {
    case BLEND_ZERO: return 0;
    case BLEND_ONE: return 1;
    case BLEND_SRCCOLOR: return alpha ? sa : s;
    case BLEND_INVSRCCOLOR: return alpha ? 1 - sa : 1 - s;
    case BLEND_SRCALPHA: return sa;
    case BLEND_INVSRCALPHA: return 1 - sa;
    case BLEND_DESTALPHA: return da;
    case BLEND_INVDESTALPHA: return 1 - da;
    case BLEND_DESTCOLOR: return alpha ? da : d;
    case BLEND_INVDESTCOLOR: return alpha ? 1 - da : 1 - d;
    default: return 0;
  }
}

double BlendChannel(double s, double sa, double d, double da, uint32_t sf, uint32_t df, uint32_t op, bool alpha) {
  // Example with SRCALPHA / INVSRCALPHA, s = 0.8, sa = 0.5, d = 0.2: x = 0.4 and y = 0.1, so ADD
  // gives 0.5.
  const double x = s * Factor(sf, s, sa, d, da, alpha), y = d * Factor(df, s, sa, d, da, alpha);
  switch (op) {
    case OP_ADD: return Clamp01(x + y);
    case OP_SUBTRACT: return Clamp01(x - y);
    case OP_REVSUBTRACT: return Clamp01(y - x);
    // MIN and MAX compare the raw channels, ignore both factors and are not clamped.
    case OP_MIN: return std::min(s, d);
    case OP_MAX: return std::max(s, d);
    default: return 0;
  }
}

Rgba Texel(const Image& image, int32_t x, int32_t y) {
  // Coordinates outside the image fall back to the nearest edge texel, so the image needs at least
  // one texel.
  x = std::clamp(x, 0, image.width - 1);
  y = std::clamp(y, 0, image.height - 1);
  return Unpack(image.At(x, y));
}

Rgba Weight(Rgba c, int weighting) {
  // Channels are clamped before weighting. With weighting 2, a fully transparent pixel weighs to 1
  // in every colour channel. Any other weighting value returns the clamped colour.
  c = {Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), Clamp01(c.a)};
  if (weighting == 1) return {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
  if (weighting == 2) return {c.r * c.a + 1 - c.a, c.g * c.a + 1 - c.a, c.b * c.a + 1 - c.a, c.a};
  return c;
}

}  // namespace

Rgba Unpack(uint32_t argb) {
  // Dividing by 255 maps 0xFF exactly to 1.0.
  return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, (argb >> 24) / 255.0};
}

// Rounds halves up after clamping: 0.5 * 255 = 127.5, and floor(128.0) gives 128.
uint8_t ToByte(double v) { return static_cast<uint8_t>(std::floor(Clamp01(v) * 255.0 + 0.5)); }

uint32_t Pack(const Rgba& c) {
  return (static_cast<uint32_t>(ToByte(c.a)) << 24) | (static_cast<uint32_t>(ToByte(c.r)) << 16) |
         (static_cast<uint32_t>(ToByte(c.g)) << 8) | ToByte(c.b);
}

Rgba RunStages(const Stage* stages, int count, const Rgba& diffuse, const Rgba* texel, const Rgba& factor) {
  // Because current starts as diffuse, stage 0's CURRENT argument reads the diffuse colour.
  Rgba current = diffuse;
  for (int i = 0; i < count; ++i) {
    const Stage& s = stages[i];
    // A colour DISABLE ends the chain even if later stages are set, and that stage's alpha
    // operation is not read.
    if (s.colourOp == TOP_DISABLE) break;
    const Rgba c1 = Arg(s.colourArg1, diffuse, current, texel[i], factor);
    const Rgba c2 = Arg(s.colourArg2, diffuse, current, texel[i], factor);
    Rgba next;
    next.r = Clamp01(Op(s.colourOp, c1.r, c2.r, diffuse.a, texel[i].a, factor.a, current.a));
    next.g = Clamp01(Op(s.colourOp, c1.g, c2.g, diffuse.a, texel[i].a, factor.a, current.a));
    next.b = Clamp01(Op(s.colourOp, c1.b, c2.b, diffuse.a, texel[i].a, factor.a, current.a));
    // An alpha DISABLE keeps the previous alpha while the colour still changes.
    if (s.alphaOp == TOP_DISABLE) {
      next.a = current.a;
    } else {
      const Rgba a1 = Arg(s.alphaArg1, diffuse, current, texel[i], factor);
      const Rgba a2 = Arg(s.alphaArg2, diffuse, current, texel[i], factor);
      // Alpha operations read only the .a of their arguments, after Arg has applied replicate and
      // complement.
      next.a = Clamp01(Op(s.alphaOp, a1.a, a2.a, diffuse.a, texel[i].a, factor.a, current.a));
    }
    // Each stage reads diffuse, its own texel, factor and the previous stage's result, so texel
    // needs an entry for every stage reached.
    current = next;
  }
  return current;
}

Rgba Blend(const Rgba& s, const Rgba& d, uint32_t sf, uint32_t df, uint32_t op) {
  // The alpha channel passes alpha = true, so colour factors read alpha there.
  return {BlendChannel(s.r, s.a, d.r, d.a, sf, df, op, false), BlendChannel(s.g, s.a, d.g, d.a, sf, df, op, false),
          BlendChannel(s.b, s.a, d.b, d.a, sf, df, op, false), BlendChannel(s.a, s.a, d.a, d.a, sf, df, op, true)};
}

Rgba SamplePoint(const Image& image, double u, double v) {
  // For width 4 and u = 0.6, floor(2.4) picks texel 2. At u = 1.0 the index is 4, which clamps to
  // 3.
  return Texel(image, static_cast<int32_t>(std::floor(u * image.width)),
               static_cast<int32_t>(std::floor(v * image.height)));
}

Rgba SampleLinear(const Image& image, double u, double v) {
  // The -0.5 puts texel centres on whole numbers: width 4 and u = 0.5 give x = 1.5, so texels 1
  // and 2 weigh 0.5 each.
  const double x = u * image.width - 0.5, y = v * image.height - 0.5;
  // Fractions come from floor, so they stay in 0..1 for negative x. At u = 0, x0 = -1 and fx =
  // 0.5, and both samples clamp to texel 0.
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  const int32_t x0 = static_cast<int32_t>(std::floor(x)), y0 = static_cast<int32_t>(std::floor(y));
  const Rgba a = Texel(image, x0, y0), b = Texel(image, x0 + 1, y0);
  const Rgba c = Texel(image, x0, y0 + 1), d = Texel(image, x0 + 1, y0 + 1);
  auto mix = [&](double p, double q, double r, double s) {
    return (p * (1 - fx) + q * fx) * (1 - fy) + (r * (1 - fx) + s * fx) * fy;
  };
  return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b), mix(a.a, b.a, c.a, d.a)};
}

Rgba Pass0(const Rgba& t1, const Rgba& t2, double fade, double alpha, int weighting) {
  // fade 0 gives t1 and fade 1 gives t2, channel by channel.
  Rgba c = {t1.r * (1 - fade) + t2.r * fade, t1.g * (1 - fade) + t2.g * fade, t1.b * (1 - fade) + t2.b * fade,
            t1.a * (1 - fade) + t2.a * fade};
  c.a *= alpha;
  return Weight(c, weighting);
}

Rgba Pass1(const Rgba& t1, const Rgba& t2, double fade, double slope, double alpha, int weighting) {
  // Only t2's red enters the result. With slope 4, fade 0.5 and t2.r = 0.6, k = (0.5 - 0.3) * 4 =
  // 0.8.
  const double k = Clamp01((fade - 0.5 * t2.r) * slope);
  return Weight({t1.r, t1.g, t1.b, t1.a * k * alpha}, weighting);
}

// Rounds to the nearest of 16 levels: v = 136 gives (2040 + 127) / 255 = 8, which expands back to
// 136. v = 8 gives 0, and v = 9 gives 1.
uint32_t To4(uint32_t v) { return (v * 15 + 127) / 255; }

std::vector<uint16_t> Convert4444(const Image& image, bool dither) {
  const int32_t w = image.width, h = image.height;
  // Words are stored row by row, in the same order as texels.
  std::vector<uint16_t> out(static_cast<size_t>(w) * h);
  // error[c][y][x]: sixteenths of an 8-bit step reaching the pixel.
  std::vector<int32_t> error(static_cast<size_t>(4) * w * h, 0);
  // Returns null outside the image, so error pushed past the left, right or bottom edge is
  // dropped.
  auto err = [&](int c, int32_t x, int32_t y) -> int32_t* {
    if (x < 0 || x >= w || y < 0 || y >= h) return nullptr;
    return &error[(static_cast<size_t>(c) * h + y) * w + x];
  };
  // Raster order matters: all four targets lie to the right or below, so each pixel's error is
  // complete by the time it is read.
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t p = image.At(x, y);
      uint16_t word = 0;
      for (int c = 0; c < 4; ++c) {  // b, g, r, a: the word's nibbles from the bottom
        int32_t v = static_cast<int32_t>((p >> (8 * c)) & 0xFF);
        if (dither) {
          // The weights 7, 3, 5 and 1 sum to 16, so storing sixteenths keeps the error in
          // integers.
          const int32_t e = *err(c, x, y);
          // (e + 8) >> 4: the error rounded to whole steps, halves upward.
          v = std::clamp(v + static_cast<int32_t>(std::floor((e + 8) / 16.0)), 0, 255);
        }
        const uint32_t q = To4(static_cast<uint32_t>(v));
        word = static_cast<uint16_t>(word | (q << (4 * c)));
        if (dither) {
          // The error is measured against the byte the nibble expands back to (q * 17). Example: v
          // = 140 gives q = 8 and e = 4; the right neighbour then gets 28 sixteenths, which round
          // to 2 steps.
          const int32_t e = v - static_cast<int32_t>(q) * 17;
          if (int32_t* t = err(c, x + 1, y)) *t += 7 * e;
          if (int32_t* t = err(c, x - 1, y + 1)) *t += 3 * e;
          if (int32_t* t = err(c, x, y + 1)) *t += 5 * e;
          if (int32_t* t = err(c, x + 1, y + 1)) *t += 1 * e;
        }
      }
      // Alpha lands in the top nibble and blue in the bottom, giving A4R4G4B4.
      out[static_cast<size_t>(y) * w + x] = word;
    }
  }
  return out;
}

uint32_t Expand4444(uint16_t word) {
  uint32_t out = 0;
  // Multiplying each nibble by 17 maps 15 exactly to 255, in the byte position the nibble had.
  for (int c = 0; c < 4; ++c) out |= (((word >> (4 * c)) & 0xFu) * 17u) << (8 * c);
  return out;
}

}  // namespace dref
