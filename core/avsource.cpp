/*
 * Decodes one video or audio stream from bytes supplied through an AvInput reader, using FFmpeg
 * libraries opened at run time into the g_av table of function pointers. An AvSource owns a custom
 * AVIO whose callbacks read through the input, plus the format, codec, packet and frame objects.
 * OpenDemuxer probes and opens the container, allowing only the listed formats and decoders.
 * DecodeNext then pulls packets until the decoder yields a frame. Video is decoded one frame ahead
 * into a peek frame after each open or seek; audio is resampled to interleaved stereo 16-bit
 * samples in a pending buffer that AvReadAudio drains. AvScaler turns a decoded frame into BGRA at
 * a chosen size, and every FFmpeg call needs LoadFfmpeg to have succeeded first.
 */
#include "core/avsource.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/syslib.h"

namespace {

// FFmpeg is opened at the first movie, not linked: its libraries and theirs
// (a hundred shared objects) would otherwise be loaded and relocated at every
// start of a game that shows no movie. Each entry has the type its header
// declares, so every call is still checked when this file compiles.
#define KT_FFMPEG_CALLS(X) \
  X(av_channel_layout_check) X(av_channel_layout_copy) X(av_channel_layout_default) X(av_channel_layout_uninit) \
  X(av_log_set_level) X(av_dict_get) X(av_find_best_stream) X(av_frame_alloc) X(av_frame_free) \
  X(av_frame_move_ref) X(av_frame_ref) X(av_frame_unref) X(av_free) X(av_freep) \
  X(av_index_search_timestamp) X(av_malloc) X(av_opt_set) X(av_opt_set_int) X(av_probe_input_buffer2) \
  X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_read_frame) \
  X(av_rescale) X(av_rescale_q) X(av_seek_frame) X(av_strdup) \
  X(avcodec_alloc_context3) X(avcodec_flush_buffers) X(avcodec_free_context) X(avcodec_open2) \
  X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_send_packet) X(avformat_alloc_context) \
  X(avformat_close_input) X(avformat_find_stream_info) X(avformat_free_context) X(avformat_index_get_entry) X(avformat_open_input) \
  X(avio_alloc_context) X(avio_context_free) X(swr_alloc_set_opts2) X(swr_convert) \
  X(swr_free) X(swr_get_out_samples) X(swr_init) X(sws_freeContext) \
  X(sws_getCoefficients) X(sws_getContext) X(sws_scale) X(sws_setColorspaceDetails)

// LoadFfmpegOnce fills one pointer here for each name in KT_FFMPEG_CALLS, and each call site then
// goes through g_av.
struct FfmpegCalls {
#define KT_FFMPEG_FIELD(name) decltype(&::name) name;
  KT_FFMPEG_CALLS(KT_FFMPEG_FIELD)
#undef KT_FFMPEG_FIELD
};

// Starts all null and is assigned as a whole only once every symbol was found, so a failed load
// never leaves it half filled.
FfmpegCalls g_av{};

// The libraries of the major versions this file compiled against.
#define KT_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
// Sonames built from the major version macros, so a major of N for avcodec gives
// "libavcodec.so.N".
constexpr const char* kFfmpegLibraries[] = {
    KT_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), KT_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    KT_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), KT_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
    KT_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR)};
#undef KT_SONAME

// Opens every library in turn and gives up at the first that fails. It then looks up each symbol
// across all the handles into a local table, and copies that table to g_av only when every lookup
// succeeded.
bool LoadFfmpegOnce() {
  void* handles[std::size(kFfmpegLibraries)] = {};
  for (size_t i = 0; i < std::size(kFfmpegLibraries); ++i) {
    // RTLD_NOW resolves every symbol at load time, so a library with unmet dependencies fails here
    // instead of during a movie. RTLD_LOCAL keeps FFmpeg's symbols out of the global namespace.
    handles[i] = OpenSystemLibrary(kFfmpegLibraries[i], RTLD_NOW | RTLD_LOCAL, "movies need");
    if (!handles[i]) return false;
  }
  FfmpegCalls calls{};
  bool complete = true;
  // The generic lambda takes each field's own pointer type. Because the results are ANDed, every
  // lookup still runs, but one failure fails the load.
  auto find = [&](const char* name, auto* slot) {
    complete &= FillSystemLibrarySlot(handles, std::size(handles), kFfmpegLibraries[0], name, slot);
  };
#define KT_FFMPEG_FIND(name) find(#name, &calls.name);
  KT_FFMPEG_CALLS(KT_FFMPEG_FIND)
#undef KT_FFMPEG_FIND
  if (!complete) return false;
  g_av = calls;
  // Every failure that matters comes back to the caller as a result, which
  // the engine reports in its own log; FFmpeg's lines (one per damaged page
  // of a damaged file) would only reach the terminal.
  g_av.av_log_set_level(AV_LOG_QUIET);
  return true;
}

