/*
 * Serves the screen-saver command line and draws the preview picture inside a host window. "/p
 * <id>" loads the picture stored after the built image in the program file, parses it as a 24-bit
 * bitmap, and blits it into the host window through SDL. It then pumps messages until WM_QUIT and
 * tears the window down. "/a" ends at once, and "/c" or no argument shows the version box. A
 * non-zero return tells the caller to end the program.
 */
#include "app/screensaver.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "app/mainloop.h"
#include "app/startup.h"
#include "app/texts.h"
#include "core/appended.h"
#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/platform.h"

// Set from the "/p" argument, read as a decimal number.
uint64_t g_previewParent = 0;
int32_t (*g_runScreenSaverPreview)() = RunScreenSaverPreview;

namespace {

using app_text::kInfoTitle;
using app_text::kVersionText;

SDL_Window* g_previewWindow = nullptr;
PreviewPicture g_previewPicture;

// Needs at least two characters so that a[1], the switch letter, can be read.
bool IsSwitch(const char* a) { return a && strlen(a) >= 2 && (a[0] == '/' || a[0] == '-'); }

// Little-endian; the caller keeps at + 3 inside the span.
uint32_t ReadU32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The message loop of the preview: runs until WM_QUIT.
void RunPreviewLoop() {
  // Polls, sleeping 10 ms whenever no message waits.
  for (;;) {
    EngineMessage m;
    if (!PeekEngineMessage(&m)) {
      SleepMs(10);
      continue;
    }
    TakeEngineMessage(&m);
    if (m.message == WM_QUIT) return;
    DispatchEngineMessage(m);
  }
}

void PaintPreview() {
  if (!g_previewWindow || g_previewPicture.rows.empty()) return;
  SDL_Surface* target = SDL_GetWindowSurface(g_previewWindow);
  if (!target) return;
  int32_t w = g_previewPicture.width, h = g_previewPicture.height;
  // Rows are padded to 4 bytes, e.g. w = 5 gives 15, rounded up to 16.
  int32_t stride = (w * 3 + 3) & ~3;
  // The rows are stored bottom-up in blue, green, red order.
  SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(
      g_previewPicture.rows.data() + static_cast<size_t>(stride) * static_cast<size_t>(h - 1), w, h, 24, -stride,
      SDL_PIXELFORMAT_BGR24);
  // The negative pitch starts at the last stored row, so SDL reads the bottom-up rows top-down.
  if (src) {
    SDL_Rect dst{0, 0, w, h};
    SDL_BlitSurface(src, nullptr, target, &dst);
    SDL_FreeSurface(src);
  }
  SDL_UpdateWindowSurface(g_previewWindow);
}

}  // namespace

bool ParsePreviewBitmap(std::span<const uint8_t> file, PreviewPicture& out) {
  out = PreviewPicture{};
  // 54 is the 14-byte file header plus the 40-byte info header; width, height and bit count sit at
  // 18, 22 and 28.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  int32_t width = static_cast<int32_t>(ReadU32(file, 18));
  int32_t height = static_cast<int32_t>(ReadU32(file, 22));
  uint16_t bits = static_cast<uint16_t>(file[28] | (file[29] << 8));
  // A negative (top-down) height is refused; the 16384 cap bounds the row size, e.g. 16384 × 3 =
  // 49152 bytes.
  if (bits != 24 || width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) & ~3ull;
  uint64_t bytes = stride * static_cast<uint64_t>(height);
  // The rows must lie inside the picture.
  if (54 + bytes > file.size()) return false;
  out.width = width;
  out.height = height;
  // The rows are taken from offset 54, not from an offset read from the header.
  out.rows.assign(file.begin() + 54, file.begin() + 54 + static_cast<ptrdiff_t>(bytes));
  return true;
}

