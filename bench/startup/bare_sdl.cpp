// The anchor of bench_startup: a bare SDL2 program that opens a window of the
// demo's size and presents one black frame. With the argument "exit" it then
// ends at once; otherwise it waits for events until it is asked to quit.
// Like the engine it presents through X11's own framebuffer (shared memory),
// not through an OpenGL renderer, the leanest way SDL2 shows pixels.
#include <SDL.h>

#include <cstring>

int main(int argc, char** argv) {
  const bool exitAfterFrame = argc > 1 && strcmp(argv[1], "exit") == 0;
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                        SDL_WINDOW_SHOWN);
  if (!window) return 1;
  SDL_Surface* s = SDL_GetWindowSurface(window);
  if (!s) return 1;
  SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
  SDL_UpdateWindowSurface(window);
  SDL_Event e;
  while (!exitAfterFrame && SDL_WaitEvent(&e)) {
    if (e.type == SDL_QUIT) break;
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