// True once FFmpeg is loaded; the first call loads it (the libraries stay
// loaded until the program ends). Thread-safe.
bool LoadFfmpeg() {
  // A function-local static is initialised once, even under concurrent calls. A failed load is
  // remembered as false and never retried.
  static const bool loaded = LoadFfmpegOnce();
  return loaded;
}

}  // namespace

namespace {

// The containers and decoders games ship; anything else (pictures,
// subtitles, playlists, network references) fails to open.
constexpr char kFormatList[] = "ogg,matroska,webm,mov,mp4,mpeg,mpegts,mpegvideo,asf,avi";
// DecoderList joins these names into the codec whitelist, and DecoderAllowed compares the chosen
// decoder against them by exact name.
constexpr const char* kDecoders[] = {
    "mpeg1video", "mpeg2video", "mpeg4", "msmpeg4v1", "msmpeg4v2", "msmpeg4", "h264", "hevc", "vp8",
    "vp9", "theora", "wmv1", "wmv2", "wmv3", "vc1",
    "mp2", "mp2float", "mp3", "mp3float", "aac", "aac_fixed", "ac3", "ac3_fixed", "vorbis", "opus", "flac",
    "wmav1", "wmav2", "pcm_u8", "pcm_s8", "pcm_s16le", "pcm_s16be", "pcm_s24le", "pcm_s24be", "pcm_s32le",
    "pcm_s32be", "pcm_f32le", "pcm_f32be", "pcm_f64le", "pcm_alaw", "pcm_mulaw", "pcm_dvd", "pcm_bluray"};
// The size of the AVIO buffer, which is the buffer handed to ReadPacket.
constexpr int32_t kAvioBufferSize = 32768;
// Frames over this many pixels are refused by the decoders.
constexpr int64_t kMaxPixels = int64_t{1} << 28;
// Consecutive decode errors after which a stream counts as ended.
constexpr int32_t kMaxDecodeErrors = 256;

// Joins kDecoders with commas, giving "mpeg1video,mpeg2video,...".
std::string DecoderList() {
  std::string list;
  for (const char* name : kDecoders) {
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

// Whether one of a container's names (a list such as "mov,mp4,m4a") is on
// the list games ship.
bool FormatAllowed(const char* names) {
  // The items of a comma-separated list, one at a time.
  auto each = [](std::string_view list, auto&& visit) {
    // The test "at <= size" still reaches the last item. Empty items, such as those from ",," or a
    // trailing comma, are skipped because end == at. For "mov,mp4,m4a" (size 11) the items span
    // 0–3, 4–7 and 8–11, and then at becomes 12 and the loop stops.
    for (size_t at = 0; at <= list.size();) {
      const size_t end = std::min(list.find(',', at), list.size());
      if (end > at && visit(list.substr(at, end - at))) return true;
      at = end + 1;
    }
    return false;
  };
  // A null name list counts as empty and so is refused. Any single exact match is enough, so
  // "mov,mp4,m4a" passes on "mov".
  return each(names ? names : "", [&](std::string_view name) {
    return each(kFormatList, [&](std::string_view allowed) { return allowed == name; });
  });
}

// A null codec, which is what av_find_best_stream leaves when it found no decoder, is refused.
bool DecoderAllowed(const AVCodec* codec) {
  if (!codec) return false;
  for (const char* name : kDecoders) {
    if (strcmp(codec->name, name) == 0) return true;
  }
  return false;
}

}  // namespace

// One per opened stream; AvOpen creates it and AvClose frees it with everything it owns. The field
// position is shared by the two AVIO callbacks: SeekPacket sets it and ReadPacket reads from it
// and advances it.
struct AvSource {
  AvInput input{};
  AvStreamKind kind = AV_STREAM_VIDEO;
  int32_t threads = 1;
  int64_t position = 0;

  AVIOContext* avio = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  // Holds -1 whenever no demuxer is open; AvFrameRate checks for this.
  int32_t stream = -1;
  AVPacket* packet = nullptr;
  bool readFailed = false;  // the input's read failed (during the open)
  bool inputEnded = false;  // the flush packet has been sent
  bool decoderEnded = false;

  // Video: the frame handed out, a frame decoded ahead (after an open or a
  // seek), their times.
  AVFrame* frame = nullptr;
  // A frame decoded ahead; while havePeek is set, AvNextVideoFrame hands this frame out instead of
  // decoding a new one.
  AVFrame* peek = nullptr;
  bool havePeek = false;
  // Subtracted from every reported time, so the first frame is at 0 seconds.
  double firstTime = 0;  // seconds of the first frame on the stream's clock
  // Time of the frame handed out last; FrameTime steps on from it when a frame carries no
  // timestamp.
  double lastTime = 0;
  int32_t width = 0, height = 0;
  // Stays -1 until AvVideoDuration computes it; after that the result is cached.
  double duration = -1;

  // Audio: the resampler and the converted frames not yet handed out.
  SwrContext* swr = nullptr;
  // Set by the first AvReadAudio call; the rate arguments of later calls are not used.
  int32_t outRate = 0;
  // The input shape the resampler was built for. A swrFormat of -1 forces SetUpResampler to build
  // it again.
  int32_t swrFormat = -1, swrRate = 0, swrChannels = 0;
  // Interleaved stereo samples, two int16 per frame. pendingRead counts samples, not frames,
  // already copied out.
  std::vector<int16_t> pending;
  size_t pendingRead = 0;
  // Set once the decoder has ended and the resampler's remainder was drained. From then on
  // AvReadAudio returns 0 until AvRewind.
  bool audioFlushed = false;
  std::string comment;
};

namespace {

// A negative count from the input sets readFailed, which OpenDemuxer uses to tell unreadable input
// from damaged input. A count of 0 is reported as end of file, and a count above size is clamped
// before position advances.
int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  AvSource* s = static_cast<AvSource*>(opaque);
  if (size <= 0) return 0;
  int64_t n = s->input.read(s->input.context, buffer, s->position, size);
  if (n < 0) {
    s->readFailed = true;
    return AVERROR(EIO);
  }
  if (n == 0) return AVERROR_EOF;
  if (n > size) n = size;
  s->position += n;
  return static_cast<int>(n);
}

// Only moves position, and the next ReadPacket reads from there. SEEK_END and AVSEEK_SIZE need
// input.size; with a size of 1000, SEEK_END with -16 gives 984. AVSEEK_FORCE is masked off so that
// whence compares against the plain constants.
int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
  AvSource* s = static_cast<AvSource*>(opaque);
  const int64_t size = s->input.size ? s->input.size(s->input.context) : -1;
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return size >= 0 ? size : AVERROR(ENOSYS);
  int64_t target;
  if (whence == SEEK_SET) {
    target = offset;
  } else if (whence == SEEK_CUR) {
    target = s->position + offset;
  } else if (whence == SEEK_END && size >= 0) {
    target = size + offset;
  } else {
    return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  s->position = target;
  return target;
}

// Each pointer is checked, so this also undoes a partly finished OpenDemuxer. The buffer is freed
// through the context's own pointer because FFmpeg may have replaced it, and avio_context_free
// does not free it.
void CloseDemuxer(AvSource* s) {
  if (s->codec) g_av.avcodec_free_context(&s->codec);
  if (s->format) g_av.avformat_close_input(&s->format);
  if (s->avio) {
    g_av.av_freep(&s->avio->buffer);
    g_av.avio_context_free(&s->avio);
  }
  s->stream = -1;
}

// Opens the container and the stream's decoder: AV_OPEN_OK, or why not.
AvOpenError OpenDemuxer(AvSource* s) {
  // Reopen reuses the source, so reading restarts at byte 0 with all the end and failure flags
  // cleared.
  s->position = 0;
  s->inputEnded = s->decoderEnded = false;
  s->readFailed = false;
  uint8_t* buffer = static_cast<uint8_t*>(g_av.av_malloc(kAvioBufferSize));
  if (!buffer) return AV_OPEN_NO_MEMORY;
  // Write flag 0 with no write callback; s is the opaque value through which ReadPacket and
  // SeekPacket reach the input and position.
  s->avio = g_av.avio_alloc_context(buffer, kAvioBufferSize, 0, s, ReadPacket, nullptr, SeekPacket);
  if (!s->avio) {
    g_av.av_free(buffer);
    return AV_OPEN_NO_MEMORY;
  }
  AVFormatContext* format = g_av.avformat_alloc_context();
  // On this failure s->avio is already stored, so a later CloseDemuxer frees it.
  if (!format) return AV_OPEN_NO_MEMORY;
  format->pb = s->avio;
  // With AVFMT_FLAG_CUSTOM_IO set, avformat_close_input leaves pb alone, so CloseDemuxer frees the
  // AVIO itself.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->format_whitelist = g_av.av_strdup(kFormatList);
  format->codec_whitelist = g_av.av_strdup(DecoderList().c_str());
  // The "none" protocol list lets the demuxer open no further resources, so a container cannot
  // pull in other files or URLs.
  format->protocol_whitelist = g_av.av_strdup("none");
  // The container is probed first, so that bytes no container on the list
  // recognises tell apart from a recognised one whose headers cannot be
  // read (a cut or damaged file). The probe's bytes stay in the AVIO for
  // the open.
  const AVInputFormat* found = nullptr;
  // Empty URL, offset 0, and a maximum probe size of 0, which means FFmpeg's default. On failure
  // the result is UNREADABLE if a read failed, EMPTY if the input reports size 0, and NOT_A_MOVIE
  // otherwise.
  if (g_av.av_probe_input_buffer2(s->avio, &found, "", nullptr, 0, 0) < 0 || !found ||
      !FormatAllowed(found->name)) {
    g_av.avformat_free_context(format);
    if (s->readFailed) return AV_OPEN_UNREADABLE;
    return s->input.size && s->input.size(s->input.context) == 0 ? AV_OPEN_EMPTY : AV_OPEN_NOT_A_MOVIE;
  }
  // avformat_open_input frees the context when it fails.
  if (g_av.avformat_open_input(&format, nullptr, found, nullptr) < 0) {
    return s->readFailed ? AV_OPEN_UNREADABLE : AV_OPEN_DAMAGED;
  }
  // Stored only after a successful open. Before this point, failures free the context locally;
  // from here on, CloseDemuxer closes it.
  s->format = format;
  if (g_av.avformat_find_stream_info(format, nullptr) < 0) return AV_OPEN_DAMAGED;
  const AVMediaType type = s->kind == AV_STREAM_VIDEO ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  const AVCodec* decoder = nullptr;
  // Passing decoder_ret makes FFmpeg also choose a decoder. AVERROR_STREAM_NOT_FOUND means the
  // file has no stream of the wanted type, while any other error, or a decoder not on the list,
  // becomes UNSUPPORTED.
  const int index = g_av.av_find_best_stream(format, type, -1, -1, &decoder, 0);
  if (index == AVERROR_STREAM_NOT_FOUND) return AV_OPEN_NO_STREAM;
  if (index < 0 || !DecoderAllowed(decoder)) return AV_OPEN_UNSUPPORTED;
  AVStream* st = format->streams[index];
  // The declared size is checked before the decoder opens; DecodeNext checks the size of every
  // decoded frame again.
  if (type == AVMEDIA_TYPE_VIDEO &&
      (st->codecpar->width > kAvMaxSide || st->codecpar->height > kAvMaxSide)) {
    return AV_OPEN_TOO_LARGE;
  }
  // Packets of the other streams are discarded by the demuxer; DecodeNext still filters by stream
  // index.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
  }
  s->stream = index;
  s->codec = g_av.avcodec_alloc_context3(decoder);
  if (!s->codec) return AV_OPEN_NO_MEMORY;
  if (g_av.avcodec_parameters_to_context(s->codec, st->codecpar) < 0) return AV_OPEN_UNSUPPORTED;
  // Gives the decoder the stream's time base, so frame timestamps stay in the units TimeOf
  // converts.
  s->codec->pkt_timebase = st->time_base;
  if (type == AVMEDIA_TYPE_VIDEO) {
    // Frame threading is used for video only, with at least one thread; audio always decodes on a
    // single thread.
    s->codec->thread_count = s->threads < 1 ? 1 : s->threads;
    s->codec->thread_type = FF_THREAD_FRAME;
  } else {
    s->codec->thread_count = 1;
  }
  // 2^28 is 268,435,456 pixels. The decoder also gets the same codec whitelist as the container.
  g_av.av_opt_set_int(s->codec, "max_pixels", kMaxPixels, 0);
  g_av.av_opt_set(s->codec, "codec_whitelist", DecoderList().c_str(), 0);
  if (g_av.avcodec_open2(s->codec, decoder, nullptr) < 0) return AV_OPEN_UNSUPPORTED;
  return AV_OPEN_OK;
}

// Converts a timestamp to seconds; for example, ts 90000 with a time base of 1/90000 gives 1.0.
double TimeOf(const AvSource* s, int64_t ts) {
  const AVRational tb = s->format->streams[s->stream]->time_base;
  return static_cast<double>(ts) * tb.num / tb.den;
}

// Decodes the stream's next frame into `out`. False at the end.
bool DecodeNext(AvSource* s, AVFrame* out) {
  // Alternates receive and send: EAGAIN means the decoder needs a packet. After the input ends, a
  // null packet flushes the decoder, whose remaining frames come out until AVERROR_EOF. The error
  // count runs for the whole call and ends the stream above kMaxDecodeErrors. Once decoderEnded is
  // set, every call returns false until OpenDemuxer or AvSeekVideo clears it.
  if (!s->codec || s->decoderEnded) return false;
  int32_t errors = 0;
  for (;;) {
    int r = g_av.avcodec_receive_frame(s->codec, out);
    if (r == 0) {
      // A picture of unusable size is dropped and counted as an error instead of being handed out.
      if (s->kind == AV_STREAM_VIDEO &&
          (out->width <= 0 || out->height <= 0 || out->width > kAvMaxSide || out->height > kAvMaxSide)) {
        g_av.av_frame_unref(out);
        if (++errors > kMaxDecodeErrors) break;
        continue;
      }
      return true;
    }
    if (r == AVERROR_EOF) break;
    if (r != AVERROR(EAGAIN)) {
      if (++errors > kMaxDecodeErrors) break;
      continue;
    }
    // The decoder wants input but the flush packet was already sent, so nothing more can come.
    if (s->inputEnded) break;
    r = g_av.av_read_frame(s->format, s->packet);
    if (r < 0) {
      // Any read error, end of file included, counts as the end of the input.
      s->inputEnded = true;
      g_av.avcodec_send_packet(s->codec, nullptr);
      continue;
    }
    if (s->packet->stream_index == s->stream) {
      // A failed send is only counted; the packet is released on every path.
      if (g_av.avcodec_send_packet(s->codec, s->packet) < 0 && ++errors > kMaxDecodeErrors) {
        g_av.av_packet_unref(s->packet);
        break;
      }
    }
    g_av.av_packet_unref(s->packet);
  }
  s->decoderEnded = true;
  return false;
}

// Uses best_effort_timestamp, then pts. Without either, it steps one frame on from lastTime at the
// stream's rate, or at 30 fps when the rate is unknown; for example, 25 fps after 2.0 s gives
// 2.04.
double FrameTime(AvSource* s, const AVFrame* f) {
  const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  if (ts == AV_NOPTS_VALUE) {
    const double fps = AvFrameRate(s);
    return s->lastTime + (fps > 0 ? 1.0 / fps : 1.0 / 30.0);
  }
  return TimeOf(s, ts) - s->firstTime;
}

// Decodes the first picture after a (re)open or seek into the peek frame.
bool PeekFirst(AvSource* s) {
  // Released first so that peek holds only the new picture; havePeek ends up false when the stream
  // yields none.
  g_av.av_frame_unref(s->peek);
  s->havePeek = DecodeNext(s, s->peek);
  return s->havePeek;
}

// Restarts from byte 0 and, for video, decodes the first picture again. firstTime, width and
// height stay as AvOpen set them.
bool Reopen(AvSource* s) {
  CloseDemuxer(s);
  if (OpenDemuxer(s) != AV_OPEN_OK) return false;
  if (s->kind == AV_STREAM_VIDEO) return PeekFirst(s);
  return true;
}

}  // namespace

