// The script edit field's paint, which runs after every present of window 0:
// 60 characters of mixed Japanese and ASCII with the caret and a selection,
// drawn with its own glyph cache warm and put into a 640 x 480 frame,
// against SDL2_ttf drawing the same text from the same font file at the
// same pixel size (TTF_RenderUTF8_Blended, the font opened once) and
// blitting it onto a 640 x 480 surface. The two run in interleaved pairs
// (the machine is shared) and the figures are the medians. For
// information: the first paint with an empty glyph cache, and one pass of
// the modal pump with nothing to do.
//
//   build/bin/bench_editfield [pairs]
#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/result.h"
#include "gamedata/editfield.h"
#include "platform/fonts.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace {

constexpr int32_t kFrameWidth = 640;
constexpr int32_t kFrameHeight = 480;
constexpr int32_t kFieldX = 20, kFieldY = 200, kFieldWidth = 600, kFieldHeight = 24;
constexpr int32_t kRepeats = 20;  // paints in one timed sample

// 60 characters, Japanese and ASCII mixed, UTF-8.
const char kTextUtf8[] = "名前: Kestrel 太郎 (test-01) は猫である。ABC def 123 何でも薄暗い所で泣いていた事だけは";

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double MicrosSince(Clock::time_point start, int32_t n) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

// Our paint: the field's canvas drawn, then its rows put into the frame as
// the present copies them into the window.
void PaintOurs(EditField& f, std::vector<uint8_t>& canvas, std::vector<uint8_t>& frame) {
  PaintEditField(f, canvas.data(), kFieldWidth * 4, 0);
  for (int32_t y = 0; y < kFieldHeight; ++y)
    memcpy(frame.data() + (static_cast<size_t>(kFieldY + y) * kFrameWidth + kFieldX) * 4,
           canvas.data() + static_cast<size_t>(y) * kFieldWidth * 4, static_cast<size_t>(kFieldWidth) * 4);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 31;
  setenv("KESTREL_NO_DIALOGS", "1", 1);
  PlatformFace face;
  if (!DialogFace(&face)) {
    fprintf(stderr, "bench_editfield: no dialog font\n");
    return 1;
  }
  if (TTF_Init() != 0) {
    fprintf(stderr, "bench_editfield: SDL2_ttf: %s\n", TTF_GetError());
    return 1;
  }
  TTF_Font* font = TTF_OpenFontIndex(face.file.c_str(), 14, face.index);
  if (!font) {
    fprintf(stderr, "bench_editfield: SDL2_ttf cannot open %s\n", face.file.c_str());
    return 1;
  }
  printf("font file: %s, 14 px\n", face.file.c_str());

  EditField f;
  f.open = f.focused = true;
  f.x = kFieldX, f.y = kFieldY, f.width = kFieldWidth, f.height = kFieldHeight;
  EditFieldSetText(f, Utf8ToCp932Lossy(kTextUtf8));
  printf("characters: %lld\n", static_cast<long long>(EditFieldLength(f.text)));
  // The caret near the end, a selection of ten characters before it.
  f.caret = f.text.size();
  for (int i = 0; i < 4; ++i) f.caret -= (f.caret >= 2 && IsSjisLead(f.text[f.caret - 2])) ? 2 : 1;
  f.anchor = f.caret;
  for (int i = 0; i < 10; ++i) f.anchor -= (f.anchor >= 2 && IsSjisLead(f.text[f.anchor - 2])) ? 2 : 1;

  std::vector<uint8_t> canvas(static_cast<size_t>(kFieldWidth) * kFieldHeight * 4);
  std::vector<uint8_t> frame(static_cast<size_t>(kFrameWidth) * kFrameHeight * 4);
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, kFrameWidth, kFrameHeight, 32, SDL_PIXELFORMAT_ARGB8888);
  const SDL_Color black{0, 0, 0, 255};

  // The first paint, with nothing in the glyph cache.
  ClearEditFieldGlyphs();
  Clock::time_point t = Clock::now();
  PaintOurs(f, canvas, frame);
  const double first = MicrosSince(t, 1);

  std::vector<double> ours, theirs;
  for (int32_t p = 0; p < pairs; ++p) {
    t = Clock::now();
    for (int32_t k = 0; k < kRepeats; ++k) PaintOurs(f, canvas, frame);
    ours.push_back(MicrosSince(t, kRepeats));
    t = Clock::now();
    for (int32_t k = 0; k < kRepeats; ++k) {
      SDL_Surface* s = TTF_RenderUTF8_Blended(font, kTextUtf8, black);
      SDL_Rect at{kFieldX, kFieldY, 0, 0};
      SDL_BlitSurface(s, nullptr, target, &at);
      SDL_FreeSurface(s);
    }
    theirs.push_back(MicrosSince(t, kRepeats));
  }

  // One pass of the modal pump with nothing waiting.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  double pump = 0;
  if (SDL_Init(SDL_INIT_VIDEO) == 0) {
    std::vector<double> passes;
    for (int32_t i = 0; i < 1000; ++i) {
      t = Clock::now();
      PumpModalMessages();
      passes.push_back(MicrosSince(t, 1));
    }
    pump = Median(passes);
    SDL_Quit();
  }

  const double a = Median(ours), b = Median(theirs);
  printf("\nmedians of %d interleaved pairs, per paint:\n", pairs);
  printf("  field paint, warm glyphs        %8.1f us\n", a);
  printf("  SDL2_ttf blended + blit         %8.1f us\n", b);
  printf("  field paint, empty glyph cache  %8.1f us (the first)\n", first);
  printf("  modal pump pass, nothing to do  %8.2f us\n", pump);
  printf("ours / SDL2_ttf: %.2fx (goal <= 1.0x)\n", a / b);
  PrintResult("edit field: 60 characters with caret and selection, warm", a, "us", "SDL2_ttf blended + blit", b,
              a / b, "<= 1.0");
  SDL_FreeSurface(target);
  TTF_CloseFont(font);
  TTF_Quit();
  return 0;
}
