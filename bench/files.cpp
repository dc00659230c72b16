// The file commands' heavy parts against plain library calls on the same
// bytes, interleaved pairs, each figure the median of its pairs' ratios:
//   - the CSV read scan of a 10 MB file in memory, every field as (element,
//     offset, length) into an array sized once, against a memchr split of
//     the same bytes (each LF, then each comma inside the line) into
//     (offset, length) records (goal <= 1.2);
//   - the JPEG export of a 1280 x 720 photo-like layer at quality 90 through
//     the atomic replace, against libjpeg-turbo writing the same pixels as
//     BGRX rows in one call to a file with the same durability: fflush,
//     fsync, rename and a sync of the folder (goal <= 1.1); for information
//     also against the same without the folder's sync, which alone costs a
//     second journal commit on ext4;
//   - for information: a line-only memchr split; the CSV read scan with
//     every field's text made (cut on a whole character) as the command
//     stores it; the JPEG encode alone, both into memory; the PNG export at level 5 against libpng writing the
//     same pixels; the BMP export against write of the same bytes.
// The export folder is below the program's folder (the build folder), not a
// RAM file system.
#include <fcntl.h>
// jpeglib.h needs FILE first.
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/result.h"
#include "core/codecs.h"
#include "core/errors.h"
#include "core/globals.h"
#include "gamedata/files.h"
#include "gamedata/textio.h"
#include "layer/layer.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

int32_t LoudBox(const char*, const char* text, uint32_t) {
  fprintf(stderr, "bench_files: box: %s\n", text);
  return MB_RESULT_OK;
}

int32_t LoudDialog(const ErrorDialogRequest* r) {
  fprintf(stderr, "bench_files: error: %s\n", r->text);
  return 0;
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// About 10 MB of CR LF rows of 8 fields: a number, an ASCII word, a
// Shift-JIS word (with 0x5C trail bytes and trail bytes in the lead range),
// a quoted field holding a comma, a field with leading blanks, and three
// more numbers and words.
std::vector<uint8_t> MakeCsv() {
  std::mt19937 rng(7);
  const char* sjis[] = {"\x95\x5c\x8e\xa6", "\x83\x5c\x83\x74\x83\x67", "\x94\x5c\x97\xcd",
                        "\x88\x9f\x88\xa0\x88\xa1", "\x93\xfa\x96\x7b\x8c\xea"};
  const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "stage01", "bg_image"};
  std::string s;
  while (s.size() < 10u << 20) {
    s += std::to_string(rng() % 100000);
    s += ',';
    s += words[rng() % 7];
    s += ",";
    s += sjis[rng() % 5];
    s += sjis[rng() % 5];
    s += ",\"";
    s += words[rng() % 7];
    s += ", ";
    s += words[rng() % 7];
    s += "\",  ";
    s += words[rng() % 7];
    s += ',';
    s += std::to_string(rng() % 1000);
    s += ',';
    s += words[rng() % 7];
    s += ',';
    s += std::to_string(rng());
    s += "\r\n";
  }
  return std::vector<uint8_t>(s.begin(), s.end());
}

struct Record {
  uint32_t offset, length;
};

// The anchor: each line by memchr for LF, then each comma inside it.
size_t MemchrSplit(const std::vector<uint8_t>& d, std::vector<Record>& out) {
  size_t n = 0;
  const uint8_t* base = d.data();
  const uint8_t* p = base;
  const uint8_t* end = base + d.size();
  while (p < end) {
    const uint8_t* lf = static_cast<const uint8_t*>(memchr(p, '\n', size_t(end - p)));
    if (!lf) lf = end;
    const uint8_t* f = p;
    for (;;) {
      const uint8_t* c = static_cast<const uint8_t*>(memchr(f, ',', size_t(lf - f)));
      if (!c) break;
      out[n++] = {uint32_t(f - base), uint32_t(c - f)};
      f = c + 1;
    }
    out[n++] = {uint32_t(f - base), uint32_t(lf - f)};
    p = lf + 1;
  }
  return n;
}

size_t MemchrLines(const std::vector<uint8_t>& d, std::vector<Record>& out) {
  size_t n = 0;
  const uint8_t* base = d.data();
  const uint8_t* p = base;
  const uint8_t* end = base + d.size();
  while (p < end) {
    const uint8_t* lf = static_cast<const uint8_t*>(memchr(p, '\n', size_t(end - p)));
    if (!lf) lf = end;
    out[n++] = {uint32_t(p - base), uint32_t(lf - p)};
    p = lf + 1;
  }
  return n;
}

