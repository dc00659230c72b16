// bench_movie: (b) a 1280 x 720 Theora clip through the movie library
// (m_decodeframe at every 30-Hz tick, the rows by the row callback into one
// buffer) against FFmpeg's plain loop over the same bytes through the same
// kind of custom input: av_read_frame, avcodec_send_packet /
// avcodec_receive_frame and sws_scale 1:1 to BGRA, with the same flags and
// colour details, both with two decoder threads. Process CPU time,
// interleaved rounds, medians. Also printed: the engine's copy of a frame
// into a 1280 x 720 layer. It works in its own folder (the build's bin
// folder): it binds OgvLib.dll there and reads ../clips/bench720.ogv.
//
// (c) The window video player plays a 1280 x 720 H.264 clip (4 s) in real
// time, scaled to 960 x 540, idle and with one spinning thread per
// processor: pictures shown and dropped, and the worst lateness. The
// player's sound needs an output, which the benchmark does not open: the
// clock is the monotonic one.
//
// (a) The window video player's decoding (the FFmpeg wrapper: decode, then
// a bilinear conversion to 960 x 540 BGRA) of a 1280 x 720 H.264 clip
// against FFmpeg's plain loop doing the same from the same bytes, and
// against the ffmpeg command with the same scale and pixel format (its CPU
// time from wait4), two decoder threads each. The player's thread, its
// clock and the child window are left out: what is timed is its work per
// picture.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "bench/result.h"
#include "core/avsource.h"
#include "media/videoplayer.h"
#include "platform/childwindow.h"
#include "movie_lib.h"

namespace {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Memory {
  const std::string* bytes;
  int64_t pos = 0;
};

int ReadMemory(void* opaque, uint8_t* buf, int size) {
  Memory* m = static_cast<Memory*>(opaque);
  const int64_t left = static_cast<int64_t>(m->bytes->size()) - m->pos;
  if (left <= 0) return AVERROR_EOF;
  const int n = static_cast<int>(std::min<int64_t>(left, size));
  memcpy(buf, m->bytes->data() + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return n;
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  Memory* m = static_cast<Memory*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(m->bytes->size());
  if (whence == SEEK_SET) m->pos = offset;
  else if (whence == SEEK_CUR) m->pos += offset;
  else if (whence == SEEK_END) m->pos = static_cast<int64_t>(m->bytes->size()) + offset;
  return m->pos;
}

// FFmpeg's plain loop: every frame decoded and converted into one buffer
// (0 x 0: the picture's own size). Returns the frames converted.
int32_t PlainLoop(const std::string& bytes, std::vector<uint8_t>& out, int32_t outW = 0, int32_t outH = 0) {
  Memory m{&bytes};
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(32768));
  AVIOContext* avio = avio_alloc_context(buffer, 32768, 0, &m, ReadMemory, nullptr, SeekMemory);
  AVFormatContext* fmt = avformat_alloc_context();
  fmt->pb = avio;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  int32_t frames = 0;
  if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) == 0 && avformat_find_stream_info(fmt, nullptr) >= 0) {
    const AVCodec* dec = nullptr;
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
    ctx->thread_count = 2;
    ctx->thread_type = FF_THREAD_FRAME;
    avcodec_open2(ctx, dec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    auto drain = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const int32_t w = outW ? outW : frame->width, h = outH ? outH : frame->height;
        if (!sws) {
          sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                               AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
          sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_DEFAULT),
                                   1, 0, 1 << 16, 1 << 16);
          out.resize(static_cast<size_t>(w) * h * 4);
        }
        uint8_t* planes[4] = {out.data()};
        int strides[4] = {w * 4};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        ++frames;
      }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == index) {
        avcodec_send_packet(ctx, pkt);
        drain();
      }
      av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  avformat_close_input(&fmt);
  av_freep(&avio->buffer);
  avio_context_free(&avio);
  return frames;
}

// The movie library: a tick for every frame, rows into one buffer.
int32_t OurLoop(const OgvEntries& e, const std::string& bytes, std::vector<uint8_t>& out) {
  LoadedMovie m(e, bytes);
  const int32_t total = e.m_totalframe(m.video);
  int32_t frames = 0;
  for (int32_t n = 0; n < total; ++n) frames += e.m_decodeframe(m.video, n);
  out = m.pixels;
  return frames;
}

int64_t ReadMemoryAt(void* context, uint8_t* dst, int64_t offset, int32_t length) {
  const std::string* b = static_cast<const std::string*>(context);
  if (offset < 0 || offset >= static_cast<int64_t>(b->size()) || length <= 0) return 0;
  const int64_t n = std::min<int64_t>(length, static_cast<int64_t>(b->size()) - offset);
  memcpy(dst, b->data() + offset, static_cast<size_t>(n));
  return n;
}
int64_t SizeOfMemory(void* context) { return static_cast<int64_t>(static_cast<const std::string*>(context)->size()); }

// The player's decoding: every picture decoded and converted to 960 x 540.
int32_t PlayerLoop(const std::string& bytes, std::vector<uint8_t>& out) {
  AvSource* source = AvOpen(AvInput{const_cast<std::string*>(&bytes), ReadMemoryAt, SizeOfMemory}, AV_STREAM_VIDEO, 2);
  if (!source) return 0;
  AvScaler* scaler = AvScalerCreate();
  out.resize(960 * 540 * 4);
  int32_t frames = 0;
  double time = 0;
  while (const AVFrame* f = AvNextVideoFrame(source, &time)) {
    frames += AvConvert(scaler, f, 960, 540, out.data(), 960 * 4) ? 1 : 0;
  }
  AvScalerFree(scaler);
  AvClose(source);
  return frames;
}

