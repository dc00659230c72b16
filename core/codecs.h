// The codec modules (deflate, Snappy-style, PNG, WebP) bound at run time from
// the program folder into tables of function pointers. A pointer stays null
// when its module or entry is missing.
#pragma once

#include <cstdint>
#include <cstdio>

// KTZLB ordinal 1: zlib's uncompress. 0 ok, -3 damaged data, -5 destination
// too small; *dstLen is the capacity in and the bytes produced out.
using ZlbUncompressFn = int32_t (*)(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen);
// KTZLB ordinal 2: zlib's compress2 with a level; result codes of compress2.
using ZlbCompressFn = int32_t (*)(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen,
                                  int32_t level);

// Where a module's encoder hands its output, a piece at a time; a non-zero
// answer stops the encode.
using ByteSinkFn = int32_t (*)(void* context, const uint8_t* bytes, uint32_t size);

// KTZLB_COMPRESS_PARTS (bound by name; an older module lacks it): ordinal 2's
// stream over parts of input that follow one another, handed to the sink a
// piece at a time. 0 with the whole stream given, 1 when it would not be
// smaller than the input (stored instead), else a zlib error or the sink's
// answer.
using ZlbCompressPartsFn = int32_t (*)(const uint8_t* const* parts, const uint64_t* sizes, uint32_t count,
                                       int32_t level, ByteSinkFn sink, void* context);

// KTSNP: the Snappy C interface's argument order and result codes
// (0 ok, 1 invalid input, 2 buffer too small).
using SnpCompressedLengthFn = uint32_t (*)(uint32_t length);
using SnpCompressFn = int32_t (*)(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t* dstLen);
using SnpUncompressedLengthFn = int32_t (*)(const uint8_t* src, uint32_t length, uint32_t* result);
using SnpUncompressFn = int32_t (*)(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t* dstLen);

// KTPNG ordinal 1 reads the header from the file data (of the given size;
// the size is passed so the decoder can bound its reads); the flag is 0 when
// the image has alpha. Ordinal 2 fills BGRA rows; ordinal 3 ends the decode.
using PngPreloadFn = int32_t (*)(const char* path, const uint8_t* data, uint32_t size, int32_t* width,
                                 int32_t* height, int32_t* noAlpha);
using PngLoadFn = int32_t (*)(uint8_t* pixels, int32_t height, int32_t stride);
using PngEndFn = void (*)();
// KTPNG_SAVE (bound by name; an older module lacks it): BGRA rows to an open
// file as a PNG, with alpha when hasAlpha is non-zero, at zlib level 0-9.
// 0, or -1.
using PngSaveFn = int32_t (*)(FILE* file, const uint8_t* pixels, int32_t width, int32_t height, int8_t hasAlpha,
                              int32_t level);

// KTWBP: 1 is bound but never called; 2 reads the size; 3 decodes into BGRA
// rows of width x 4; 4 encodes BGRA pixels (quality 0..100, -1 lossless) and
// returns the bytes written (0 on failure).
using WbpVersionFn = int32_t (*)();
using WbpGetInfoFn = int32_t (*)(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
using WbpDecodeFn = int32_t (*)(const uint8_t* data, uint8_t* pixels, uint32_t size, int32_t width,
                                int32_t height);
using WbpEncodeFn = uint32_t (*)(const uint8_t* pixels, uint8_t* out, int32_t width, int32_t height,
                                 int32_t method, int32_t quality);

// KTWBP_ENCODE_TO (bound by name; an older module lacks it): ordinal 4's
// encode with its bytes handed to the sink as libwebp writes them, instead
// of into a buffer the caller sized for the worst case (a fifth more than
// the layer). 1 when the whole picture went to the sink, 0 when the encode
// failed or was stopped.
using WbpEncodeToFn = int32_t (*)(const uint8_t* pixels, int32_t width, int32_t height, int32_t method,
                                  int32_t quality, ByteSinkFn sink, void* context);

// KTPNG_SETSTOP and KTWBP_SETSTOP (bound by name; an older module lacks
// them): hands the module's encoder a question it asks as it goes (the PNG
// encoder between rows, the WebP encoder from libwebp's progress hook); a
// non-zero answer stops the encode, which then fails. Given when the module
// is bound.
using EncodeStopFn = int32_t (*)();
using SetEncodeStopFn = void (*)(EncodeStopFn stop);

extern ZlbUncompressFn g_zlbUncompress;
extern ZlbCompressFn g_zlbCompress;
extern ZlbCompressPartsFn g_zlbCompressParts;  // null when the module has none
extern SnpCompressedLengthFn g_snpCompressedLength;
extern SnpCompressFn g_snpCompress;
extern SnpUncompressedLengthFn g_snpUncompressedLength;
extern SnpUncompressFn g_snpUncompress;
extern PngPreloadFn g_pngPreload;
extern PngLoadFn g_pngLoad;
extern PngEndFn g_pngEnd;
extern PngSaveFn g_pngSave;  // null when the module has no encoder
extern WbpVersionFn g_wbpVersion;
extern WbpGetInfoFn g_wbpGetInfo;
extern WbpDecodeFn g_wbpDecode;
extern WbpEncodeFn g_wbpEncode;
extern WbpEncodeToFn g_wbpEncodeTo;  // null when the module has none
extern uint8_t g_webpLoaded;

// The question the encoders ask: non-zero once the quit flag is set, so that
// an export of a large layer ends soon after the program is asked to end.
int32_t EncodeStopRequested();

// The codec switches that select the Snappy-style codec instead of deflate:
// save-data variables (1), the memory-slot dump (0), layer images in save
// data (0) and pack entries (0). Nothing changes them while the program
// runs. KTSNP.DLL is loaded when any of them is 1.
extern uint8_t g_saveUseSnp;
extern uint8_t g_slotDumpUseSnp;
extern uint8_t g_layerSaveUseSnp;
extern uint8_t g_usePackSnp;

// Binds KTZLB.DLL, KTPNG.DLL and, when a codec switch asks for it,
// KTSNP.DLL from the program folder, in that order. A module that does not
// load and each entry that is missing are reported in a message box, and
// start-up goes on. Returns 0, or -1 when a codec switch selects the
// Snappy-style codec and KTSNP.DLL did not load (start-up stops after the
// pack index then).
int32_t LoadCodecLibraries();

// Binds the optional KTWBP.DLL; sets g_webpLoaded when it loaded with all
// four entries. Nothing is reported when it is missing.
void LoadWebpCodec();
// Start-up's step for the webp codec: frees it and leaves its loading to the
// first WebP picture, so that a game without one never maps the module.
void DeferWebpCodec();
// Whether the webp codec is bound, loading it first if nothing has tried
// yet since DeferWebpCodec. Any thread.
bool WebpCodecReady();

// Clears the tables and unloads the codec modules (KTSNP, KTPNG, KTZLB,
// then KTWBP).
void FreeCodecLibraries();
