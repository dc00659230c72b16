/*
 * Builds an animated lossless WebP in memory. Each frame's ARGB pixels are copied into a libwebp
 * picture and added to the animation encoder at 100 ms steps. The encoder is then closed with a
 * null frame, assembled, copied out as a string and freed.
 */
#include "webp_anim_files.h"

#include <webp/encode.h>
#include <webp/mux.h>

std::string WriteAnimatedWebp(int32_t width, int32_t height, const std::vector<std::vector<uint32_t>>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.exact = 1;
  int timestamp = 0;
  for (const std::vector<uint32_t>& argb : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    WebPPictureAlloc(&picture);
    for (size_t i = 0; i < argb.size(); ++i) picture.argb[i] = argb[i];
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // The null frame at the final timestamp gives the last frame its 100 ms duration and ends input;
  // libwebp expects it before WebPAnimEncoderAssemble.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}
