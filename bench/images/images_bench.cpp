// Image loading on one deterministic 1280 x 720 picture with alpha (smooth
// gradients, a little noise, a soft-edged transparent border), written once
// per run as PNG (default compression), JPEG (quality 90) and kim in each
// codec. Each case alternates with its anchor (ours, anchor, ours, ...) and
// prints the median of the per-pair ratios beside its goal:
//   PNG:  bytes in a file location to pixels in a layer through the decoder
//         thread, the PNG module and the transparent fill, against libpng
//         decoding the same file straight to BGRA;
//   JPEG: the same path against libjpeg-turbo decoding to JCS_EXT_BGRA;
//   cache hit: loading a preloaded name into a layer again and again
//         against a memcpy of the image into a buffer allocated once;
//   kim:  each codec on 1 and 2 drawing workers against our PNG path.
//
//   build/bin/bench_images [pairs]     (default 7)
#include <cstdio>  // before jpeglib.h, which needs FILE and size_t

#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "bench/result.h"
#include "core/codecs.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "image_files.h"
#include "kim_writer.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "layer/preload.h"
#include "layer/workers.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * 4;

int32_t AbortOnError(const ErrorDialogRequest* r) {
  std::fprintf(stderr, "unexpected error dialog: %s\n", r && r->text ? r->text : "");
  std::exit(1);
}
int32_t AbortOnBox(const char*, const char* text, uint32_t) {
  std::fprintf(stderr, "unexpected message box: %s\n", text ? text : "");
  std::exit(1);
}

std::vector<uint32_t> Picture() {
  std::vector<uint32_t> p(static_cast<size_t>(kWidth) * kHeight);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int32_t n = static_cast<int32_t>(noise >> 29) - 4;
      auto channel = [n](double v) { return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v) + n, 0, 255)); };
      const double r = 128 + 100 * std::sin(x / 160.0), g = 40 + 180.0 * y / kHeight, b = 200 - 150.0 * x / kWidth;
      // Opaque inside, fading to fully transparent over the outer 40 pixels.
      const int32_t edge = std::min(std::min(x, kWidth - 1 - x), std::min(y, kHeight - 1 - y));
      const uint32_t a = static_cast<uint32_t>(std::clamp(edge * 255 / 40, 0, 255));
      p[static_cast<size_t>(y) * kWidth + x] = a << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
    }
  }
  return p;
}

using Clock = std::chrono::steady_clock;

// Seconds per call of fn, averaged over `reps` calls.
double Time(const std::function<void()>& fn, int32_t reps) {
  const auto start = Clock::now();
  for (int32_t i = 0; i < reps; ++i) fn();
  return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? NAN : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

LayerRecord* NewLayer() {
  auto* rec = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
  rec->width = rec->height = rec->logicalWidth = rec->logicalHeight = 1;
  return rec;
}

// One decode through the decoder thread, as a load hands it over.
void OurDecode(const std::string& file, int32_t type, LayerRecord* layer) {
  FileLocation loc;
  loc.data.reset(new uint8_t[file.size()]);
  memcpy(loc.data.get(), file.data(), file.size());
  loc.size = static_cast<uint32_t>(file.size());
  if (RequestImageDecode("bench", &loc, layer, type) != 0 || layer->width != kWidth) {
    std::fprintf(stderr, "decode of type %d failed\n", type);
    std::exit(1);
  }
}

void LibpngDecode(const std::string& file, std::vector<uint8_t>& out) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) std::exit(1);
  image.format = PNG_FORMAT_BGRA;
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) std::exit(1);
}

void LibjpegDecode(const std::string& file, std::vector<uint8_t>& out) {
  jpeg_decompress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&c);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = out.data() + static_cast<size_t>(c.output_scanline) * c.output_width * 4;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
}

struct Row {
  std::string name;
  double ours, anchor, ratio;
  std::string goal;
  double goalRatio;  // 0: reported only
};

Row Pairs(const std::string& name, int32_t pairs, int32_t reps, const std::function<void()>& ours,
          const std::function<void()>& anchor, const std::string& goal, double goalRatio) {
  ours();  // warm caches and first-use allocations
  anchor();
  std::vector<double> a, b, r;
  for (int32_t k = 0; k < pairs; ++k) {
    a.push_back(Time(ours, reps));
    b.push_back(Time(anchor, reps));
    r.push_back(a.back() / b.back());
  }
  return {name, Median(a), Median(b), Median(r), goal, goalRatio};
}

void Print(const Row& row) {
  std::printf("%-26s %9.3f %9.3f %7.2f  %s%s\n", row.name.c_str(), row.ours * 1e3, row.anchor * 1e3, row.ratio,
              row.goal.c_str(), row.goalRatio > 0 && row.ratio > row.goalRatio ? "  (not met)" : "");
  std::fflush(stdout);
}

