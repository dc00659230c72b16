// KTWBP.DLL: WebP decoding into 32-bit BGRA rows and encoding from them,
// with libwebp; an animated picture gives its first frame, through
// libwebp's animation decoder.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/codecs.h"
#include "modules/export.h"

namespace {

// The room the engine gives the encoder: trunc(w x h x 4 x 1.2) bytes, at
// least 1 MiB. The buffer's size is not passed, so it is computed here the
// same way (the smaller of the floating and the exact result, in case the
// two round differently).
uint64_t EncodeCapacity(int32_t width, int32_t height) {
  uint64_t exact = uint64_t(width) * uint64_t(height) * 48 / 10;
  auto floating = static_cast<uint64_t>(double(width) * double(height) * 4 * 1.2);
  return std::max<uint64_t>(std::min(exact, floating), 1048576);
}

struct Sink {
  uint8_t* out;
  uint64_t capacity;
  uint64_t used;
};

// The engine's question whether the encode should stop (null: never).
std::atomic<EncodeStopFn> g_encodeStop{nullptr};

// libwebp's progress hook: 0 stops the encode (a user abort).
int Progress(int, const WebPPicture*) {
  const EncodeStopFn stop = g_encodeStop.load();
  return stop && stop() != 0 ? 0 : 1;
}

// The pixels into the picture's ARGB words row by row, asking between bands
// of rows whether to stop: the import of a large layer is a second or more
// that libwebp's progress hook does not cover. BGRA bytes are the ARGB words
// of a little-endian machine; on another, libwebp's own import. False when
// it stopped or failed.
bool ImportRows(WebPPicture* picture, const uint8_t* pixels) {
  if constexpr (std::endian::native != std::endian::little) {
    return WebPPictureImportBGRA(picture, pixels, picture->width * 4) != 0;
  }
  if (!WebPPictureAlloc(picture)) return false;
  const size_t row = size_t(picture->width) * 4;
  for (int32_t y = 0; y < picture->height; ++y) {
    if (y % 256 == 0 && Progress(0, picture) == 0) return false;
    memcpy(picture->argb + size_t(y) * size_t(picture->argb_stride), pixels + size_t(y) * row, row);
  }
  return true;
}

int WriteToSink(const uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* sink = static_cast<Sink*>(picture->custom_ptr);
  if (size > sink->capacity - sink->used) return 0;  // would overrun the caller's buffer
  memcpy(sink->out + sink->used, data, size);
  sink->used += size;
  return 1;
}

// The caller's sink, as libwebp's writer sees it.
struct OuterSink {
  ByteSinkFn sink;
  void* context;
};

int WriteToOuterSink(const uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* outer = static_cast<OuterSink*>(picture->custom_ptr);
  for (size_t at = 0; at < size;) {
    const auto piece = static_cast<uint32_t>(std::min<size_t>(size - at, 1u << 30));
    if (outer->sink(outer->context, data + at, piece) != 0) return 0;
    at += piece;
  }
  return 1;
}

// Encodes BGRA rows (width x 4 bytes) with the method (0..6) at quality
// 0..100, or lossless for a negative quality, through `writer`. False when
// the arguments are bad or encoding failed or was stopped.
bool Encode(const uint8_t* pixels, int32_t width, int32_t height, int32_t method, int32_t quality,
            WebPWriterFunction writer, void* custom) {
  if (!pixels || width <= 0 || height <= 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
    return false;
  WebPConfig config;
  if (!WebPConfigInit(&config)) return false;
  config.method = std::clamp(method, 0, 6);
  if (quality < 0) {
    config.lossless = 1;
  } else {
    config.quality = static_cast<float>(std::min(quality, 100));
  }
  if (!WebPValidateConfig(&config)) return false;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return false;
  picture.use_argb = 1;
  picture.width = width;
  picture.height = height;
  if (!ImportRows(&picture, pixels)) {
    WebPPictureFree(&picture);
    return false;
  }
  picture.writer = writer;
  picture.custom_ptr = custom;
  picture.progress_hook = Progress;
  const int ok = WebPEncode(&config, &picture);
  WebPPictureFree(&picture);
  return ok != 0;
}

// The first frame of an animation as it shows: the canvas, cleared to
// transparent black, with the frame blended at its place, in non-premultiplied
// B, G, R, A.
bool DecodeFirstFrame(const uint8_t* data, size_t size, uint8_t* pixels, int32_t width, int32_t height) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData input{data, size};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&input, &options);
  if (!decoder) return false;
  WebPAnimInfo info;
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  const bool ok = WebPAnimDecoderGetInfo(decoder, &info) && info.canvas_width == static_cast<uint32_t>(width) &&
                  info.canvas_height == static_cast<uint32_t>(height) &&
                  WebPAnimDecoderGetNext(decoder, &canvas, &timestamp) && canvas;
  if (ok) memcpy(pixels, canvas, size_t(width) * 4 * size_t(height));
  WebPAnimDecoderDelete(decoder);
  return ok;
}

}  // namespace