// Without a read callback, why becomes UNREADABLE; when FFmpeg cannot be loaded, it becomes
// NO_FFMPEG. For video, the first picture is decoded here to learn its size and first timestamp.
// Every failure goes through AvClose, which frees whatever was already made.
AvSource* AvOpen(const AvInput& input, AvStreamKind kind, int32_t threads, AvOpenError* why) {
  AvOpenError error = AV_OPEN_OK;
  if (why) *why = AV_OPEN_OK;
  if (!input.read || !LoadFfmpeg()) {
    if (why) *why = input.read ? AV_OPEN_NO_FFMPEG : AV_OPEN_UNREADABLE;
    return nullptr;
  }
  AvSource* s = new AvSource;
  s->input = input;
  s->kind = kind;
  s->threads = threads;
  s->packet = g_av.av_packet_alloc();
  s->frame = g_av.av_frame_alloc();
  s->peek = g_av.av_frame_alloc();
  // If any of the three allocations failed, the result is NO_MEMORY without an open attempt.
  error = s->packet && s->frame && s->peek ? OpenDemuxer(s) : AV_OPEN_NO_MEMORY;
  bool ok = error == AV_OPEN_OK;
  if (ok && kind == AV_STREAM_VIDEO) {
    ok = PeekFirst(s);
    if (!ok) error = AV_OPEN_NO_PICTURE;
    if (ok) {
      const int64_t ts =
          s->peek->best_effort_timestamp != AV_NOPTS_VALUE ? s->peek->best_effort_timestamp : s->peek->pts;
      // A first frame without a timestamp leaves firstTime at 0, so times are reported on the
      // stream's own clock.
      s->firstTime = ts != AV_NOPTS_VALUE ? TimeOf(s, ts) : 0.0;
      s->width = s->peek->width;
      s->height = s->peek->height;
    }
  }
  if (ok) {
    // Looked up in order: container title, stream title, container encoder, stream encoder. The
    // first entry found wins; with none, the comment stays empty.
    const AVDictionary* meta = s->format->metadata;
    const AVDictionaryEntry* e = g_av.av_dict_get(meta, "title", nullptr, 0);
    if (!e) e = g_av.av_dict_get(s->format->streams[s->stream]->metadata, "title", nullptr, 0);
    if (!e) e = g_av.av_dict_get(meta, "encoder", nullptr, 0);
    if (!e) e = g_av.av_dict_get(s->format->streams[s->stream]->metadata, "encoder", nullptr, 0);
    if (e && e->value) s->comment = e->value;
  }
  if (!ok) {
    if (why) *why = error;
    AvClose(s);
    return nullptr;
  }
  return s;
}