// A photo-like opaque layer: gradients with noise.
std::vector<uint8_t> MakePhoto(int32_t w, int32_t h) {
  std::mt19937 rng(3);
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
      const int n = int(rng() % 24) - 12;
      p[0] = uint8_t(std::clamp(x * 255 / w + n, 0, 255));
      p[1] = uint8_t(std::clamp(y * 255 / h + n, 0, 255));
      p[2] = uint8_t(std::clamp((x + y) * 255 / (w + h) + n, 0, 255));
      p[3] = 255;
    }
  return px;
}

void SyncRename(FILE* f, const std::string& tmp, const std::string& target, bool syncFolder = false) {
  if (fflush(f) != 0 || fsync(fileno(f)) != 0 || fclose(f) != 0 || rename(tmp.c_str(), target.c_str()) != 0) abort();
  if (!syncFolder) return;
  const std::string folder = target.substr(0, target.rfind('/'));
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0 || close(fd) != 0) abort();
}

void PlainJpeg(const std::string& target, const std::vector<uint8_t>& px, int32_t w, int32_t h, bool syncFolder) {
  const std::string tmp = target + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) abort();
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPROW> rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = const_cast<uint8_t*>(&px[size_t(y) * size_t(w) * 4]);
  jpeg_write_scanlines(&c, rows.data(), JDIMENSION(h));
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  SyncRename(f, tmp, target, syncFolder);
}

// The same compression into memory, all rows in one call.
size_t PlainJpegInMemory(const std::vector<uint8_t>& px, int32_t w, int32_t h) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPROW> rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = const_cast<uint8_t*>(&px[size_t(y) * size_t(w) * 4]);
  jpeg_write_scanlines(&c, rows.data(), JDIMENSION(h));
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  free(buffer);
  return size;
}

void PlainPng(const std::string& target, const std::vector<uint8_t>& px, int32_t w, int32_t h) {
  const std::string tmp = target + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) abort();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_compression_level(png, 5);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int32_t y = 0; y < h; ++y) png_write_row(png, &px[size_t(y) * size_t(w) * 4]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  SyncRename(f, tmp, target);
}

void PlainWrite(const std::string& target, const std::vector<uint8_t>& bytes) {
  const std::string tmp = target + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || fsync(fd) != 0 ||
      close(fd) != 0 || rename(tmp.c_str(), target.c_str()) != 0)
    abort();
}

