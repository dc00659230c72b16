// A second, independent check of the blend modes pixman also has: over an
// opaque frame, our straight-alpha kernels and pixman's premultiplied
// operators must agree within the rounding our integer formulas allow.
// Overlay, hard light, soft light, colour dodge and colour burn follow their
// own tables by design and are checked exactly against those elsewhere.
#include <gtest/gtest.h>
#include <pixman.h>

#include "pixel_test_util.h"

namespace {

// Blends `src` (straight alpha) over the opaque `dst` with pixman, after
// premultiplying the source; pixman keeps its pixels as a8r8g8b8 words,
// which are BGRA bytes in memory like ours.
std::vector<uint8_t> PixmanBlend(pixman_op_t op, const std::vector<uint8_t>& src, std::vector<uint8_t> dst) {
  std::vector<uint8_t> pm(src.size());
  for (size_t i = 0; i < src.size(); i += 4) {
    uint32_t a = src[i + 3];
    for (int c = 0; c < 3; c++) pm[i + c] = static_cast<uint8_t>((src[i + c] * a + 127) / 255);
    pm[i + 3] = static_cast<uint8_t>(a);
  }
  // pixman keeps coordinates in 16 bits: lay the pixels out 256 wide.
  int32_t w = 256;
  int32_t h = static_cast<int32_t>(src.size() / 4 / 256);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, reinterpret_cast<uint32_t*>(pm.data()), w * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, reinterpret_cast<uint32_t*>(dst.data()), w * 4);
  pixman_image_composite32(op, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
  pixman_image_unref(s);
  pixman_image_unref(d);
  return dst;
}

}  // namespace

TEST(PixmanAgreement, SeparableModesOverAnOpaqueFrame) {
  EnsurePixelTables();
  struct Case {
    const char* name;
    int32_t mode;
    pixman_op_t op;
    int32_t opaqueTolerance;  // largest colour difference, opaque source
    int32_t alphaTolerance;   // with partial source alpha; -1: not compared
  };
  const Case cases[] = {
      {"normal", BLEND_NORMAL, PIXMAN_OP_OVER, 0, 2},
      // Add with source alpha limits the source to the headroom before it
      // weighs it, so only the opaque case compares.
      {"add", BLEND_ADD, PIXMAN_OP_ADD, 1, -1},
      {"multiply", BLEND_MULTIPLY, PIXMAN_OP_MULTIPLY, 1, 3},
      {"screen", BLEND_SCREEN, PIXMAN_OP_SCREEN, 1, 3},
      {"darken", BLEND_DARKEN, PIXMAN_OP_DARKEN, 0, 2},
      {"lighten", BLEND_LIGHTEN, PIXMAN_OP_LIGHTEN, 0, 2},
      {"difference", BLEND_DIFFERENCE, PIXMAN_OP_DIFFERENCE, 0, 2},
      {"exclusion", BLEND_EXCLUSION, PIXMAN_OP_EXCLUSION, 2, 3},
  };
  std::mt19937 rng(11);
  const size_t kPixels = 65536;
  std::vector<uint8_t> src(kPixels * 4), dst(kPixels * 4);
  for (size_t i = 0; i < kPixels; i++) {
    for (int c = 0; c < 3; c++) {
      src[i * 4 + c] = static_cast<uint8_t>(i >> 8);
      dst[i * 4 + c] = static_cast<uint8_t>(i);
    }
    dst[i * 4 + 3] = 255;
  }
  for (const Case& c : cases) {
    // Every (s, d) pair opaque, then random colours at random alphas.
    for (int round = 0; round < 2; round++) {
      int32_t tolerance = round == 0 ? c.opaqueTolerance : c.alphaTolerance;
      if (tolerance < 0) continue;
      if (round == 1) {
        FillRandom(rng, src.data(), src.size(), 0);
        for (size_t i = 0; i < kPixels; i++) {
          for (int k = 0; k < 3; k++) dst[i * 4 + k] = static_cast<uint8_t>(rng());
        }
      } else {
        for (size_t i = 0; i < kPixels; i++) src[i * 4 + 3] = 255;
      }
      std::vector<uint8_t> theirs = PixmanBlend(c.op, src, dst);
      std::vector<uint8_t> ours = dst;
      g_blendKernels.srcAlpha[c.mode * 2 + 1](ours.data(), src.data(), 256, static_cast<int32_t>(ours.size()));
      int32_t worst = 0;
      size_t worstAt = 0;
      for (size_t i = 0; i < ours.size(); i++) {
        if (i % 4 == 3) continue;
        int32_t diff = std::abs(ours[i] - theirs[i]);
        if (diff > worst) {
          worst = diff;
          worstAt = i;
        }
      }
      EXPECT_LE(worst, tolerance) << c.name << (round ? " random alpha" : " opaque") << ": s "
                                    << int(src[worstAt]) << " a " << int(src[worstAt / 4 * 4 + 3]) << " d "
                                    << int(dst[worstAt]) << " ours " << int(ours[worstAt]) << " pixman "
                                    << int(theirs[worstAt]);
    }
  }
}