// A row with a goal: printed, and summarised for scripts/bench.sh.
void Report(const Row& row, const char* anchorName, const char* goal) {
  Print(row);
  PrintResult("images: " + row.name, row.ours * 1e3, "ms", anchorName, row.anchor * 1e3, row.ratio, goal);
}

// Runs the drawing workers the kim cases ask for.
void UseWorkers(uint8_t count) {
  StopWorkerThreads();
  g_workerCount = count;
  if (count >= 2 && StartWorkerThreads() != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  g_platform.errorDialog = AbortOnError;
  g_platform.messageBox = AbortOnBox;
  // The codec modules are built beside this program.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  *strrchr(self, '/') = 0;
  if (chdir(self) != 0) return 1;
  InitEngineCore();
  g_locksReady.store(1);
  g_programFolder[0] = 0;
  if (LoadCodecLibraries() != 0) {
    std::fprintf(stderr, "the codec modules did not load (build kestrel_modules)\n");
    return 1;
  }
  LoadWebpCodec();

  const std::vector<uint32_t> picture = Picture();
  const std::string png = WritePng(kWidth, kHeight, picture, true);
  JpegPicture jp;
  jp.width = kWidth;
  jp.height = kHeight;
  jp.quality = 90;
  jp.colour = [&](int32_t x, int32_t y) { return picture[static_cast<size_t>(y) * kWidth + x] & 0xFFFFFF; };
  const std::string jpeg = WriteJpeg(jp);

  // The cache is filled by the preload thread from a file on disk, in a
  // scratch folder that becomes the current one.
  char folder[] = "/tmp/kestrel-bench-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) return 1;
  if (FILE* f = fopen("bench.png", "wb")) {
    fwrite(png.data(), 1, png.size(), f);
    fclose(f);
  }
  StartDecoderThread();
  StartFileReaderThread();
  StartPreloadThread();

  std::printf("image loading, 1280x720 with alpha; %d interleaved pairs (ratio = ours / anchor, median of pairs)\n",
              pairs);
  std::printf("files: PNG %zu bytes, JPEG %zu bytes\n", png.size(), jpeg.size());
  std::printf("%-26s %9s %9s %7s  %s\n", "case", "ours ms", "anchor ms", "ratio", "goal");

  LayerRecord* layer = NewLayer();
  std::vector<uint8_t> out(kBytes);
  UseWorkers(1);
  const Row pngRow = Pairs("PNG path", pairs, 5, [&] { OurDecode(png, FILE_TYPE_PNG, layer); },
                           [&] { LibpngDecode(png, out); }, "<= 1.1 (libpng to BGRA)", 1.1);
  Report(pngRow, "libpng to BGRA", "<= 1.1");
  Report(Pairs("JPEG path", pairs, 5, [&] { OurDecode(jpeg, FILE_TYPE_JPG, layer); },
               [&] { LibjpegDecode(jpeg, out); }, "<= 1.1 (libjpeg-turbo to BGRA)", 1.1),
         "libjpeg-turbo to BGRA", "<= 1.1");

  QueuePreloadImage("bench.png", 0);
  for (int32_t i = 0; i < 500; ++i) {
    {
      EngineLockGuard guard(g_lockPreload);
      if (g_imageCache[0].count == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Report(Pairs("cache hit", pairs, 50,
               [&] {
                 if (LoadLayerImageFile(layer, "bench.png") != 0 || layer->width != kWidth) std::exit(1);
               },
               [&] { memcpy(out.data(), layer->pixels, kBytes); }, "<= 1.5 (memcpy)", 1.5),
         "memcpy", "<= 1.5");

  const char* codecs[] = {"raw", "deflate", "snappy", "webp"};
  for (uint32_t codec = 0; codec < 4; ++codec) {
    const std::string kim = kimwriter::WriteKim(kWidth, kHeight, picture, codec);
    for (uint8_t workers : {1, 2}) {
      UseWorkers(workers);
      const std::string name = std::string("kim ") + codecs[codec] + ", " + std::to_string(workers) + " worker" +
                               (workers > 1 ? "s" : "");
      Print(Pairs(name, pairs, 5, [&] { OurDecode(kim, FILE_TYPE_KIM, layer); },
                  [&] { OurDecode(png, FILE_TYPE_PNG, layer); }, "(reported against our PNG path)", 0));
    }
  }
  UseWorkers(1);
  StopPreloadThread();
  StopFileReaderThread();
  StopDecoderThread();
  FreeLayerRecord(layer);
  unlink("bench.png");
  if (chdir("/") == 0) rmdir(folder);
  return 0;
}
