// The movie decoder over FFmpeg: one source type over read and size
// callbacks, shared by the layer movies' library, the window video player,
// the movie fuzz target and the benchmarks.
//
// A source opens one stream of a container (the best video or the best
// audio stream) through a custom AVIO: no file or protocol is opened by
// name, and only the containers and decoders games ship are accepted.
// This file includes nothing of the engine, so the movie library compiles it
// into itself.
#pragma once

#include <cstdint>

struct AVFrame;

struct AvInput {
  void* context;
  // Copies up to `length` bytes at `offset` into `dst`; the bytes copied,
  // 0 at the end, negative on a read error.
  int64_t (*read)(void* context, uint8_t* dst, int64_t offset, int32_t length);
  // The input's size in bytes, negative when unknown.
  int64_t (*size)(void* context);
};

enum AvStreamKind : uint8_t { AV_STREAM_VIDEO = 0, AV_STREAM_AUDIO = 1 };

// Pictures over this on a side are refused.
constexpr int32_t kAvMaxSide = 8192;

struct AvSource;

// Why a source did not open.
enum AvOpenError : uint8_t {
  AV_OPEN_OK = 0,
  AV_OPEN_NO_FFMPEG,     // FFmpeg's libraries could not be loaded
  AV_OPEN_EMPTY,         // the input has no bytes
  AV_OPEN_UNREADABLE,    // the input's read failed
  AV_OPEN_NOT_A_MOVIE,   // no container on the list recognises it
  AV_OPEN_DAMAGED,       // the container's streams cannot be read
  AV_OPEN_NO_STREAM,     // no stream of the kind
  AV_OPEN_UNSUPPORTED,   // the stream's codec is not on the list or does not open
  AV_OPEN_TOO_LARGE,     // pictures over kAvMaxSide
  AV_OPEN_NO_PICTURE,    // no picture decodes (a cut or damaged stream)
  AV_OPEN_NO_MEMORY,
  AV_OPEN_ERROR_COUNT
};

// Opens the best stream of the kind; a video source has decoded its first
// frame. Null when the container or the decoder is not on the lists, the
// stream is missing, or (video) no picture decodes; `why` (when given) then
// says which. `threads`: the video decoder's frame threads (1 for none).
// FFmpeg's own messages are silenced when it is loaded: a damaged file
// would otherwise write one line per damaged page to stderr.
AvSource* AvOpen(const AvInput& input, AvStreamKind kind, int32_t threads, AvOpenError* why = nullptr);
void AvClose(AvSource* source);

// The picture size of the first frame.
int32_t AvVideoWidth(const AvSource* source);
int32_t AvVideoHeight(const AvSource* source);
// Frames per second as the stream gives it (0 when unknown).
double AvFrameRate(const AvSource* source);
// The stream's length in seconds from its first frame: from the container's
// timestamps, or from one scan of the packets when the container only
// estimated it. Video sources only; the source is back at its first frame.
double AvVideoDuration(AvSource* source);
// The metadata title, else the encoder text, else "".
const char* AvComment(const AvSource* source);

// The next picture in presentation order, owned by the source until the
// next call, with its time in seconds from the first frame. Null at the end
// of the stream. Packets that fail to decode are skipped.
const AVFrame* AvNextVideoFrame(AvSource* source, double* time);
// Positions the source so that the next frame is at most `seconds`: the
// keyframe before it when the index knows one past `after` (the time of the
// frame held), else the very start when `seconds` is before `after`.
// Returns true when the source moved.
bool AvSeekVideo(AvSource* source, double seconds, double after);
// The keyframe time at or before `seconds` that the index knows, or -1.
double AvKeyframeBefore(AvSource* source, double seconds);
// Back to the first frame.
bool AvRewind(AvSource* source);

// Sound: source rate and channels, and the length in source samples (0 when
// unknown).
int32_t AvAudioRate(const AvSource* source);
int32_t AvAudioChannels(const AvSource* source);
int64_t AvAudioSamples(const AvSource* source);
// Decodes into `frames` interleaved 16-bit stereo frames at `rate` (fixed at
// the first call); returns the frames written, fewer only at the end.
int32_t AvReadAudio(AvSource* source, int32_t rate, int16_t* out, int32_t frames);

// Conversion of pictures to BGRA (bilinear, the frame's matrix and range).
struct AvScaler;
AvScaler* AvScalerCreate();
void AvScalerFree(AvScaler* scaler);
// Converts `frame` to `width` x `height` BGRA at `dst`, `stride` bytes per
// row. False when the picture's format cannot be converted.
bool AvConvert(AvScaler* scaler, const AVFrame* frame, int32_t width, int32_t height, uint8_t* dst, int32_t stride);
// FFmpeg's frame calls, for callers that hold frames of their own
// (av_frame_alloc, av_frame_free, av_frame_ref, av_frame_unref,
// av_frame_move_ref). AvFrameAlloc is null when FFmpeg cannot be loaded;
// freeing a null frame does nothing.
AVFrame* AvFrameAlloc();
void AvFrameFree(AVFrame** frame);
int AvFrameRef(AVFrame* dst, const AVFrame* src);
void AvFrameUnref(AVFrame* frame);
void AvFrameMoveRef(AVFrame* dst, AVFrame* src);
// The picture size of a decoded frame.
int32_t AvFrameWidth(const AVFrame* frame);
int32_t AvFrameHeight(const AVFrame* frame);