// The ffmpeg command's process CPU time for the same work, in seconds.
double CommandSeconds(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "2", "-i", path.c_str(),
           "-filter_threads", "1", "-vf", "scale=960:540:flags=bilinear,format=bgra", "-f", "null", "-",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  std::error_code error;
  std::filesystem::current_path(std::filesystem::read_symlink("/proc/self/exe", error).parent_path(), error);
  const std::string bytes = ReadClip("bench720.ogv");
  PlatformModule module;
  OgvEntries e{};
  if (bytes.empty() || !BindMovieLibrary(module, e)) {
    fprintf(stderr, "bench_movie: run it in the build's bin folder after building the clips and OgvLib.dll\n");
    return 1;
  }
  std::vector<uint8_t> ours, plain;
  // Once, not timed: both give the same last picture.
  const int32_t n1 = OurLoop(e, bytes, ours), n2 = PlainLoop(bytes, plain);
  printf("frames: ours %d, plain loop %d; last pictures %s\n", n1, n2,
         ours == plain ? "equal" : "DIFFER");
  std::vector<double> tOurs, tPlain;
  for (int round = 0; round < 7; ++round) {
    double t0 = CpuSeconds();
    OurLoop(e, bytes, ours);
    tOurs.push_back(CpuSeconds() - t0);
    t0 = CpuSeconds();
    PlainLoop(bytes, plain);
    tPlain.push_back(CpuSeconds() - t0);
  }
  const double o = Median(tOurs) * 1000 / n1, p = Median(tPlain) * 1000 / n2;
  printf("1280x720 Theora, per frame (process CPU, median of 7, %u processors): movie library %.3f ms, plain loop "
         "%.3f ms\n",
         std::thread::hardware_concurrency(), o, p);
  PrintResult("layer movie 720p Theora decode+convert per frame, ours / plain FFmpeg loop", o, "ms", "plain loop",
              p, o / p, "<= 1.05");

  // The engine's copy of a frame into a layer of the same size.
  std::vector<uint8_t> layer(ours.size());
  const double c0 = CpuSeconds();
  for (int i = 0; i < 200; ++i) {
    for (int y = 0; y < 720; ++y) memcpy(layer.data() + y * 1280 * 4, ours.data() + y * 1280 * 4, 1280 * 4);
  }
  printf("the copy of a 1280x720 frame into a layer: %.3f ms\n", (CpuSeconds() - c0) * 1000 / 200);

  // (a) The player's decoding against the plain loop and the command.
  {
    const std::string h264 = ReadClip("bench720.mp4");
    std::vector<uint8_t> a, b;
    const int32_t na = PlayerLoop(h264, a), nb = PlainLoop(h264, b, 960, 540);
    printf("frames: player %d, plain loop %d; last pictures %s\n", na, nb, a == b ? "equal" : "DIFFER");
    std::vector<double> tPlayer, tLoop, tCommand;
    for (int round = 0; round < 5; ++round) {
      double t0 = CpuSeconds();
      PlayerLoop(h264, a);
      tPlayer.push_back(CpuSeconds() - t0);
      t0 = CpuSeconds();
      PlainLoop(h264, b, 960, 540);
      tLoop.push_back(CpuSeconds() - t0);
      tCommand.push_back(CommandSeconds("../clips/bench720.mp4"));
    }
    const double pl = Median(tPlayer) * 1000 / na, lo = Median(tLoop) * 1000 / nb, co = Median(tCommand) * 1000 / nb;
    printf("1280x720 H.264 to 960x540 BGRA, per frame (process CPU, median of 5): player %.3f ms, plain loop %.3f ms, "
           "ffmpeg command %.3f ms\n",
           pl, lo, co);
    PrintResult("window video 720p H.264 decode+scale per frame, ours / plain FFmpeg loop", pl, "ms", "plain loop", lo,
                pl / lo, "<= 1.05");
  }

  // (c) Real time, idle and loaded.
  for (const bool loaded : {false, true}) {
    std::atomic<bool> spin{loaded};
    std::vector<std::thread> busy;
    if (loaded) {
      for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
        busy.emplace_back([&] {
          volatile uint64_t x = 0;
          while (spin.load(std::memory_order_relaxed)) x = x + 1;
        });
      }
    }
    VideoPlayer* p = OpenVideoPlayer("../clips/bench720.mp4");
    if (!p) {
      fprintf(stderr, "bench_movie: the H.264 clip does not open\n");
      spin = false;
      for (auto& t : busy) t.join();
      return 1;
    }
    VideoPlayerAttach(p, 1, 0, 0, 960, 540);
    std::atomic<bool> ended{false};
    VideoPlayerRun(p, [](void* c) { static_cast<std::atomic<bool>*>(c)->store(true); }, &ended);
    while (!ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const VideoPlayerStats st = GetVideoPlayerStats(p);
    CloseVideoPlayer(p);
    spin = false;
    for (auto& t : busy) t.join();
    const int32_t total = st.shown + st.dropped;
    printf("window video 720p H.264 at 1x, %s: %d shown, %d dropped of %d, worst lateness %.1f ms\n",
           loaded ? "one busy thread per processor" : "idle", st.shown, st.dropped, total, st.worstLateMs);
    const double share = total ? 100.0 * st.dropped / total : 100.0;
    PrintResult(std::string("window video 720p real time, pictures dropped (%), ") + (loaded ? "loaded" : "idle"),
                share, "%", "none", 0.0, share, loaded ? "<= 1" : "<= 0");
  }
  return 0;
}
