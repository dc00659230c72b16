/*
 * Defines the codec entry points as function pointers, each null at start, so a caller must check
 * one before calling it; g_webpLoaded also starts at 0.
 */
#include "engine/codecs.h"

ZlbUncompressFn g_zlbUncompress = nullptr;
ZlbCompressFn g_zlbCompress = nullptr;
SnpCompressedLengthFn g_snpCompressedLength = nullptr;
SnpCompressFn g_snpCompress = nullptr;
SnpUncompressedLengthFn g_snpUncompressedLength = nullptr;
SnpUncompressFn g_snpUncompress = nullptr;
PngPreloadFn g_pngPreload = nullptr;
PngLoadFn g_pngLoad = nullptr;
PngEndFn g_pngEnd = nullptr;
WbpVersionFn g_wbpVersion = nullptr;
WbpGetInfoFn g_wbpGetInfo = nullptr;
WbpDecodeFn g_wbpDecode = nullptr;
WbpEncodeFn g_wbpEncode = nullptr;
uint8_t g_webpLoaded = 0;