// Accepts null; releases the demuxer, then the packet, frames and resampler, then the source
// itself.
void AvClose(AvSource* s) {
  if (!s) return;
  CloseDemuxer(s);
  g_av.av_packet_free(&s->packet);
  g_av.av_frame_free(&s->frame);
  g_av.av_frame_free(&s->peek);
  g_av.swr_free(&s->swr);
  delete s;
}

int32_t AvVideoWidth(const AvSource* s) { return s ? s->width : 0; }
int32_t AvVideoHeight(const AvSource* s) { return s ? s->height : 0; }

// Prefers avg_frame_rate when both its parts are positive, else uses r_frame_rate; 30000/1001
// gives about 29.97. Returns 0 when neither is valid.
double AvFrameRate(const AvSource* s) {
  if (!s || !s->format || s->stream < 0) return 0;
  const AVStream* st = s->format->streams[s->stream];
  AVRational r = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (r.num <= 0 || r.den <= 0) return 0;
  return static_cast<double>(r.num) / r.den;
}

const char* AvComment(const AvSource* s) { return s ? s->comment.c_str() : ""; }

// The container's duration, in AV_TIME_BASE microseconds, is used unless it was estimated from the
// bitrate. Otherwise one pass over the packets finds the largest pts (or dts) plus packet
// duration. That pass uses up the demuxer, so Reopen restarts the stream and the next frame handed
// out is the first again. For example, start 0, duration 10 s and firstTime 0.5 give 9.5.
double AvVideoDuration(AvSource* s) {
  if (!s || s->kind != AV_STREAM_VIDEO || !s->format) return 0;
  if (s->duration >= 0) return s->duration;
  double end = -1;
  const AVFormatContext* f = s->format;
  if (f->duration > 0 && f->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    const double start = f->start_time != AV_NOPTS_VALUE ? static_cast<double>(f->start_time) / AV_TIME_BASE : 0.0;
    end = start + static_cast<double>(f->duration) / AV_TIME_BASE;
  } else {
    // The container only estimated its length: one pass over the packets.
    while (g_av.av_read_frame(s->format, s->packet) >= 0) {
      if (s->packet->stream_index == s->stream) {
        const int64_t ts = s->packet->pts != AV_NOPTS_VALUE ? s->packet->pts : s->packet->dts;
        if (ts != AV_NOPTS_VALUE) {
          const double t = TimeOf(s, ts + (s->packet->duration > 0 ? s->packet->duration : 0));
          if (t > end) end = t;
        }
      }
      g_av.av_packet_unref(s->packet);
    }
    if (!Reopen(s)) {
      s->duration = 0;
      return 0;
    }
  }
  s->duration = end > s->firstTime ? end - s->firstTime : 0.0;
  return s->duration;
}

