// Preloaded into a program by bench_idle: counts the frames it hands to its
// window (SDL_UpdateWindowSurface and SDL_UpdateWindowSurfaceRects) in the
// file named by BENCH_PRESENT_COUNT, 8 bytes rewritten on every present, so
// the benchmark reads the count while the program runs.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

std::atomic<uint64_t> g_count{0};

void Count() {
  const uint64_t n = ++g_count;
  static const int fd = [] {
    const char* path = getenv("BENCH_PRESENT_COUNT");
    return path ? open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
  }();
  if (fd >= 0 && pwrite(fd, &n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) return;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int SDL_UpdateWindowSurface(SDL_Window* window) {
  static auto next = Next<int (*)(SDL_Window*)>("SDL_UpdateWindowSurface");
  Count();
  return next ? next(window) : -1;
}

int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
  static auto next = Next<int (*)(SDL_Window*, const SDL_Rect*, int)>("SDL_UpdateWindowSurfaceRects");
  Count();
  return next ? next(window, rects, count) : -1;
}

}  // extern "C"
