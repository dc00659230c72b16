// The image decoder thread and the decoders it runs. Every image file that
// reaches a layer is decoded on the one decoder thread: a requester hands it
// the file's bytes and the target record and waits until the pixels are in
// place. The decoders turn BMP, PNG, JPEG, GIF, WebP and kim bytes into the
// record's 32-bit BGRA rows; PSD files are refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct FileLocation;
struct LayerRecord;

// A decoder: fills the record's pixels, size (with the logical size) and,
// where its format says so, has-alpha. 0 on success; 101 and 102 ask the
// decoder thread for a fatal report (100200, 100091 with the path);
// DECODE_DAMAGED asks it for a report of 100200 with the path that lets the
// game go on; other values are failures the decoder reported itself. A
// decode refused before its image exists leaves the record as it was.
// Decoders free nothing: the bytes belong to the location.
using ImageDecoderFn = int32_t (*)(const FileLocation& file, LayerRecord* layer, const char* path);

// A file the decoder could not read whole: refused before its image exists
// (the record as it was), or cut or damaged after it (the rows read from the
// file kept, the rest cleared). Reported by the decoder thread, not fatal.
constexpr int32_t DECODE_DAMAGED = 103;
// Pixels a picture may claim whatever data its file holds (an image of 4
// MB). Past it, a file whose data cannot give the pixels it claims is
// refused with the size error (100091) before its image is made; a smaller
// one is read as far as its data reach, or refused as damaged.
constexpr uint64_t IMAGE_FREE_PIXELS = uint64_t{1} << 20;

// Reports a picture the program cannot show whole: 100200 with the file's
// name in front of the number's text, not fatal.
void ReportDamagedImage(const char* path);
// Shows one of the decoders' message boxes (caption as ShowErrorBox takes
// it) with the file's name under its text, and writes the same text to the
// debug log, so that a refused picture is named wherever it is seen.
void ShowImageFileBox(const char* caption, const char* text, const char* path);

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
// them directly). A BMP holding a JPEG or PNG in place of its rows hands
// those bytes to DecodeJpeg or DecodePng and returns its result.
int32_t DecodeBmp(const FileLocation& file, LayerRecord* layer, const char* path);
int32_t DecodePng(const FileLocation& file, LayerRecord* layer, const char* path);
int32_t DecodeJpeg(const FileLocation& file, LayerRecord* layer, const char* path);
int32_t DecodeWebp(const FileLocation& file, LayerRecord* layer, const char* path);
// Every frame of a GIF file lands in the layer's frame table (entry n for
// frame n, LAYER_GIF_FRAMES entries) as one block: this header, then the
// frame's palette indexes row by row top-down (width x height bytes, from
// byte 1024; GifFrameIndexes). The block is width x height + 1040 bytes and
// zero-filled before the frame is stored.
struct GifFrameRecord {
  uint32_t left, top, width, height;
  uint32_t disposal;          // graphic control: (packed & 0x1C) >> 2
  uint32_t transparentFlag;   // graphic control: packed & 1
  uint32_t delay;             // 1/100 s
  uint32_t transparentIndex;
  uint32_t loopCount;         // from the NETSCAPE application block
  uint32_t unused[7];
  uint8_t palette[768];       // the 256 RGB entries in effect for the frame
  uint8_t unused2[192];
};
static_assert(sizeof(GifFrameRecord) == 1024 && offsetof(GifFrameRecord, palette) == 64);
inline uint8_t* GifFrameIndexes(GifFrameRecord* frame) { return reinterpret_cast<uint8_t*>(frame) + sizeof(GifFrameRecord); }
inline const uint8_t* GifFrameIndexes(const GifFrameRecord* frame) {
  return reinterpret_cast<const uint8_t*>(frame) + sizeof(GifFrameRecord);
}
// All frame records one file may store together; past it the file is
// refused like a failed allocation.
constexpr uint64_t GIF_FRAME_BYTES_MAX = uint64_t{256} << 20;

// GIF: every frame into the frame table, frame 0 drawn into a logical-screen
// sized image (cleared first, the frame clipped to it). Extensions of any
// label are skipped over their sub-blocks. After the first image, whatever
// cannot be read (an unknown block, a broken frame, frames passing
// GIF_FRAME_BYTES_MAX, the end of the data) ends the file there; before it,
// DECODE_DAMAGED, as for data that end inside the first image (which is
// still drawn). A screen or frame side above 8192, a large frame whose LZW
// data cannot give its pixels, or a large screen its frames cannot fill
// report 100091 (fatal, with the path) and -1; no image buffer gives 1.
int32_t DecodeGif(const FileLocation& file, LayerRecord* layer, const char* path);

// kim: the 56-byte header, then the two planes (on drawing workers 0 and 1
// when two or more run). Every box it shows names the file; a large image
// whose packed planes cannot give it reports 100091.
constexpr uint32_t KIM_HEADER_SIZE = 56;
int32_t DecodeKim(const FileLocation& file, LayerRecord* layer, const char* path);
// E-mote model: a cleared 2 x 2 image; while the E-mote driver is bound,
// also a player made from the bytes (attachment kind E-mote, the previous
// player released). -1 when no image or no player could be made (the load
// failure box shown).
int32_t LoadEmoteModel(const FileLocation& file, LayerRecord* layer, const char* path);
// Reports 100220 (fatal, with the path) and returns -1; the decoder thread
// ends after it.
int32_t RejectPsd(const FileLocation& file, LayerRecord* layer, const char* path);