// The returned frame belongs to the source and stays valid until the next call, AvRewind or
// AvClose releases it. A peeked frame is handed out before anything new is decoded.
const AVFrame* AvNextVideoFrame(AvSource* s, double* time) {
  if (!s || s->kind != AV_STREAM_VIDEO) return nullptr;
  g_av.av_frame_unref(s->frame);
  if (s->havePeek) {
    g_av.av_frame_move_ref(s->frame, s->peek);
    s->havePeek = false;
  } else if (!DecodeNext(s, s->frame)) {
    return nullptr;
  }
  s->lastTime = FrameTime(s, s->frame);
  if (time) *time = s->lastTime;
  return s->frame;
}

// Turns relative seconds back into stream units, truncating toward zero (5 s with a time base of
// 1/1000 and firstTime 0 gives 5000). It then searches the index backward for the entry at or
// before that point, and returns -1 when there is none or the entry is not a keyframe.
double AvKeyframeBefore(AvSource* s, double seconds) {
  if (!s || !s->format) return -1;
  AVStream* st = s->format->streams[s->stream];
  const int64_t ts = static_cast<int64_t>((seconds + s->firstTime) * st->time_base.den / st->time_base.num);
  const int i = g_av.av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
  if (i < 0) return -1;
  const AVIndexEntry* e = g_av.avformat_index_get_entry(st, i);
  if (!e || !(e->flags & AVINDEX_KEYFRAME)) return -1;
  return TimeOf(s, e->timestamp) - s->firstTime;
}

