// What the movie library (OgvLib.dll) and the program share: the library's
// 24 C entries over opaque video and audio handles, as the engine binds
// them by name, and the table of mixer streams the program lends the
// library. Includes nothing of the engine.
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

// m_load's and w_load's result: 1 loaded; 0 without a handle or a read
// callback; otherwise minus the reason the movie did not open (an
// AvOpenError of core/avsource.h).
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

// The library's 24 entries, bound by name in this order.
struct OgvLibApi {
  OgvMCreate m_create;
  OgvMFree m_free;
  OgvMInit m_init;
  OgvMLoad m_load;
  OgvMExists m_exists;
  OgvMDecodeFrame m_decodeframe;
  OgvMSetVReverse m_setvrevers;
  OgvMSetDecodeMode m_setdecodemode;
  OgvMNowFrame m_nowframe;
  OgvMTotalFrame m_totalframe;
  OgvMTotalTime m_totaltime;
  OgvMInfo m_info;
  OgvMComment m_comment;
  OgvWCreate w_create;
  OgvWFree w_free;
  OgvWInit w_init;
  OgvWLoad w_load;
  OgvWExists w_exists;
  OgvWDecodeSample w_decodesample;
  OgvWNowSample w_nowsample;
  OgvWTotalSample w_totalsample;
  OgvWTotalTime w_totaltime;
  OgvWInfo w_info;
  OgvWComment w_comment;
};

// The ticks the library counts in: frame n is on screen at n / 30 s.
constexpr int32_t kOgvTicksPerSecond = 30;

// The audio streams the engine's mixer offers to a loaded module (the movie
// library). The program exports one function that returns the table; a
// module finds that function with dlsym(RTLD_DEFAULT, ...).
// Writes `frames` interleaved 16-bit stereo frames at the device rate into
// `out`. `heard` is the stream's count of frames heard when the fill starts.
// Runs on the sound thread; must not call back into the engine.
typedef void (*KtStreamFill)(void* context, int16_t* out, int32_t frames, int64_t heard);

struct KtStreamTable {
  // The device rate in frames per second; 0 without output.
  int32_t (*deviceRate)();
  // A new stream, paused, both halves already filled; null without output.
  void* (*open)(KtStreamFill fill, void* context);
  // Frames heard since the stream opened (kept while paused).
  int64_t (*heard)(void* stream);
  // Hundredths of a decibel, -10000 to 0.
  void (*setVolume)(void* stream, int32_t hundredths);
  void (*pause)(void* stream, int32_t paused);
  // Closes the stream; waits for a fill that is running.
  void (*close)(void* stream);
};

#define KT_STREAM_TABLE_ENTRY "kestrel_audio_streams"
typedef const KtStreamTable* (*KtStreamTableEntry)();
