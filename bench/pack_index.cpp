// Pack index and entry reads: indexing 199,999 entries (the most a game may
// have) across two packs, and reading entries back, stored and deflated.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/codecs.h"
#include "core/pack.h"
#include "platform/platform.h"
#include "tools/ktpack/packwriter.h"

namespace {

// Message boxes go to stderr and are answered with OK, so a pack error is printed and the
// benchmark keeps running.
int32_t SilentBox(const char*, const char* text, uint32_t) {
  fprintf(stderr, "bench_pack_index: error box: %s\n", text);
  return MB_RESULT_OK;
}

// A folder made the current folder for the life of the object.
struct BenchFolder {
  std::string path, previous;
  // mkdtemp replaces the XXXXXX in place and creates the folder; any failure aborts the run.
  BenchFolder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/kestrel-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    path = tmpl;
  }
  ~BenchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  void Enter() {
    // The current folder is saved before the chdir so that Leave can return to it; call Enter
    // before Leave.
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
    // A linear congruential step seeded by `seed` picks each byte from the 21-character text, so
    // the same size and seed always give the same bytes.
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

// The first 99,999 entries go to data1.kar and the other 100,000 to data2.kar. Names hold 100 per
// scene folder, so entry 12345 is bg\scene123\Image12345.png. Each entry is one byte, the low byte
// of its number.
void BM_LoadPackIndex(benchmark::State& state) {
  BenchFolder folder;
  constexpr int32_t kEntries = 199999;
  std::vector<PackWriterEntry> a, b;
  for (int32_t i = 0; i < kEntries; ++i) {
    PackWriterEntry e;
    e.name = "bg\\scene" + std::to_string(i / 100) + "\\Image" + std::to_string(i) + ".png";
    e.data = {static_cast<uint8_t>(i)};
    (i < kEntries / 2 ? a : b).push_back(std::move(e));
  }
  WritePack(folder.path + "/data1.kar", a, false);
  WritePack(folder.path + "/data2.kar", b, false);
  // The folder is entered only after both packs are written, so each timed LoadPackIndex runs with
  // the bench folder as the current folder.
  folder.Enter();
  for (auto _ : state) {
    if (LoadPackIndex() != 0) state.SkipWithError("LoadPackIndex failed");
    benchmark::DoNotOptimize(g_packHashes.data());
  }
  // Counting iterations × 199,999 makes the reported rate entries indexed per second.
  state.SetItemsProcessed(state.iterations() * kEntries);
  // The index is cleared and the old folder restored before the destructor deletes the folder.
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
  // Unlike the index packs, this pack is written with repairData on.
  WritePack(folder.path + "/data.kar", entries, true);
  folder.Enter();
  // The index is loaded once, outside the timed loop, so only lookups and reads are measured.
  if (LoadPackIndex() != 0) abort();
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& name : names) {
      FileLocation loc;
      if (FindPackEntry(loc, name) != 2 || ReadPackEntry(loc, name) != 0) state.SkipWithError("read failed");
      // Bytes add up loc.size over every read; for example, 1 MiB entries give 64 MiB per
      // iteration.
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

}  // namespace

int main(int argc, char** argv) {
  g_platform.messageBox = SilentBox;
  // The hook is set before any benchmark reads a pack, deflated ones included.
  g_zlbUncompress = ToolZlbUncompress;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
