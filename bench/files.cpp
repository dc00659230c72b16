// The file commands' heavy parts against plain library calls on the same
// bytes, interleaved pairs, each figure the median of its pairs' ratios:
//   - the CSV read scan of a 10 MB file in memory, every field as (element,
//     offset, length) into an array sized once, against a memchr split of
//     the same bytes (each LF, then each comma inside the line) into
//     (offset, length) records (goal <= 1.2);
//   - a registry read (one value of the last key) from a store of 32,000
//     keys and from a store of 64 MB, each against reading the same file's
//     bytes into a new buffer (goal <= 3);
//   - the JPEG export of a 1280 x 720 photo-like layer at quality 90 through
//     the atomic replace, against libjpeg-turbo writing the same pixels as
//     BGRX rows in one call to a file with the same durability: fflush,
//     fsync, rename and a sync of the folder (goal <= 1.1); for information
//     also against the same without the folder's sync, which alone costs a
//     second journal commit on ext4;
//   - for information: a line-only memchr split; the CSV read scan with
//     every field's text made (cut on a whole character) as the command
//     stores it; the JPEG encode alone, both into memory; the PNG export at
//     level 5 against libpng writing the same pixels; the BMP export against
//     write of the same bytes.
// Then the memory of a CSV read: a file of one line of 100 million commas
// read (whole, as the file reader reads it) and scanned into an 8-element
// array, in a child process of its own, whose peak resident size is the
// figure: at most 3 times the file's size (300 MB); beside it the peak of a
// child that only reads the file.
// The export folder is below the program's folder (the build folder), not a
// RAM file system.
//
//   bench_files [pairs] [csv]     ("csv": the CSV scan rows alone, for a profiler)
#include <fcntl.h>
// jpeglib.h needs FILE first.
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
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
#include "gamedata/regstore.h"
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

// A version 5 store in UTF-8 of `keys` keys, or as many as reach `bytes`
// bytes: one section a key with a text and a number, a comment after every
// hundredth. Returns the number of keys.
size_t WriteStore(const std::string& path, size_t keys, size_t bytes) {
  std::string s = "Windows Registry Editor Version 5.00\r\n\r\n";
  size_t k = 0;
  for (; k < keys && s.size() < bytes; ++k) {
    const std::string n = std::to_string(k);
    s += "[HKEY_CURRENT_USER\\Software\\Maker " + n + "\\Game]\r\n\"Name\"=\"value " + n +
         "\"\r\n\"Count\"=dword:0000002a\r\n";
    if (k % 100 == 99) s += "; saved by the game\r\n";
    s += "\r\n";
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(s.data(), 1, s.size(), f) != s.size() || fclose(f) != 0) abort();
  return k;
}

// The anchor of a registry read: the file's bytes into a new buffer.
size_t ReadBytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0) abort();
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(st.st_size) + 1]);
  if (read(fd, buffer.get(), static_cast<size_t>(st.st_size)) != st.st_size) abort();
  close(fd);
  return static_cast<size_t>(buffer[static_cast<size_t>(st.st_size) / 2]);
}

// The child of the CSV memory figure: reads the file whole into a buffer of
// its size (as the file reader does) and, with `keep`, scans it into that
// many elements and makes their texts.
int CsvChild(const char* path, uint32_t keep, bool scan) {
  ChooseCsvScanner(true);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  const size_t size = static_cast<size_t>(st.st_size);
  std::unique_ptr<uint8_t[]> data(new uint8_t[size + 1]);
  if (read(fd, data.get(), size) != static_cast<ssize_t>(size)) return 1;
  close(fd);
  if (!scan) return data[size / 2] == ',' ? 0 : 1;
  const std::span<const uint8_t> bytes(data.get(), size);
  std::vector<CsvField> fields;
  const uint64_t count = ScanCsvFields(bytes, keep, fields);
  size_t texts = 0;
  for (const CsvField& f : fields) texts += CsvFieldText(bytes, f).size();
  return count > keep && fields.size() == keep && texts == 0 ? 0 : 1;
}