// Clears the audio buffer and frees the resampler so the next audio frame builds it again; outRate
// is kept. Then reopens from byte 0.
bool AvRewind(AvSource* s) {
  if (!s) return false;
  g_av.av_frame_unref(s->frame);
  s->pending.clear();
  s->pendingRead = 0;
  s->audioFlushed = false;
  g_av.swr_free(&s->swr);
  s->swrFormat = -1;
  return Reopen(s);
}

// A target before `after` rewinds. Otherwise it seeks only when a keyframe before the target lies
// past `after`: with after 3.0 and target 10, a keyframe at 8 is used, but one at 2.5 returns
// false without moving. After the seek the decoder is flushed and the end flags are cleared so
// DecodeNext runs again.
bool AvSeekVideo(AvSource* s, double seconds, double after) {
  if (!s || !s->format || s->kind != AV_STREAM_VIDEO) return false;
  if (seconds < after) return AvRewind(s);
  const double key = AvKeyframeBefore(s, seconds);
  if (key < 0 || key <= after + 1e-6) return false;
  AVStream* st = s->format->streams[s->stream];
  const int64_t ts = static_cast<int64_t>(std::floor((key + s->firstTime) * st->time_base.den / st->time_base.num));
  if (g_av.av_seek_frame(s->format, s->stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
  g_av.avcodec_flush_buffers(s->codec);
  s->inputEnded = s->decoderEnded = false;
  // A seek that lands past the target, or on no picture, starts over.
  if (!PeekFirst(s) || FrameTime(s, s->peek) > seconds + 1e-6) return AvRewind(s);
  return true;
}

int32_t AvAudioRate(const AvSource* s) { return s && s->codec && s->kind == AV_STREAM_AUDIO ? s->codec->sample_rate : 0; }
int32_t AvAudioChannels(const AvSource* s) {
  return s && s->codec && s->kind == AV_STREAM_AUDIO ? s->codec->ch_layout.nb_channels : 0;
}
// Counts samples at the decoder's own rate, not outRate. It uses the stream duration, else the
// container duration; for example, 2.5 s at 44100 Hz gives 110250.
int64_t AvAudioSamples(const AvSource* s) {
  if (!s || !s->format || s->kind != AV_STREAM_AUDIO) return 0;
  const AVStream* st = s->format->streams[s->stream];
  const int32_t rate = s->codec->sample_rate;
  if (rate <= 0) return 0;
  if (st->duration > 0) {
    return g_av.av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
  }
  if (s->format->duration > 0) return g_av.av_rescale(s->format->duration, rate, AV_TIME_BASE);
  return 0;
}

namespace {

// Reuses the resampler while format, rate and channel count match. An unspecified or invalid
// channel layout is replaced by the default layout for that count. Output is always stereo S16 at
// the given rate; on failure swr is freed and the caller drops the frame.
bool SetUpResampler(AvSource* s, const AVFrame* f, int32_t rate) {
  if (s->swr && s->swrFormat == f->format && s->swrRate == f->sample_rate &&
      s->swrChannels == f->ch_layout.nb_channels) {
    return true;
  }
  g_av.swr_free(&s->swr);
  AVChannelLayout in{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || g_av.av_channel_layout_check(&f->ch_layout) == 0) {
    g_av.av_channel_layout_default(&in, f->ch_layout.nb_channels);
  } else if (g_av.av_channel_layout_copy(&in, &f->ch_layout) < 0) {
    return false;
  }
  AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
  const int r = g_av.swr_alloc_set_opts2(&s->swr, &out, AV_SAMPLE_FMT_S16, rate, &in,
                                    static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  g_av.av_channel_layout_uninit(&in);
  if (r < 0 || g_av.swr_init(s->swr) < 0) {
    g_av.swr_free(&s->swr);
    return false;
  }
  s->swrFormat = f->format;
  s->swrRate = f->sample_rate;
  s->swrChannels = f->ch_layout.nb_channels;
  return true;
}

// swr_get_out_samples gives an upper bound on output frames, so pending grows by twice that many
// samples and is then cut back to what swr_convert wrote. With a null input and 0 frames, it
// drains the resampler's buffered remainder.
void Resample(AvSource* s, const uint8_t** in, int32_t inFrames) {
  const int out = g_av.swr_get_out_samples(s->swr, inFrames);
  if (out <= 0) return;
  const size_t at = s->pending.size();
  s->pending.resize(at + static_cast<size_t>(out) * 2);
  uint8_t* dst = reinterpret_cast<uint8_t*>(s->pending.data() + at);
  const int n = g_av.swr_convert(s->swr, &dst, out, in, inFrames);
  s->pending.resize(at + static_cast<size_t>(n > 0 ? n : 0) * 2);
}

}  // namespace

// Fills up to `frames` stereo frames (twice as many int16) and returns how many were written,
// fewer only at the end. Each pass first drains pending, then decodes one frame into it. At the
// decoder's end, the resampler is drained once and audioFlushed stops the loop after that
// remainder is read.
int32_t AvReadAudio(AvSource* s, int32_t rate, int16_t* out, int32_t frames) {
  if (!s || s->kind != AV_STREAM_AUDIO || frames <= 0 || rate <= 0) return 0;
  if (s->outRate == 0) s->outRate = rate;
  int32_t written = 0;
  while (written < frames) {
    const size_t have = (s->pending.size() - s->pendingRead) / 2;
    if (have > 0) {
      // Copies min(have, room): with 1000 frames pending and room for 256, it copies 256 frames
      // (1024 bytes), and pendingRead grows by 512.
      const size_t n = have < static_cast<size_t>(frames - written) ? have : static_cast<size_t>(frames - written);
      memcpy(out + static_cast<size_t>(written) * 2, s->pending.data() + s->pendingRead, n * 4);
      s->pendingRead += n * 2;
      written += static_cast<int32_t>(n);
      continue;
    }
    // Reached only when pending is fully read, so emptying it keeps the buffer from growing.
    s->pending.clear();
    s->pendingRead = 0;
    if (s->audioFlushed) break;
    if (!DecodeNext(s, s->frame)) {
      if (s->swr) Resample(s, nullptr, 0);
      s->audioFlushed = true;
      continue;
    }
    // Frames with no samples, or whose resampler cannot be set up, are dropped.
    if (s->frame->nb_samples > 0 && SetUpResampler(s, s->frame, s->outRate)) {
      Resample(s, const_cast<const uint8_t**>(s->frame->extended_data), s->frame->nb_samples);
    }
    g_av.av_frame_unref(s->frame);
  }
  return written;
}

// Caches one swscale context keyed by source size, format and target size. matrix and range
// remember the colour details last applied, with -1 forcing them to be set.
struct AvScaler {
  SwsContext* sws = nullptr;
  int32_t srcW = 0, srcH = 0, srcFormat = -1, dstW = 0, dstH = 0;
  int32_t matrix = -1, range = -1;
};

AvScaler* AvScalerCreate() { return new AvScaler; }

void AvScalerFree(AvScaler* scaler) {
  if (!scaler) return;
  if (scaler->sws) g_av.sws_freeContext(scaler->sws);
  delete scaler;
}

// Loads FFmpeg if needed and returns null when it cannot.
AVFrame* AvFrameAlloc() { return LoadFfmpeg() ? g_av.av_frame_alloc() : nullptr; }

// A null pointer or a null frame is ignored.
void AvFrameFree(AVFrame** frame) {
  if (frame && *frame) g_av.av_frame_free(frame);
}

// The frames given here came from AvFrameAlloc or a source, so FFmpeg is
// loaded.
int AvFrameRef(AVFrame* dst, const AVFrame* src) { return g_av.av_frame_ref(dst, src); }
void AvFrameUnref(AVFrame* frame) { g_av.av_frame_unref(frame); }
void AvFrameMoveRef(AVFrame* dst, AVFrame* src) { g_av.av_frame_move_ref(dst, src); }

int32_t AvFrameWidth(const AVFrame* frame) { return frame ? frame->width : 0; }
int32_t AvFrameHeight(const AVFrame* frame) { return frame ? frame->height : 0; }

// Scales f into dst as BGRA, width by height, with stride bytes per row. A new context also resets
// matrix and range, so the colour details are applied to it. Returns true only when sws_scale
// reports height rows.
bool AvConvert(AvScaler* sc, const AVFrame* f, int32_t width, int32_t height, uint8_t* dst, int32_t stride) {
  if (!sc || !f || !dst || width <= 0 || height <= 0 || width > kAvMaxSide || height > kAvMaxSide ||
      stride < width * 4 || f->width <= 0 || f->height <= 0 || !LoadFfmpeg()) {
    return false;
  }
  if (!sc->sws || sc->srcW != f->width || sc->srcH != f->height || sc->srcFormat != f->format ||
      sc->dstW != width || sc->dstH != height) {
    g_av.sws_freeContext(sc->sws);
    sc->sws = g_av.sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), width, height,
                             AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sc->sws) return false;
    sc->srcW = f->width;
    sc->srcH = f->height;
    sc->srcFormat = f->format;
    sc->dstW = width;
    sc->dstH = height;
    sc->matrix = sc->range = -1;
  }
  int32_t matrix;
  // An unknown colorspace is guessed from the height: 720 rows or more gives BT.709 (as for
  // 1280×720), fewer gives BT.601 (as for 640×480).
  switch (f->colorspace) {
    case AVCOL_SPC_BT709: matrix = SWS_CS_ITU709; break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: matrix = SWS_CS_ITU601; break;
    case AVCOL_SPC_SMPTE240M: matrix = SWS_CS_SMPTE240M; break;
    case AVCOL_SPC_FCC: matrix = SWS_CS_FCC; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: matrix = SWS_CS_BT2020; break;
    default: matrix = f->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601; break;
  }
  const AVPixelFormat pf = static_cast<AVPixelFormat>(f->format);
  // Full range when the frame says JPEG range or the pixel format is one of the YUVJ formats;
  // limited range otherwise.
  const int32_t range = f->color_range == AVCOL_RANGE_JPEG || pf == AV_PIX_FMT_YUVJ420P ||
                                pf == AV_PIX_FMT_YUVJ422P || pf == AV_PIX_FMT_YUVJ444P
                            ? 1
                            : 0;
  if (matrix != sc->matrix || range != sc->range) {
    // Output uses the default coefficients at full range (1). Brightness is 0, and contrast and
    // saturation are 1 << 16, which is 1.0 in 16.16 fixed point.
    g_av.sws_setColorspaceDetails(sc->sws, g_av.sws_getCoefficients(matrix), range, g_av.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    sc->matrix = matrix;
    sc->range = range;
  }
  // BGRA is packed into a single plane, so only the first plane and stride are used.
  uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  return g_av.sws_scale(sc->sws, f->data, f->linesize, 0, f->height, planes, strides) == height;
}
