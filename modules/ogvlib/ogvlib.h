// The movie library's entries (OgvLib.dll): 24 C functions over opaque video
// and audio handles, as the engine binds them by name.
#pragma once

#include <cstdint>

extern "C" {

// Copies up to `length` bytes at `offset` of the movie into `dst`; the bytes
// copied.
typedef int32_t (*OgvReadFn)(const uint8_t* data, uint8_t* dst, int32_t offset, int32_t length);
// The movie's size in bytes.
typedef int32_t (*OgvSizeFn)();
// The address of row `y` of the frame buffer.
typedef uint8_t* (*OgvRowFn)(void* context, int32_t y);
// The picture is `w` x `h`: the frame buffer is to be made that size.
typedef void (*OgvResizeFn)(void* context, int32_t w, int32_t h);

typedef void* (*OgvMCreate)();
typedef void (*OgvMFree)(void* video);
typedef int32_t (*OgvMInit)(void* video);
typedef int32_t (*OgvMLoad)(void* video, const uint8_t* data, OgvReadFn read, OgvSizeFn size, uint8_t* frameBuffer,
                            OgvRowFn row, OgvResizeFn resize, void* context);
typedef int32_t (*OgvMExists)(void* video);
typedef int32_t (*OgvMDecodeFrame)(void* video, int32_t frame);
typedef void (*OgvMSetVReverse)(void* video, int32_t on);
typedef void (*OgvMSetDecodeMode)(void* video, int32_t mode);
typedef int32_t (*OgvMNowFrame)(void* video);
typedef int32_t (*OgvMTotalFrame)(void* video);
typedef int32_t (*OgvMTotalTime)(void* video);
typedef int32_t (*OgvMInfo)(void* video, int32_t* width, int32_t* height, int32_t* fpsTimes1000);
typedef const char* (*OgvMComment)(void* video);
typedef void* (*OgvWCreate)();
typedef void (*OgvWFree)(void* audio);
typedef int32_t (*OgvWInit)(void* audio);
typedef int32_t (*OgvWLoad)(void* audio, const uint8_t* data, OgvReadFn read, OgvSizeFn size);
typedef int32_t (*OgvWExists)(void* audio);
typedef int32_t (*OgvWDecodeSample)(void* audio, int16_t* out, int32_t frames);
typedef int64_t (*OgvWNowSample)(void* audio);
typedef int64_t (*OgvWTotalSample)(void* audio);
typedef int32_t (*OgvWTotalTime)(void* audio);
typedef int32_t (*OgvWInfo)(void* audio, int32_t* rate, int32_t* channels);
typedef const char* (*OgvWComment)(void* audio);

}  // extern "C"

// The ticks the library counts in: frame n is on screen at n / 30 s.
constexpr int32_t kOgvTicksPerSecond = 30;
