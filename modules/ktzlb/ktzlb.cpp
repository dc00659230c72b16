// KTZLB.DLL: deflate in the zlib format (RFC 1950, with its Adler-32 check,
// so damaged data are almost always detected), with the argument order and
// result codes of zlib's uncompress and compress2 but u32 lengths.
//
// Data that deflate cannot fit into the room the caller gives, or would not
// make smaller, are kept as a stored copy: packed size == unpacked size.
// Callers size the room for n bytes as 12n/10, which deflate cannot meet for
// small n; the stored copy always fits. The uncompressor reads such data as
// a zlib stream when they are one that yields exactly the expected bytes
// (another writer may have made one of that size), else as the stored copy.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/codecs.h"
#include "modules/export.h"

// Ordinal 1: uncompress. *dstLen is the capacity in and the bytes produced
// out. 0 ok, -3 damaged data, -5 destination too small.
KT_MODULE_EXPORT int32_t KTZLB_PRELOAD(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen) {
  if (!dstLen || (!dst && *dstLen) || (!src && srcLen)) return Z_STREAM_ERROR;
  if (srcLen == *dstLen) {
    uLongf produced = srcLen;
    if (srcLen >= 2 && uncompress(dst, &produced, src, srcLen) == Z_OK && produced == srcLen) return Z_OK;
    if (srcLen) memcpy(dst, src, srcLen);
    return Z_OK;
  }
  uLongf produced = *dstLen;  // uLongf is 64-bit here: never pass the u32 itself
  int r = uncompress(dst, &produced, src, srcLen);
  *dstLen = static_cast<uint32_t>(produced);
  return r;
}

// Ordinal 2: compress2 at a level. *dstLen is the capacity in and the packed
// size out.
KT_MODULE_EXPORT int32_t KTZLB_COMPRESS(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen,
                                        int32_t level) {
  if (!dstLen || (!dst && *dstLen) || (!src && srcLen)) return Z_STREAM_ERROR;
  uint32_t capacity = *dstLen;
  uLongf packed = capacity;
  int r = compress2(dst, &packed, src, srcLen, level);
  if (r == Z_OK && packed < srcLen) {
    *dstLen = static_cast<uint32_t>(packed);
    return Z_OK;
  }
  if ((r == Z_OK || r == Z_BUF_ERROR) && srcLen <= capacity) {
    if (srcLen) memcpy(dst, src, srcLen);
    *dstLen = srcLen;
    return Z_OK;
  }
  *dstLen = static_cast<uint32_t>(packed);
  return r;
}

static_assert(std::is_same_v<decltype(&KTZLB_PRELOAD), ZlbUncompressFn>);
static_assert(std::is_same_v<decltype(&KTZLB_COMPRESS), ZlbCompressFn>);
