// One run prints our time to draw a 40-character Japanese line at size 24
// (height 24, smoothed, thickness 0, no overlay, plain colour) onto a
// 1280 x 720 layer with warm caches, against SDL2_ttf's warm blended render
// of the same line from the font file that ＭＳ ゴシック resolves to (the
// surface freed each time); our time with an empty glyph cache each time
// (fonts kept open); and, for information, thickness 2 with overlay,
// thickness 13 and a gradient. The cases run in turn, several rounds,
// because the machine is shared; the ratios use each case's best round.
//
//   build/bin/bench_text [--benchmark_min_time=0.2]
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/result.h"
#include "core/tree.h"
#include "layer/fonts.h"
#include "layer/layer.h"
#include "platform/fonts.h"
#include "platform/text.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr int32_t kRounds = 5;

// 40 characters of Japanese text, UTF-8.
const char kLineUtf8[] =
    "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじ";

struct Scene {
  std::string line;  // CP932
  std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4);
  LayerRecord record{};
  TreeNode node{};
  TTF_Font* font = nullptr;
};

Scene& Data() {
  static Scene s = [] {
    Scene x;
    x.line = Utf8ToCp932Lossy(kLineUtf8);
    x.record.width = x.record.logicalWidth = kWidth;
    x.record.height = x.record.logicalHeight = kHeight;
    x.node.data = &x.record;
    return x;
  }();
  return s;
}

// The current slot as a game sets it for the line.
void SetSlot(int32_t gradient, int32_t colour2, int32_t overlay) {
  FontSlot& s = g_fontSlots[g_fontSlot];
  s.size = s.height = 24;
  s.smoothing = 1;
  s.gradient = static_cast<uint8_t>(gradient);
  s.colour1 = 0xFFFFFF;
  s.colour2 = colour2;
  s.overlay = static_cast<uint8_t>(overlay);
}

void Ours(benchmark::State& state, int64_t thickness, int32_t gradient, int32_t colour2, int32_t overlay, bool cold) {
  Scene& d = Data();
  d.record.pixels = d.pixels.data();
  SetSlot(gradient, colour2, overlay);
  DrawSlotText(&d.node, d.line.c_str(), 100, 100, thickness);  // warm the caches
  for (auto _ : state) {
    if (cold) ClearGlyphCache();
    benchmark::DoNotOptimize(DrawSlotText(&d.node, d.line.c_str(), 100, 100, thickness));
    benchmark::ClobberMemory();
  }
}

void SdlTtf(benchmark::State& state) {
  Scene& d = Data();
  if (!d.font) {
    state.SkipWithError("no font for SDL2_ttf");
    return;
  }
  const SDL_Color white{255, 255, 255, 255};
  SDL_FreeSurface(TTF_RenderUTF8_Blended(d.font, kLineUtf8, white));  // warm
  for (auto _ : state) {
    SDL_Surface* s = TTF_RenderUTF8_Blended(d.font, kLineUtf8, white);
    benchmark::DoNotOptimize(s);
    SDL_FreeSurface(s);
  }
}

// Keeps each benchmark's time per iteration.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0) seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

struct Case {
  const char* name;
  std::function<void(benchmark::State&)> run;
};

}  // namespace

int main(int argc, char** argv) {
  BuildFontList();
  // ＭＳ ゴシック for every slot, and the same font file for SDL2_ttf.
  std::string file, family;
  if (!ResolveFontFamily("ＭＳ ゴシック", true, true, &file, &family)) {
    fprintf(stderr, "bench_text: no font answers for the default face\n");
    return 1;
  }
  if (TTF_Init() == 0) Data().font = TTF_OpenFont(file.c_str(), 24);
  printf("font file: %s (%s)\n", file.c_str(), family.c_str());

  const Case cases[] = {
      {"ours/warm", [](benchmark::State& s) { Ours(s, 0, 0, -1, 0, false); }},
      {"sdl_ttf/warm", SdlTtf},
      {"ours/empty cache", [](benchmark::State& s) { Ours(s, 0, 0, -1, 0, true); }},
      {"ours/thickness 2 overlay", [](benchmark::State& s) { Ours(s, 2, 0, -1, 1, false); }},
      {"ours/thickness 13", [](benchmark::State& s) { Ours(s, 13, 0, -1, 1, false); }},
      {"ours/gradient", [](benchmark::State& s) { Ours(s, 0, 1, 0x3050FF, 0, false); }},
  };
  for (int32_t round = 0; round < kRounds; ++round)
    for (const Case& c : cases)
      benchmark::RegisterBenchmark((std::string(c.name) + "#" + std::to_string(round)).c_str(), c.run)
          ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);

  auto best = [&](const char* name) {
    double t = 0;
    for (int32_t round = 0; round < kRounds; ++round) {
      auto it = recorder.seconds.find(std::string(name) + "#" + std::to_string(round));
      if (it != recorder.seconds.end() && (t == 0 || it->second < t)) t = it->second;
    }
    return t;
  };
  const double warm = best("ours/warm"), ttf = best("sdl_ttf/warm"), cold = best("ours/empty cache");
  printf("\nbest of %d rounds, per 40-character line:\n", kRounds);
  for (const Case& c : cases) printf("  %-26s %9.1f us\n", c.name, best(c.name) * 1e6);
  if (warm > 0 && ttf > 0) {
    printf("ours warm / SDL2_ttf warm:   %.2fx (goal <= 1.0x)\n", warm / ttf);
    PrintResult("text: a 40-character Japanese line, warm", warm * 1e6, "us", "SDL2_ttf blended", ttf * 1e6,
                warm / ttf, "<= 1.0");
  }
  if (warm > 0 && cold > 0) {
    printf("empty cache / warm:          %.1fx (goal >= 5x)\n", cold / warm);
    PrintResult("text: the same line, empty glyph cache / warm", cold * 1e6, "us", "warm", warm * 1e6, cold / warm,
                ">= 5");
  }
  if (Data().font) TTF_CloseFont(Data().font);
  TTF_Quit();
  FreeFontState();
  return 0;
}
