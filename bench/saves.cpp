// Save data on disk: the flush of a large save into a new file against
// writing the same bytes with write + fsync + rename + folder fsync; the four
// loads of that save against reading the file and decompressing every entry
// with zlib and snappy directly; and, for information, building the pending
// entries against the bare codec calls on the same payloads. The save holds
// 10,000 variables as three group entries (6,000 int64, 2,000 double, 2,000
// text) and a 1280 x 720 photo-like layer. The cases are interleaved; each
// figure is the median of its pairs' ratios. The folder is below the
// program's folder (the build folder), not a RAM file system.
#include <fcntl.h>
#include <snappy-c.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/result.h"
#include "core/codecs.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "gamedata/saveload.h"
#include "gamedata/saves.h"
#include "layer/layer.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "script/variables.h"

namespace {

using Clock = std::chrono::steady_clock;

int32_t LoudBox(const char*, const char* text, uint32_t) {
  fprintf(stderr, "bench_saves: box: %s\n", text);
  return MB_RESULT_OK;
}
int32_t LoudDialog(const ErrorDialogRequest* r) {
  fprintf(stderr, "bench_saves: error: %s\n", r->text);
  return 0;
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void MakeVariable(uint32_t var, uint8_t type, uint8_t group, int32_t elements) {
  VariableRecord* v = GetVariable(var);
  v->group = group;
  v->dimCount = elements > 1 ? 1 : 0;
  v->dims[0] = elements;
  if (type == VAR_TYPE_INT) AllocIntVariable(var, 0);
  if (type == VAR_TYPE_FLOAT) AllocFloatVariable(var, 0);
  if (type == VAR_TYPE_TEXT) AllocStringVariable(var, "", 0);
}

// 10,000 variables: 4,000 int64 and 2,000 int64 arrays of 16 (type 1, group
// 1), 2,000 doubles (group 2), 2,000 texts of 20 to 200 CP932 bytes (group
// 3). And the photo-like layer W0/pic.
void MakeGame() {
  std::mt19937 rng(7);
  AllocVariableTable(11000);
  uint32_t var = 1000;
  for (int i = 0; i < 4000; ++i, ++var) {
    MakeVariable(var, VAR_TYPE_INT, 1, 1);
    SetVarElementNumber(var, 0, static_cast<int64_t>(rng() % 100000));
  }
  for (int i = 0; i < 2000; ++i, ++var) {
    MakeVariable(var, VAR_TYPE_INT, 1, 16);
    for (int e = 0; e < 16; ++e) SetVarElementNumber(var, e, static_cast<int64_t>(rng()));
  }
  for (int i = 0; i < 2000; ++i, ++var) {
    MakeVariable(var, VAR_TYPE_FLOAT, 2, 1);
    SetVarElementFloat(var, 0, rng() / 1000.0);
  }
  static const char kKana[] = "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x95\x5c\x83\x5c";
  for (int i = 0; i < 2000; ++i, ++var) {
    MakeVariable(var, VAR_TYPE_TEXT, 3, 1);
    std::string t;
    const size_t n = 20 + rng() % 181;
    while (t.size() + 2 <= n) {
      const size_t k = (rng() % 7) * 2;
      t.append(kKana + k, 2);
    }
    SetStringElement(var, 0, t.c_str(), static_cast<uint32_t>(t.size()));
  }
  g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_layerRoot->data = calloc(1, sizeof(LayerRecord));
  snprintf(g_layerPath, sizeof g_layerPath, "W0");
  CreateBlankLayerImage("W0", 1280, 720, 1, 1);
  LayerRecord* r = CreateBlankLayerImage("W0/pic", 1280, 720, 2, 0);
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 1280; ++x) {
      uint8_t* p = r->pixels + (static_cast<size_t>(y) * 1280 + x) * 4;
      const int noise = static_cast<int>(rng() % 9) - 4;
      p[0] = static_cast<uint8_t>(std::clamp(x * 255 / 1280 + noise, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(y * 255 / 720 + noise, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp((x + y) * 255 / 2000 + noise, 0, 255));
      p[3] = 255;
    }
  }
}

bool BuildEntries() {
  return BuildGroupEntry(1, 1, VAR_TYPE_INT) == 0 && BuildGroupEntry(2, 2, VAR_TYPE_FLOAT) == 0 &&
         BuildGroupEntry(3, 3, VAR_TYPE_TEXT) == 0 &&
         BuildLayerEntry(4, static_cast<const LayerRecord*>(FindTreeNode(g_layerRoot, "W0/pic", 0)->data)) == 0;
}

// The anchor of the flush: the same bytes written, synced and renamed, and
// the folder synced.
void PlainReplace(const std::string& folder, const std::string& target, const std::vector<uint8_t>& bytes) {
  const std::string tmp = target + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || fsync(fd) != 0 ||
      close(fd) != 0 || rename(tmp.c_str(), target.c_str()) != 0)
    abort();
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fsync(dir);
  close(dir);
}

uint32_t U32(const uint8_t* p) { return GetU32(p); }

// The anchor of the loads: the file read, every group member decompressed
// with snappy and the layer inflated with zlib, into new buffers.
size_t PlainLoad(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  fstat(fd, &st);
  std::vector<uint8_t> file(static_cast<size_t>(st.st_size));
  if (read(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) abort();
  close(fd);
  size_t produced = 0;
  for (uint32_t d = 1; d <= 4; ++d) {
    const uint8_t* rec = file.data() + U32(file.data() + 16 + 4 * (d - 1)) + 4;
    const uint32_t packed = U32(rec + 4), unpacked = U32(rec + 8);
    if (rec[0] == SAVE_KIND_LAYER) {
      std::unique_ptr<uint8_t[]> out(new uint8_t[unpacked]);
      uLongf n = unpacked;
      if (uncompress(out.get(), &n, rec + 12, packed) != Z_OK) abort();
      produced += n;
      continue;
    }
    for (uint32_t at = 0; at < packed;) {
      const uint8_t* sub = rec + 12 + at;
      const uint32_t subPacked = U32(sub + 4), subUnpacked = U32(sub + 8);
      std::unique_ptr<char[]> out(new char[subUnpacked]);
      size_t n = subUnpacked;
      if (snappy_uncompress(reinterpret_cast<const char*>(sub + 12), subPacked, out.get(), &n) != SNAPPY_OK) abort();
      produced += n;
      at += 12 + subPacked;
    }
  }
  return produced;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(3, atoi(argv[1])) : 9;
  g_platform.messageBox = LoudBox;
  g_platform.errorDialog = LoudDialog;
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  if (chdir(bin.c_str()) != 0) return 1;
  g_programFolder[0] = 0;
  if (LoadCodecLibraries() != 0) return 1;
  const std::string folder = (bin / "bench-saves").string();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  snprintf(g_saveFolder, sizeof g_saveFolder, "%s\\", EnginePathFromReal(folder).c_str());
  const std::string ours = folder + "/ours.sd", plain = folder + "/plain.sd";
  MakeGame();

  struct statfs fs{};
  statfs(folder.c_str(), &fs);
  printf("bench_saves: %s (file system magic 0x%lx), %d interleaved pairs, ratio = ours / anchor\n", folder.c_str(),
         static_cast<unsigned long>(fs.f_type), pairs);

  std::vector<double> flushOurs, flushPlain, flushRatio, loadOurs, loadPlain, loadRatio, buildOurs, buildPlain,
      buildRatio;
  // The payloads the bare codec calls compress: every member's serialized
  // variable, and the layer's payload.
  std::vector<std::vector<uint8_t>> payloads;
  for (uint32_t var = 1000; var < 11000; ++var) {
    payloads.emplace_back();
    SerializeVariable(payloads.back(), var, true, 0);
  }
  std::vector<uint8_t> layerPayload;
  SerializeLayerImage(layerPayload, static_cast<const LayerRecord*>(FindTreeNode(g_layerRoot, "W0/pic", 0)->data));
  std::vector<char> snappyOut(snappy_max_compressed_length(65536));
  std::vector<uint8_t> zOut(compressBound(layerPayload.size()));

  size_t fileSize = 0;
  for (int i = 0; i < pairs; ++i) {
    // Build: ours against the bare codec calls.
    FreePendingSaves(-1);
    auto t0 = Clock::now();
    if (!BuildEntries()) return 1;
    auto t1 = Clock::now();
    for (const std::vector<uint8_t>& p : payloads) {
      size_t n = snappyOut.size();
      snappy_compress(reinterpret_cast<const char*>(p.data()), p.size(), snappyOut.data(), &n);
    }
    uLongf zn = zOut.size();
    compress2(zOut.data(), &zn, layerPayload.data(), layerPayload.size(), 9);
    auto t2 = Clock::now();
    buildOurs.push_back(Ms(t0, t1));
    buildPlain.push_back(Ms(t1, t2));
    buildRatio.push_back(Ms(t0, t1) / Ms(t1, t2));

    // Flush into a new file: ours against the plain replacement of the same
    // bytes.
    const std::vector<uint8_t> image = ComposeNewSaveImage(SAVE_DATA_NUMBERS);
    fileSize = image.size();
    std::filesystem::remove(ours);
    std::filesystem::remove(plain);
    const bool oursFirst = i % 2 == 0;
    double a = 0, b = 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == oursFirst) {
        auto s = Clock::now();
        if (WritePendingToFile(std::string(g_saveFolder) + "ours.sd", "savedata") != 0) return 1;
        a = Ms(s, Clock::now());
      } else {
        auto s = Clock::now();
        PlainReplace(folder, plain, image);
        b = Ms(s, Clock::now());
      }
    }
    flushOurs.push_back(a);
    flushPlain.push_back(b);
    flushRatio.push_back(a / b);

    // The four loads against reading and decompressing.
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == oursFirst) {
        auto s = Clock::now();
        PlatformFile file;
        const std::string path = std::string(g_saveFolder) + "ours.sd";
        if (!OpenEngineFileRead(path, file)) return 1;
        SaveSource source;
        source.file = &file;
        source.size = static_cast<uint64_t>(PlatformFileSize(file));
        source.name = path.c_str();
        LoadTarget none;
        for (uint32_t d = 1; d <= 3; ++d)
          if (LoadSaveEntry(source, d, none, "loaddata", "dno") != -1) return 1;  // a group ends the turn
        LoadTarget layer;
        char layerPath[] = "W0/pic";
        layer.layer = FindTreeNode(g_layerRoot, layerPath, 0);
        layer.layerPath = layerPath;
        if (LoadSaveEntry(source, 4, layer, "loaddata", "dno") != 0) return 1;
        a = Ms(s, Clock::now());
      } else {
        auto s = Clock::now();
        if (PlainLoad(plain) == 0) return 1;
        b = Ms(s, Clock::now());
      }
    }
    loadOurs.push_back(a);
    loadPlain.push_back(b);
    loadRatio.push_back(a / b);
  }
  printf("  save file: %zu bytes\n", fileSize);
  printf("  flush into a new file   ours %8.2f ms  write+fsync+rename %8.2f ms  ratio %.2f  (goal <= 1.5)\n",
         Median(flushOurs), Median(flushPlain), Median(flushRatio));
  printf("  four loads              ours %8.2f ms  read+uncompress    %8.2f ms  ratio %.2f  (goal <= 1.2)\n",
         Median(loadOurs), Median(loadPlain), Median(loadRatio));
  printf("  build the entries       ours %8.2f ms  bare codec calls   %8.2f ms  ratio %.2f  (for information)\n",
         Median(buildOurs), Median(buildPlain), Median(buildRatio));
  PrintResult("saves: flush into a new file", Median(flushOurs), "ms", "write+fsync+rename",
              Median(flushPlain), Median(flushRatio), "<= 1.5");
  PrintResult("saves: its four loads", Median(loadOurs), "ms", "read+uncompress", Median(loadPlain),
              Median(loadRatio), "<= 1.2");
  std::filesystem::remove_all(folder);
  FreeCodecLibraries();
  return 0;
}
