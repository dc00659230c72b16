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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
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

// Bound by name: the stream of ordinal 2 over parts of input that follow one
// another, handed to `sink` a piece at a time as deflate makes it, so that
// the input never has to be copied into one buffer and the output needs no
// room sized for the worst case. 0 when the stream is whole (the sink has
// every byte of it, fewer than the input's); 1 when it would not be smaller
// than the input (the sink may have had part of it: the caller keeps a
// stored copy instead); a zlib error code, or the sink's non-zero answer,
// otherwise.
KT_MODULE_EXPORT int32_t KTZLB_COMPRESS_PARTS(const uint8_t* const* parts, const uint64_t* sizes, uint32_t count,
                                              int32_t level, ByteSinkFn sink, void* context) {
  if ((count && (!parts || !sizes)) || !sink) return Z_STREAM_ERROR;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!parts[i] && sizes[i]) return Z_STREAM_ERROR;
    total += sizes[i];
  }
  z_stream z{};
  int r = deflateInit(&z, level);
  if (r != Z_OK) return r;
  // Output goes out in pieces of this size.
  constexpr uInt kPiece = 1u << 20;
  std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kPiece]);
  if (!piece) {
    deflateEnd(&z);
    return Z_MEM_ERROR;
  }
  unsigned char* const out = piece.get();
  uint64_t produced = 0;
  int32_t result = Z_OK;
  uint32_t part = 0;
  uint64_t offset = 0;
  for (bool finished = false; !finished && result == Z_OK;) {
    // zlib takes at most 4 GiB - 1 at a time.
    while (z.avail_in == 0 && part < count) {
      const uint64_t left = sizes[part] - offset;
      if (left == 0) {
        ++part;
        offset = 0;
        continue;
      }
      const uInt take = static_cast<uInt>(std::min<uint64_t>(left, 1u << 30));
      z.next_in = const_cast<Bytef*>(parts[part] + offset);
      z.avail_in = take;
      offset += take;
    }
    const int flush = z.avail_in == 0 && part >= count ? Z_FINISH : Z_NO_FLUSH;
    z.next_out = out;
    z.avail_out = kPiece;
    r = deflate(&z, flush);
    if (r == Z_STREAM_ERROR) {
      result = r;
      break;
    }
    const uInt made = kPiece - z.avail_out;
    produced += made;
    if (produced >= total) {
      result = 1;
      break;
    }
    if (made) {
      const int32_t answer = sink(context, out, made);
      if (answer != 0) result = answer;
    }
    finished = r == Z_STREAM_END;
  }
  deflateEnd(&z);
  return result;
}

static_assert(std::is_same_v<decltype(&KTZLB_PRELOAD), ZlbUncompressFn>);
static_assert(std::is_same_v<decltype(&KTZLB_COMPRESS), ZlbCompressFn>);
static_assert(std::is_same_v<decltype(&KTZLB_COMPRESS_PARTS), ZlbCompressPartsFn>);