std::vector<uint8_t> LoadPreviewBitmap(uint32_t* length) {
  if (length) *length = 0;
  char real[4096];
  if (!g_platform.programFile(real, sizeof real)) return {};
  PlatformFile f;
  if (!OpenRealFileRead(real, f)) return {};
  int64_t size = PlatformFileSize(f);
  uint8_t lenBytes[4];
  // The picture's length sits 8 bytes past the built image, and its data starts at 16.
  if (size < 0 || PlatformReadAt(f, uint64_t{g_builtImageSize} + 8, lenBytes, 4) != 4) return {};
  uint32_t len = ReadU32(lenBytes, 0);
  uint64_t start = uint64_t{g_builtImageSize} + 16;
  // Compares len with the remaining bytes, so start + len cannot overflow.
  if (start > static_cast<uint64_t>(size) || len > static_cast<uint64_t>(size) - start) return {};
  std::vector<uint8_t> data(len);
  if (PlatformReadAt(f, start, data.data(), len) != static_cast<int64_t>(len)) return {};
  if (length) *length = len;
  return data;
}

int64_t ScreenSaverPreviewProc(uint32_t window, uint32_t message, uint64_t wParam, int64_t lParam) {
  switch (message) {
    case WM_CREATE: {
      g_previewPicture = PreviewPicture{};
      uint32_t len = 0;
      std::vector<uint8_t> file = LoadPreviewBitmap(&len);
      // The result is not checked: a failed parse leaves the picture empty, and PaintPreview then
      // draws nothing.
      ParsePreviewBitmap(file, g_previewPicture);
      return 0;
    }
    case WM_PAINT:
      PaintPreview();
      return 0;
    case WM_CLOSE:
    case WM_DESTROY:
      // Ends RunPreviewLoop.
      PostQuitMessage(0);
      return 0;
    default:
      return DefaultWindowProc(window, message, wParam, lParam);
  }
}

int32_t RunScreenSaverPreview() {
  // The host hands over an X11 window; the preview draws straight into it.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 1;
  // Wraps the host's window id as an SDL window.
  g_previewWindow = SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(g_previewParent)));
  if (!g_previewWindow) return 1;
  PlatformWindowId id = SDL_GetWindowID(g_previewWindow);
  SetWindowProc(id, ScreenSaverPreviewProc);
  SetMainWindowId(id);
  // WM_CREATE goes before WM_PAINT so that the picture is loaded before the first paint.
  SendEngineMessage(id, WM_CREATE, 0, 0);
  SendEngineMessage(id, WM_PAINT, 0, 0);
  return 0;
}

int32_t RunScreenSaverCommand(int32_t argc, char** argv) {
  int32_t args = argc - 1;
  if (args == 2 && IsSwitch(argv[1])) {
    char letter = argv[1][1];
    if (letter == 'p' || letter == 'P') {
      // Text that is not a number gives 0.
      g_previewParent = strtoull(argv[2], nullptr, 10);
      g_runScreenSaverPreview();
      // A preview that could not be made stays empty; the host still ends it.
      RunPreviewLoop();
      if (g_previewWindow) {
        // The procedure is detached before the window is destroyed.
        SetWindowProc(SDL_GetWindowID(g_previewWindow), nullptr);
        SDL_DestroyWindow(g_previewWindow);
        g_previewWindow = nullptr;
      }
      g_previewPicture = PreviewPicture{};
      CloseInstanceMutexes();
      return -1;
    }
    if (letter == 'a' || letter == 'A') {
      CloseInstanceMutexes();
      return -1;
    }
  }
  // No argument at all is treated as "/c".
  if ((args == 1 && IsSwitch(argv[1]) && (argv[1][1] == 'c' || argv[1][1] == 'C')) || args == 0) {
    g_platform.messageBox(kInfoTitle, kVersionText, MB_FLAG_OK);
    CloseInstanceMutexes();
    return -1;
  }
  // Any other command line, e.g. "/s", starts the program normally.
  return 0;
}