// The peak resident size in MB of this program run again as a child.
double ChildPeakMb(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench_files: the child %s failed\n", args[1].c_str());
    exit(1);
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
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
  if (argc == 3 && strcmp(argv[1], "--csv-child") == 0) return CsvChild(argv[2], 8, true);
  if (argc == 3 && strcmp(argv[1], "--read-child") == 0) return CsvChild(argv[2], 0, false);
  const int pairs = argc > 1 ? std::max(3, atoi(argv[1])) : 9;
  // "csv" runs the CSV scan rows alone (for a profiler).
  const bool csvOnly = argc > 2 && strcmp(argv[2], "csv") == 0;
  // "registry": the registry rows alone.
  const bool registryOnly = argc > 2 && strcmp(argv[2], "registry") == 0;
  g_platform.messageBox = LoudBox;
  g_platform.errorDialog = LoudDialog;
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  if (chdir(bin.c_str()) != 0) return 1;
  g_programFolder[0] = 0;
  // The CSV and registry rows need no codec module.
  if (!csvOnly && !registryOnly && (LoadCodecLibraries() != 0 || !g_pngSave)) return 1;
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
  // Sized once: the scan's room runs a batch of 256 fields ahead.
  fields.reserve(fieldCount + 256);
  // The memchr split also cuts at the commas inside quotes: its records
  // are counted once to size their array.
  size_t recordCount = 2;
  for (uint8_t c : csv) recordCount += c == ',' || c == '\n';
  std::vector<Record> records(recordCount);
  printf("bench_files: %s (file system magic 0x%lx), %d interleaved pairs, ratio = ours / anchor\n", folder.c_str(),
         static_cast<unsigned long>(fs.f_type), pairs);
  printf("  CSV: %zu bytes, %zu fields; read scan on %s\n", csv.size(), fieldCount,
         CsvScannerUsesAvx2() ? "AVX2" : "SSE2");

  Pair scan, lines, store, jpeg, jpegNoFolderSync, jpegMemory, png, bmpPair, regSmall, regLarge;
  size_t sink = 0;
  auto ourScan = [&] {
    fields.clear();
    ScanCsvFields(csv, UINT32_MAX, fields);
    sink += fields.size();
  };
  auto memchrSplit = [&] { sink += MemchrSplit(csv, records); };
  if (csvOnly) {
    for (int i = 0; i < pairs; ++i) scan.Run(i, ourScan, memchrSplit);
    scan.Print("CSV read scan, 10 MB", "memchr lines+commas", "goal <= 1.2");
    return sink == 0;
  }

  const int32_t w = 1280, h = 720;
  std::vector<uint8_t> photo = MakePhoto(w, h);
  LayerRecord layer{};
  layer.width = w;
  layer.height = h;
  layer.pixels = photo.data();
  const std::string engineFolder = "bench-files\\";
  const std::vector<uint8_t> bmp = EncodeBmp(photo.data(), w, h);

  // The registry stores, each in a config folder of its own: a read takes
  // the folder from XDG_CONFIG_HOME.
  const std::string smallConfig = folder + "/small", largeConfig = folder + "/large";
  const std::string smallStore = smallConfig + "/kestrel/registry.reg";
  const std::string largeStore = largeConfig + "/kestrel/registry.reg";
  std::filesystem::create_directories(smallConfig + "/kestrel");
  std::filesystem::create_directories(largeConfig + "/kestrel");
  const size_t keys32k = WriteStore(smallStore, 32000, SIZE_MAX);
  // Just below the largest store read.
  const size_t largeKeys = WriteStore(largeStore, SIZE_MAX, static_cast<size_t>(REG_STORE_MAX) - 256);
  auto readLast = [&](const std::string& config, size_t keys) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::string value;
    const std::string key = "HKEY_CURRENT_USER\\Software\\Maker " + std::to_string(keys - 1) + "\\Game";
    if (!ReadRegistryValue(key, "name", value) || value != "value " + std::to_string(keys - 1) + std::string(1, '\0'))
      abort();
    return value.size();
  };
  printf("  registry stores: %zu keys (%zu bytes), %zu keys (%zu bytes)\n", keys32k,
         static_cast<size_t>(std::filesystem::file_size(smallStore)), largeKeys,
         static_cast<size_t>(std::filesystem::file_size(largeStore)));

  if (registryOnly) {
    for (int i = 0; i < pairs; ++i) {
      regSmall.Run(
          i, [&] { sink += readLast(smallConfig, keys32k); }, [&] { sink += ReadBytes(smallStore); });
      regLarge.Run(
          i, [&] { sink += readLast(largeConfig, largeKeys); }, [&] { sink += ReadBytes(largeStore); });
    }
    regSmall.Print("registry read, 32,000 keys", "read of the file", "goal <= 3");
    regLarge.Print("registry read, 64 MB store", "read of the file", "goal <= 3");
    return 0;
  }
  for (int i = 0; i < pairs; ++i) {
    scan.Run(i, ourScan, memchrSplit);
    lines.Run(i, ourScan, [&] { sink += MemchrLines(csv, records); });
    store.Run(
        i,
        [&] {
          ourScan();
          for (const CsvField& f : fields) sink += CsvFieldText(csv, f).size();
        },
        memchrSplit);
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
    regSmall.Run(
        i, [&] { sink += readLast(smallConfig, keys32k); }, [&] { sink += ReadBytes(smallStore); });
    regLarge.Run(
        i, [&] { sink += readLast(largeConfig, largeKeys); }, [&] { sink += ReadBytes(largeStore); });
  }
  scan.Print("CSV read scan, 10 MB", "memchr lines+commas", "goal <= 1.2");
  lines.Print("CSV read scan, 10 MB", "memchr lines only", "for information");
  store.Print("CSV read scan + field texts", "memchr lines+commas", "for information");
  jpeg.Print("JPEG export 1280x720 q90", "libjpeg BGRX direct", "goal <= 1.1");
  jpegNoFolderSync.Print("JPEG export 1280x720 q90", "same, no folder sync", "for information");
  jpegMemory.Print("JPEG encode in memory", "libjpeg BGRX to memory", "for information");
  png.Print("PNG export level 5", "libpng direct", "for information");
  bmpPair.Print("BMP export", "write+fsync+rename", "for information");
  regSmall.Print("registry read, 32,000 keys", "read of the file", "goal <= 3");
  regLarge.Print("registry read, 64 MB store", "read of the file", "goal <= 3");
  PrintResult("files: CSV read scan, 10 MB", Median(scan.ours), "ms", "memchr lines+commas", Median(scan.anchor),
              Median(scan.ratio), "<= 1.2");
  PrintResult("files: JPEG export 1280x720 q90", Median(jpeg.ours), "ms", "libjpeg direct, synced alike",
              Median(jpeg.anchor), Median(jpeg.ratio), "<= 1.1");
  PrintResult("files: registry read, 32,000 keys", Median(regSmall.ours), "ms", "read of the file",
              Median(regSmall.anchor), Median(regSmall.ratio), "<= 3");
  PrintResult("files: registry read, 64 MB store", Median(regLarge.ours), "ms", "read of the file",
              Median(regLarge.anchor), Median(regLarge.ratio), "<= 3");

  // The memory of a CSV read of 100 million fields into 8 elements.
  const std::string big = folder + "/commas.csv";
  {
    FILE* f = fopen(big.c_str(), "wb");
    const std::string commas(1 << 20, ',');
    size_t left = 100000000;
    while (left > 0) {
      const size_t n = std::min(left, commas.size());
      if (!f || fwrite(commas.data(), 1, n, f) != n) abort();
      left -= n;
    }
    if (fclose(f) != 0) abort();
  }
  const double readPeak = ChildPeakMb({"bench_files", "--read-child", big});
  const double scanPeak = ChildPeakMb({"bench_files", "--csv-child", big});
  const double fileMb = 100000000.0 / (1 << 20);
  printf("  %-28s ours %8.1f MB  %-22s %8.1f MB  ratio %.2f  (goal <= 3: 300 MB)\n", "CSV 100 MB of commas, 8 el.",
         scanPeak, "the file's size", fileMb, scanPeak / fileMb);
  printf("  %-28s      %8.1f MB  (for information)\n", "the file read alone", readPeak);
  PrintResult("files: CSV read of 100 MB of commas into 8 elements, peak RSS", scanPeak, "MB", "the file's size",
              fileMb, scanPeak / fileMb, "<= 3");
  printf("  (%zu)\n", sink % 10);
  std::filesystem::remove_all(folder);
  FreeCodecLibraries();
  return 0;
}
