// Mouse motion through the window layer: 1,000 queued SDL motion events
// drained through translation into window messages and their dispatch to
// the engine's window procedure, against the anchor SDL_PollEvent draining
// the same events alone. Rounds alternate between the two, so both see the
// same machine load; the ratio printed is the median of the per-round
// ratios. Goal: at most 2.0. Runs under SDL's dummy video driver.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/result.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "platform/messages.h"
#include "platform/window.h"

namespace {

constexpr int kEvents = 1000;
constexpr int kRounds = 201;

void PushMotion(PlatformWindowId window) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  for (int i = 0; i < kEvents; ++i) {
    e.motion.x = i % 640;
    e.motion.y = i % 480;
    SDL_PushEvent(&e);
  }
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  CreateWindowRecords();
  g_windows[0]->width = 640;
  g_windows[0]->height = 480;
  InitWindowRecord(g_windows[0], "bench");
  if (CreateEngineWindow(g_windows[0], "bench", "bench") != 1) return 1;
  const PlatformWindowId window = g_windows[0]->hwnd;

  std::vector<double> anchor, ours, ratios;
  for (int round = 0; round < kRounds; ++round) {
    PushMotion(window);
    auto t0 = std::chrono::steady_clock::now();
    SDL_Event e;
    int polled = 0;
    while (SDL_PollEvent(&e)) ++polled;
    const double a = Seconds(std::chrono::steady_clock::now() - t0);

    PushMotion(window);
    t0 = std::chrono::steady_clock::now();
    EngineMessage m;
    int dispatched = 0;
    while (NextEngineMessage(&m)) {
      DispatchEngineMessage(m);
      ++dispatched;
    }
    const double o = Seconds(std::chrono::steady_clock::now() - t0);
    if (polled < kEvents || dispatched < kEvents) {
      std::fprintf(stderr, "events lost: polled %d, dispatched %d\n", polled, dispatched);
      return 1;
    }
    if (round == 0) continue;  // warm-up
    anchor.push_back(a);
    ours.push_back(o);
    ratios.push_back(o / a);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%d motion events, %d alternating rounds (median)\n", kEvents, kRounds - 1);
  std::printf("%-36s %10s\n", "case", "us");
  std::printf("%-36s %10.1f\n", "anchor: SDL_PollEvent alone", median(anchor) * 1e6);
  std::printf("%-36s %10.1f\n", "translate + dispatch", median(ours) * 1e6);
  std::printf("ratio (translate + dispatch / anchor): %.2f   goal: <= 2.0\n", median(ratios));
  PrintResult("input: 1,000 mouse motions translated + dispatched", median(ours) * 1e6, "us", "SDL_PollEvent alone",
              median(anchor) * 1e6, median(ratios), "<= 2.0");
  DestroyEngineWindows();
  FreeWindowRecords();
  SDL_Quit();
  return 0;
}
