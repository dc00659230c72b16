// The image decoder thread and the decoders it runs. Every image file that
// reaches a layer is decoded on the one decoder thread: a requester hands it
// the file's bytes and the target record and waits until the pixels are in
// place. The decoders turn BMP, PNG, JPEG, WebP and kim bytes into the record's
// 32-bit BGRA rows; PSD files are refused.
#pragma once

#include <atomic>
#include <cstdint>

struct FileLocation;
struct LayerRecord;

// A decoder: fills the record's pixels, size (with the logical size) and,
// where its format says so, has-alpha. 0 on success; 101 and 102 ask the
// decoder thread for a fatal report (100200, 100091 with the path); other
// values are failures the decoder reported itself, or silent ones. A decode
// refused before its image exists leaves the record as it was. Decoders free
// nothing: the bytes belong to the location.
using ImageDecoderFn = int32_t (*)(const FileLocation& file, LayerRecord* layer, const char* path);

// Decoders by file type code (FILE_TYPE_*); null where no decoder exists.
// Tests swap entries while the thread waits; ResetImageDecoders puts the
// real ones back.
constexpr int32_t IMAGE_DECODER_TYPES = 11;
extern ImageDecoderFn g_imageDecoders[IMAGE_DECODER_TYPES];
void ResetImageDecoders();

// The decoder thread. Start makes the events and starts it (once); Stop
// wakes it, waits for it to end and returns at once when it never started.
void StartDecoderThread();
void StopDecoderThread();
bool DecoderThreadRunning();
// 1 while the decoder thread waits for a request, and once it has ended.
extern std::atomic<uint32_t> g_decoderIdle;

// Hands one decode to the decoder thread and waits until it is answered:
// the decoder's result, or -1 when the type has no decoder or the thread
// has ended (then at once). The record's decode-busy byte is 1 meanwhile.
// The thread releases the location's bytes right after the decoder returns.
int32_t RequestImageDecode(const char* path, FileLocation* file, LayerRecord* layer, int32_t type);

// Every pixel of the record's image whose alpha is 0 becomes
// LAYER_TRANSPARENT_FILL.
void FillTransparentPixels(LayerRecord* layer);

// Resizes the record's image block for a width x height image and, only
// then, sets its width, height and logical size (the contents are
// undefined). A width above LAYER_WIDTH_MAX shows the size box and reports
// 100010; a size the engine cannot hold or a failed allocation reports
// 100010 when a path is given, 104030 without. Null on failure, the record
// untouched.
uint8_t* AllocImagePixels(LayerRecord* layer, int32_t width, int32_t height, const char* path);

// The decoders (run on the decoder thread; the fuzz targets and tests call
// them directly).
int32_t DecodeBmp(const FileLocation& file, LayerRecord* layer, const char* path);
int32_t DecodePng(const FileLocation& file, LayerRecord* layer, const char* path);
int32_t DecodeJpeg(const FileLocation& file, LayerRecord* layer, const char* path);
int32_t DecodeWebp(const FileLocation& file, LayerRecord* layer, const char* path);
// kim: the 56-byte header, then the two planes (on drawing workers 0 and 1
// when two or more run).
constexpr uint32_t KIM_HEADER_SIZE = 56;
int32_t DecodeKim(const FileLocation& file, LayerRecord* layer, const char* path);
// Reports 100220 (fatal, with the path) and returns -1; the decoder thread
// ends after it.
int32_t RejectPsd(const FileLocation& file, LayerRecord* layer, const char* path);
