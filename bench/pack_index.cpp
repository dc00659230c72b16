// Pack index and entry reads: indexing 199,999 entries (the most a game may
// have) across two packs, and reading entries back, stored and deflated.
//
// First it prints the index load against its anchor, in interleaved pairs:
// a plain pread of the same index bytes plus one sort of 199,999
// (hash, index) pairs, the least any index of them can cost. Then the
// Google benchmarks run (BM_LoadPackIndex alone is the one for a profiler).
//
//   build/bin/bench_pack_index [--pairs=N] [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/codecs.h"
#include "core/pack.h"
#include "core/packscramble.h"
#include "platform/platform.h"
#include "tools/ktpack/packwriter.h"

namespace {

int32_t SilentBox(const char*, const char* text, uint32_t) {
  fprintf(stderr, "bench_pack_index: error box: %s\n", text);
  return MB_RESULT_OK;
}

// A folder made the current folder for the life of the object.
struct BenchFolder {
  std::string path, previous;
  BenchFolder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/kestrel-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    path = tmpl;
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  void Enter() {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) || chdir(path.c_str()) != 0) abort();
    previous = cwd;
  }
  void Leave() {
    if (chdir(previous.c_str()) != 0) abort();
  }
};

std::vector<uint8_t> Payload(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Text-like bytes: deflate gets a realistic ratio.
    out[i] = static_cast<uint8_t>("kestrel layer sound \n"[(x >> 16) % 21]);
  }
  return out;
}

void WritePack(const std::string& path, const std::vector<PackWriterEntry>& entries, bool repair) {
  PackWriterOptions options;
  options.repairData = repair;
  if (!WriteWholeFile(path, BuildPack(entries, options))) abort();
}

constexpr int32_t kEntries = 199999;

// The two packs of 199,999 entries in a folder.
void WriteIndexPacks(const BenchFolder& folder) {
  std::vector<PackWriterEntry> a, b;
  for (int32_t i = 0; i < kEntries; ++i) {
    PackWriterEntry e;
    e.name = "bg\\scene" + std::to_string(i / 100) + "\\Image" + std::to_string(i) + ".png";
    e.data = {static_cast<uint8_t>(i)};
    (i < kEntries / 2 ? a : b).push_back(std::move(e));
  }
  WritePack(folder.path + "/data1.kar", a, false);
  WritePack(folder.path + "/data2.kar", b, false);
}

