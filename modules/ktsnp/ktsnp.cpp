// KTSNP.DLL: the Snappy-style codec, snappy's raw format behind the Snappy C
// interface's argument order and result codes (0 ok, 1 invalid input,
// 2 buffer too small), with u32 lengths.
#include <snappy-c.h>

#include <cstdint>
#include <type_traits>

#include "core/codecs.h"
#include "modules/export.h"

// The worst-case packed size of n bytes (saturated at the u32 range; such a
// size is then refused by KTSnp_Compress as too small).
KT_MODULE_EXPORT uint32_t KTSnp_CompressedLength(uint32_t length) {
  size_t bound = snappy_max_compressed_length(length);
  return bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound);
}

KT_MODULE_EXPORT int32_t KTSnp_Compress(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t* dstLen) {
  if (!dstLen || (!src && length) || !dst) return SNAPPY_INVALID_INPUT;
  size_t packed = *dstLen;  // size_t is 64-bit here: never pass the u32 itself
  snappy_status s = snappy_compress(reinterpret_cast<const char*>(src), length, reinterpret_cast<char*>(dst), &packed);
  if (s == SNAPPY_OK) *dstLen = static_cast<uint32_t>(packed);
  return s;
}

KT_MODULE_EXPORT int32_t KTSnp_UncompressedLength(const uint8_t* src, uint32_t length, uint32_t* result) {
  if (!result || (!src && length)) return SNAPPY_INVALID_INPUT;
  size_t n = 0;
  snappy_status s = snappy_uncompressed_length(reinterpret_cast<const char*>(src), length, &n);
  if (s != SNAPPY_OK) return s;
  if (n > UINT32_MAX) return SNAPPY_INVALID_INPUT;
  *result = static_cast<uint32_t>(n);
  return SNAPPY_OK;
}

// *dstLen is the capacity in and the bytes produced out.
KT_MODULE_EXPORT int32_t KTSnp_Uncompress(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t* dstLen) {
  if (!dstLen || (!src && length) || (!dst && *dstLen)) return SNAPPY_INVALID_INPUT;
  size_t produced = *dstLen;
  snappy_status s =
      snappy_uncompress(reinterpret_cast<const char*>(src), length, reinterpret_cast<char*>(dst), &produced);
  if (s == SNAPPY_OK) *dstLen = static_cast<uint32_t>(produced);
  return s;
}

static_assert(std::is_same_v<decltype(&KTSnp_CompressedLength), SnpCompressedLengthFn>);
static_assert(std::is_same_v<decltype(&KTSnp_Compress), SnpCompressFn>);
static_assert(std::is_same_v<decltype(&KTSnp_UncompressedLength), SnpUncompressedLengthFn>);
static_assert(std::is_same_v<decltype(&KTSnp_Uncompress), SnpUncompressFn>);