// Ordinal 1: the decoder's version (bound, not used by the engine).
KT_MODULE_EXPORT int32_t KTWBP_VERSION() { return WebPGetDecoderVersion(); }

// Ordinal 2: the image size. 1 ok, 0 when the data are not WebP.
KT_MODULE_EXPORT int32_t KTWBP_GETINFO(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
  if (!data || !width || !height) return 0;
  return WebPGetInfo(data, size, width, height) ? 1 : 0;
}

// Ordinal 3: decodes into rows of width x 4 bytes (the first frame of an
// animation). 1 ok, 0 on failure (also when width and height are not the
// image's).
KT_MODULE_EXPORT int32_t KTWBP_DECODE(const uint8_t* data, uint8_t* pixels, uint32_t size, int32_t width,
                                      int32_t height) {
  if (!data || !pixels || width <= 0 || height <= 0) return 0;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.width != width ||
      features.height != height)
    return 0;
  if (features.has_animation) return DecodeFirstFrame(data, size, pixels, width, height) ? 1 : 0;
  size_t stride = size_t(width) * 4;
  return WebPDecodeBGRAInto(data, size, pixels, stride * size_t(height), static_cast<int>(stride)) ? 1 : 0;
}

// Ordinal 4: encodes BGRA rows of width x 4 bytes with the given method
// (0..6) at quality 0..100, or lossless for a negative quality. Returns the
// bytes written, or 0 when encoding fails or the result would not fit the
// caller's buffer.
KT_MODULE_EXPORT uint32_t KTWBP_ENCODE(const uint8_t* pixels, uint8_t* out, int32_t width, int32_t height,
                                       int32_t method, int32_t quality) {
  if (!out) return 0;
  Sink sink{out, std::min<uint64_t>(EncodeCapacity(width, height), UINT32_MAX), 0};
  return Encode(pixels, width, height, method, quality, WriteToSink, &sink) ? static_cast<uint32_t>(sink.used) : 0;
}

// Bound by name: ordinal 4's encode with its bytes handed to `sink` as
// libwebp writes them. 1 when the whole picture went to the sink, 0 when the
// encode failed or was stopped (or the sink refused a piece).
KT_MODULE_EXPORT int32_t KTWBP_ENCODE_TO(const uint8_t* pixels, int32_t width, int32_t height, int32_t method,
                                         int32_t quality, ByteSinkFn sink, void* context) {
  if (!sink) return 0;
  OuterSink outer{sink, context};
  return Encode(pixels, width, height, method, quality, WriteToOuterSink, &outer) ? 1 : 0;
}

// Bound by name: the question libwebp's progress hook asks as it encodes.
KT_MODULE_EXPORT void KTWBP_SETSTOP(EncodeStopFn stop) { g_encodeStop.store(stop); }

static_assert(std::is_same_v<decltype(&KTWBP_VERSION), WbpVersionFn>);
static_assert(std::is_same_v<decltype(&KTWBP_SETSTOP), SetEncodeStopFn>);
static_assert(std::is_same_v<decltype(&KTWBP_ENCODE_TO), WbpEncodeToFn>);
static_assert(std::is_same_v<decltype(&KTWBP_GETINFO), WbpGetInfoFn>);
static_assert(std::is_same_v<decltype(&KTWBP_DECODE), WbpDecodeFn>);
static_assert(std::is_same_v<decltype(&KTWBP_ENCODE), WbpEncodeFn>);