struct Pair {
  std::vector<double> ours, anchor, ratio;
  // One interleaved pair: the order alternates with i.
  void Run(int i, const std::function<void()>& a, const std::function<void()>& b) {
    double ta = 0, tb = 0;
    for (int k = 0; k < 2; ++k) {
      const auto s = Clock::now();
      if ((k == 0) == (i % 2 == 0)) {
        a();
        ta = Ms(s, Clock::now());
      } else {
        b();
        tb = Ms(s, Clock::now());
      }
    }
    ours.push_back(ta);
    anchor.push_back(tb);
    ratio.push_back(ta / tb);
  }
  void Print(const char* what, const char* anchorName, const char* goal) const {
    printf("  %-28s ours %8.2f ms  %-22s %8.2f ms  ratio %.2f  (%s)\n", what, Median(ours), anchorName,
           Median(anchor), Median(ratio), goal);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(3, atoi(argv[1])) : 9;
  g_platform.messageBox = LoudBox;
  g_platform.errorDialog = LoudDialog;
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  if (chdir(bin.c_str()) != 0) return 1;
  g_programFolder[0] = 0;
  if (LoadCodecLibraries() != 0 || !g_pngSave) return 1;
  ChooseCsvScanner(true);
  const std::string folder = (bin / "bench-files").string();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  struct statfs fs{};
  statfs(folder.c_str(), &fs);

  const std::vector<uint8_t> csv = MakeCsv();
  std::vector<CsvField> fields;
  ScanCsvFields(csv, UINT32_MAX, fields);
  const size_t fieldCount = fields.size();
  fields.reserve(fieldCount + 16);
  // The memchr split also cuts at the commas inside quotes: its records
  // are counted once to size their array.
  size_t recordCount = 2;
  for (uint8_t c : csv) recordCount += c == ',' || c == '\n';
  std::vector<Record> records(recordCount);
  printf("bench_files: %s (file system magic 0x%lx), %d interleaved pairs, ratio = ours / anchor\n", folder.c_str(),
         static_cast<unsigned long>(fs.f_type), pairs);
  printf("  CSV: %zu bytes, %zu fields; read scan on %s\n", csv.size(), fieldCount,
         CsvScannerUsesAvx2() ? "AVX2" : "SSE2");

  const int32_t w = 1280, h = 720;
  std::vector<uint8_t> photo = MakePhoto(w, h);
  LayerRecord layer{};
  layer.width = w;
  layer.height = h;
  layer.pixels = photo.data();
  const std::string engineFolder = "bench-files\\";
  const std::vector<uint8_t> bmp = EncodeBmp(photo.data(), w, h);

  Pair scan, lines, store, jpeg, jpegNoFolderSync, jpegMemory, png, bmpPair;
  size_t sink = 0;
  for (int i = 0; i < pairs; ++i) {
    scan.Run(
        i,
        [&] {
          fields.clear();
          ScanCsvFields(csv, UINT32_MAX, fields);
          sink += fields.size();
        },
        [&] { sink += MemchrSplit(csv, records); });
    lines.Run(
        i,
        [&] {
          fields.clear();
          ScanCsvFields(csv, UINT32_MAX, fields);
          sink += fields.size();
        },
        [&] { sink += MemchrLines(csv, records); });
    store.Run(
        i,
        [&] {
          fields.clear();
          ScanCsvFields(csv, UINT32_MAX, fields);
          for (const CsvField& f : fields) sink += CsvFieldText(csv, f).size();
        },
        [&] { sink += MemchrSplit(csv, records); });
    jpeg.Run(
        i, [&] { if (SaveJpeg(layer, std::string(engineFolder).append("ours.jpg"), 90) != 0) abort(); },
        [&] { PlainJpeg(std::string(folder).append("/plain.jpg"), photo, w, h, true); });
    jpegNoFolderSync.Run(
        i, [&] { if (SaveJpeg(layer, std::string(engineFolder).append("ours.jpg"), 90) != 0) abort(); },
        [&] { PlainJpeg(std::string(folder).append("/plain.jpg"), photo, w, h, false); });
    jpegMemory.Run(
        i,
        [&] {
          std::vector<uint8_t> out;
          if (!EncodeJpeg(photo.data(), w, h, 90, out)) abort();
          sink += out.size();
        },
        [&] { sink += PlainJpegInMemory(photo, w, h); });
    png.Run(
        i, [&] {
          if (const int32_t r = SavePng(layer, std::string(engineFolder).append("ours.png"), 5); r != 0) {
            fprintf(stderr, "bench_files: PNG export %d, quit %d\n", r, int(g_quit.load()));
            abort();
          }
        },
        [&] { PlainPng(std::string(folder).append("/plain.png"), photo, w, h); });
    bmpPair.Run(
        i, [&] { if (SaveBmp(layer, std::string(engineFolder).append("ours.bmp")) != 0) abort(); },
        [&] { PlainWrite(std::string(folder).append("/plain.bmp"), bmp); });
  }
  scan.Print("CSV read scan, 10 MB", "memchr lines+commas", "goal <= 1.2");
  lines.Print("CSV read scan, 10 MB", "memchr lines only", "for information");
  store.Print("CSV read scan + field texts", "memchr lines+commas", "for information");
  jpeg.Print("JPEG export 1280x720 q90", "libjpeg BGRX direct", "goal <= 1.1");
  jpegNoFolderSync.Print("JPEG export 1280x720 q90", "same, no folder sync", "for information");
  jpegMemory.Print("JPEG encode in memory", "libjpeg BGRX to memory", "for information");
  png.Print("PNG export level 5", "libpng direct", "for information");
  bmpPair.Print("BMP export", "write+fsync+rename", "for information");
  PrintResult("files: CSV read scan, 10 MB", Median(scan.ours), "ms", "memchr lines+commas", Median(scan.anchor),
              Median(scan.ratio), "<= 1.2");
  PrintResult("files: JPEG export 1280x720 q90", Median(jpeg.ours), "ms", "libjpeg direct, synced alike",
              Median(jpeg.anchor), Median(jpeg.ratio), "<= 1.1");
  printf("  (%zu)\n", sink % 10);
  std::filesystem::remove_all(folder);
  FreeCodecLibraries();
  return 0;
}
