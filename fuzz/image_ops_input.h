// The head of a fuzz_image_ops input, shared by the fuzzer that reads it and
// the seed writer (fuzz/seedgen) that writes the wide seeds, so the two
// never drift. Byte 0 picks the operation ((byte & 0x7F) % IMAGE_OPS_COUNT)
// and, with bit 7, the wide form: rectangle and levels as full int64
// values, the form script values reach the operations in.
#pragma once

#include <cstdint>
#include <vector>

enum ImageOpsOperation : uint8_t {
  IMAGE_OPS_SCALE,
  IMAGE_OPS_ROTATE,
  IMAGE_OPS_FILTER,
  IMAGE_OPS_FILTER_TOO,  // a second selector for the filters: they are the most code
  IMAGE_OPS_TRIM,
  IMAGE_OPS_BLIT,
  IMAGE_OPS_CANVAS,
  IMAGE_OPS_COUNT,
};
constexpr uint8_t IMAGE_OPS_WIDE = 0x80;

// The filter numbers a filter input picks from by its method byte
// (method % count).
constexpr int32_t kImageOpsFilters[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 19,
                                        20, 21, 22, 23, 24, 27, 28, 38, 39, 40, 12, 30};
constexpr uint8_t kImageOpsFilterCount = sizeof kImageOpsFilters / sizeof kImageOpsFilters[0];

// The method byte that picks a filter number (the first index that has it).
constexpr uint8_t ImageOpsFilterMethod(int32_t filter) {
  for (uint8_t i = 0; i < kImageOpsFilterCount; ++i) {
    if (kImageOpsFilters[i] == filter) return i;
  }
  return 0;
}

// The wide head: operation, the primary's size (1 + byte % 64 each), the
// second-layer flag, the rectangle, level 1 and level 2, the output size
// (1 + byte % 64 each) and the method. The primary's pixels and has-alpha
// byte follow it.
struct ImageOpsWideHead {
  ImageOpsOperation op;
  uint8_t width, height;
  bool second;
  int64_t left, top, right, bottom;
  int64_t level1, level2;
  uint8_t outWidth, outHeight, method;
};

inline void PutImageOpsI64(std::vector<uint8_t>& out, int64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

inline std::vector<uint8_t> WriteImageOpsWideHead(const ImageOpsWideHead& h) {
  std::vector<uint8_t> out{static_cast<uint8_t>(h.op | IMAGE_OPS_WIDE), static_cast<uint8_t>(h.width - 1),
                           static_cast<uint8_t>(h.height - 1), static_cast<uint8_t>(h.second ? 1 : 0)};
  for (int64_t v : {h.left, h.top, h.right, h.bottom, h.level1, h.level2}) PutImageOpsI64(out, v);
  out.push_back(static_cast<uint8_t>(h.outWidth - 1));
  out.push_back(static_cast<uint8_t>(h.outHeight - 1));
  out.push_back(h.method);
  return out;
}
