// Preloaded into a program by bench_startup: at its first present
// (SDL_UpdateWindowSurface or SDL_UpdateWindowSurfaceRects) it writes the
// monotonic clock and the process's processor time, then the processor time
// at the entry to and the return from its first SDL_Init, four int64
// nanosecond counts, to the file named by BENCH_FIRST_FRAME (written to a
// temporary name and renamed, so the benchmark never reads half of it). The
// two SDL_Init stamps split the time into what the program spends before
// SDL starts, in SDL's own start-up (the same work in every SDL2 program)
// and from there to its first picture.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<bool> g_seen{false};
std::atomic<bool> g_initSeen{false};
// Processor time at the entry to and the return from the first SDL_Init.
std::atomic<int64_t> g_initEntry{0}, g_initReturn{0};

int64_t Ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void FirstFrame() {
  if (g_seen.exchange(true)) return;
  const int64_t stamp[4] = {Ns(CLOCK_MONOTONIC), Ns(CLOCK_PROCESS_CPUTIME_ID), g_initEntry.load(),
                            g_initReturn.load()};
  const char* path = getenv("BENCH_FIRST_FRAME");
  if (!path) return;
  const std::string part = std::string(path) + ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool ok = write(fd, stamp, sizeof stamp) == static_cast<ssize_t>(sizeof stamp);
  close(fd);
  if (ok) rename(part.c_str(), path);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int SDL_Init(Uint32 flags) {
  static auto next = Next<int (*)(Uint32)>("SDL_Init");
  const bool first = !g_initSeen.exchange(true);
  if (first) g_initEntry.store(Ns(CLOCK_PROCESS_CPUTIME_ID));
  const int r = next ? next(flags) : -1;
  if (first) g_initReturn.store(Ns(CLOCK_PROCESS_CPUTIME_ID));
  return r;
}

int SDL_UpdateWindowSurface(SDL_Window* window) {
  static auto next = Next<int (*)(SDL_Window*)>("SDL_UpdateWindowSurface");
  const int r = next ? next(window) : -1;
  FirstFrame();
  return r;
}

int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
  static auto next = Next<int (*)(SDL_Window*, const SDL_Rect*, int)>("SDL_UpdateWindowSurfaceRects");
  const int r = next ? next(window, rects, count) : -1;
  FirstFrame();
  return r;
}

}  // extern "C"