void BM_LoadPackIndex(benchmark::State& state) {
  BenchFolder folder;
  WriteIndexPacks(folder);
  folder.Enter();
  for (auto _ : state) {
    if (LoadPackIndex() != 0) state.SkipWithError("LoadPackIndex failed");
    benchmark::DoNotOptimize(g_packHashes.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  ClearPackIndex();
  folder.Leave();
}
BENCHMARK(BM_LoadPackIndex)->Unit(benchmark::kMillisecond);

// Reads every entry of a pack of 64 entries of `range(1)` bytes back.
void BM_ReadPackEntries(benchmark::State& state) {
  const uint8_t compression = static_cast<uint8_t>(state.range(0));
  const size_t size = static_cast<size_t>(state.range(1));
  BenchFolder folder;
  std::vector<PackWriterEntry> entries;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 64; ++i) {
    PackWriterEntry e;
    e.name = "ktbin\\data" + std::to_string(i) + ".kbc";
    e.data = Payload(size, i);
    e.compression = compression;
    names.push_back(e.name);
    entries.push_back(std::move(e));
  }
  WritePack(folder.path + "/data.kar", entries, true);
  folder.Enter();
  if (LoadPackIndex() != 0) abort();
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& name : names) {
      FileLocation loc;
      if (FindPackEntry(loc, name) != 2 || ReadPackEntry(loc, name) != 0) state.SkipWithError("read failed");
      bytes += loc.size;
      benchmark::DoNotOptimize(loc.data.get());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  ClearPackIndex();
  folder.Leave();
}
BENCHMARK(BM_ReadPackEntries)
    ->ArgNames({"deflate", "bytes"})
    ->Args({0, 4096})
    ->Args({0, 1 << 20})
    ->Args({1, 4096})
    ->Args({1, 1 << 20})
    ->Unit(benchmark::kMillisecond);

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The anchor's inputs: each pack's index position and size, and the
// (hash, index) pairs of all entries in index order, as one 64-bit key each
// (hash high, index low), the form the loader sorts.
struct Anchor {
  std::vector<std::string> paths;
  std::vector<uint32_t> indexSizes;
  std::vector<uint64_t> pairs;
};

Anchor ReadAnchor(const BenchFolder& folder) {
  Anchor a;
  for (const char* name : {"/data1.kar", "/data2.kar"}) {
    std::string path = folder.path + name;
    std::vector<uint8_t> pack;
    if (!ReadWholeFile(path, pack) || pack.size() < 16) abort();
    uint32_t count, indexSize;
    memcpy(&count, pack.data() + 8, 4);
    memcpy(&indexSize, pack.data() + 12, 4);
    size_t at = 32;
    for (uint32_t e = 0; e < count; ++e) {
      uint32_t hash;
      memcpy(&hash, pack.data() + at, 4);
      a.pairs.push_back(static_cast<uint64_t>(hash) << 32 | a.pairs.size());
      at += 27 + MakeNameSubstitutionTable()[static_cast<uint8_t>(~pack[at + 4])];
    }
    a.paths.push_back(path);
    a.indexSizes.push_back(indexSize);
  }
  return a;
}

// A plain read of both indexes into fresh buffers and one sort of the pairs.
double RunAnchor(const Anchor& a) {
  const double start = Now();
  for (size_t p = 0; p < a.paths.size(); ++p) {
    int fd = open(a.paths[p].c_str(), O_RDONLY | O_CLOEXEC);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[a.indexSizes[p]]);
    if (fd < 0 || pread(fd, bytes.get(), a.indexSizes[p], 32) != static_cast<ssize_t>(a.indexSizes[p])) abort();
    close(fd);
    benchmark::DoNotOptimize(bytes.get());
  }
  std::unique_ptr<uint64_t[]> pairs(new uint64_t[a.pairs.size()]);
  memcpy(pairs.get(), a.pairs.data(), a.pairs.size() * sizeof(uint64_t));
  std::sort(pairs.get(), pairs.get() + a.pairs.size());
  benchmark::DoNotOptimize(pairs.get());
  return Now() - start;
}

double RunOurs() {
  const double start = Now();
  if (LoadPackIndex() != 0) abort();
  const double seconds = Now() - start;
  ClearPackIndex();
  return seconds;
}

void CompareWithAnchor(int32_t pairs) {
  BenchFolder folder;
  WriteIndexPacks(folder);
  const Anchor anchor = ReadAnchor(folder);
  folder.Enter();
  RunOurs();  // the first load warms the page cache and the allocator
  RunAnchor(anchor);
  std::vector<double> ours, base, ratios;
  for (int32_t i = 0; i < pairs; ++i) {
    ours.push_back(RunOurs());
    base.push_back(RunAnchor(anchor));
    ratios.push_back(ours.back() / base.back());
  }
  folder.Leave();
  auto ms = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()) * 1e3; };
  std::printf("pack index of %d entries in two packs, %d interleaved pairs (min / median)\n", kEntries, pairs);
  std::printf("%-34s %7.2f / %6.2f ms  goal <= 20 ms%s\n", "LoadPackIndex", ms(ours), Median(ours) * 1e3,
              Median(ours) * 1e3 <= 20 ? "" : "  (not met)");
  std::printf("%-34s %7.2f / %6.2f ms\n", "anchor: pread + sort of the pairs", ms(base), Median(base) * 1e3);
  std::printf("%-34s %7.2f / %6.2f     goal <= 2%s\n", "ratio ours / anchor", ms(ratios) / 1e3, Median(ratios),
              Median(ratios) <= 2 ? "" : "  (not met)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  g_platform.messageBox = SilentBox;
  g_zlbUncompress = ToolZlbUncompress;
  int32_t pairs = 15;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--pairs=", 8) == 0) {
      pairs = std::max(1, atoi(argv[i] + 8));
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  CompareWithAnchor(pairs);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
