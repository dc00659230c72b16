#include "display/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "display/wndproc.h"
#include "core/appended.h"
#include "core/errors.h"
#include "core/settings.h"
#include "app/startup.h"
#include "layer/layer.h"
#include "platform/text.h"
#include "platform/window.h"

WindowRecord* g_windows[WINDOW_COUNT] = {};
int32_t g_windowState[WINDOW_COUNT] = {WINDOW_STATE_NONE, WINDOW_STATE_NONE, WINDOW_STATE_NONE, WINDOW_STATE_NONE};

namespace {

constexpr uint32_t ERROR_OUT_OF_MEMORY = 100010;

void FreeWindowImage(WindowRecord* record) {
  FreeLayerRecord(record->frameImage);
  record->frameImage = nullptr;
}

}  // namespace

void FreeWindowRecords() {
  for (WindowRecord*& record : g_windows) {
    if (!record) continue;
    FreeWindowImage(record);
    delete record;
    record = nullptr;
  }
}

int32_t CreateWindowRecords() {
  FreeWindowRecords();
  for (int32_t i = 0; i < WINDOW_COUNT; ++i) {
    g_windowState[i] = WINDOW_STATE_NONE;
    // Value-initialised: every field construction does not set is 0.
    g_windows[i] = new (std::nothrow) WindowRecord{};
    if (!g_windows[i]) return -1;
    ConstructWindowRecord(g_windows[i], i);
  }
  return 0;
}

void ConstructWindowRecord(WindowRecord* record, int32_t index) {
  record->index = index;
  record->opacity = 0;
  record->shown = 0;
  record->active.store(0, std::memory_order_relaxed);
  record->rootLayer = nullptr;
  record->frameImage = nullptr;
  record->menuPath[0] = 0;
  record->classRegistered = 0;
  record->autoHideArmed = 0;
  record->autoHideStart = 0;
}

int32_t InitWindowRecord(WindowRecord* record, const char* title) {
  const std::string_view text = title ? std::string_view(title) : std::string_view("");
  // Cut at a character boundary: half a double-byte character would join
  // whatever a later copy puts behind it.
  size_t n = 0;
  while (n < text.size()) {
    const size_t len = SjisCharLength(text, n);
    if (n + len > WINDOW_RECORD_TITLE_MAX) break;
    n += len;
  }
  memcpy(record->title, text.data(), n);
  record->title[n] = 0;
  if (record->index > 0) record->shown = 1;
  record->opacity = WINDOW_OPACITY_OPAQUE;
  record->closeMode = WINDOW_CLOSE_CONFIRM;
  record->minimizeAllowed = 1;
  record->systemMaximize = record->index == 0 ? 1 : 0;
  record->reshowOnMove = record->reshowOnButton = record->reshowOnWheel = 1;
  return 0;
}

void ForgetClosedWindow(int32_t index) {
  if (index < 0 || index >= WINDOW_COUNT) return;
  g_windowState[index] = WINDOW_STATE_NONE;
  WindowRecord* record = g_windows[index];
  if (!record) return;
  record->hwnd = 0;
  record->active.store(0, std::memory_order_relaxed);
}

int32_t ReallocWindowImage(int32_t index, int32_t width, int32_t height) {
  if (index < 0 || index >= WINDOW_COUNT || !g_windows[index]) return 1;
  WindowRecord* window = g_windows[index];
  FreeWindowImage(window);
  auto* image = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
  if (!image) {
    ReportError(ERROR_OUT_OF_MEMORY, 1);
    return 1;
  }
  image->width = image->logicalWidth = width;
  image->height = image->logicalHeight = height;
  image->visible = 1;
  image->alpha = 256;
  image->maskProgress = 256;
  image->toneLevel = 128;
  image->toneColor = 0x808080;
  image->hasAlpha = 0;
  // The size checks and the too-wide box are the image buffers' own; a
  // buffer refused for its size is reported as memory running out too.
  uint8_t* pixels = ResizeLayerImageBlock(nullptr, width, height, "");
  if (!pixels) {
    if (width <= LAYER_WIDTH_MAX) ReportError(ERROR_OUT_OF_MEMORY, 1);
    // Without its buffer the record would let the window be drawn from
    // nothing; the window is left without one.
    FreeLayerRecord(image);
    return 1;
  }
  memset(pixels, 0, static_cast<size_t>(width) * 4 * static_cast<size_t>(height) + static_cast<size_t>(width) * 4 + 4);
  image->allocation = image->pixels = pixels;
  window->frameImage = image;
  return 0;
}

int32_t MainWindowWidth() { return g_windows[0] ? g_windows[0]->width : 0; }
int32_t MainWindowHeight() { return g_windows[0] ? g_windows[0]->height : 0; }

WindowPlacement PlaceEngineWindow(int32_t index, int32_t width, int32_t height, uint8_t mainWindowFramed,
                                  const ScreenRect* workArea, FrameExtents frame) {
  WindowPlacement p{};
  p.clientWidth = width;
  p.clientHeight = height;
  const bool centred = index == 0 || mainWindowFramed == 0;
  // A work area without room is as good as none.
  const bool known = workArea && workArea->right > workArea->left && workArea->bottom > workArea->top;
  if (centred && known) {
    const int32_t workWidth = workArea->right - workArea->left;
    const int32_t workHeight = workArea->bottom - workArea->top;
    if (p.clientWidth > workWidth) p.clientWidth = workWidth;
    if (p.clientHeight > workHeight) p.clientHeight = workHeight;
    // Halved separately, as integers: an odd size leans to the left and top.
    p.x = workArea->left + workWidth / 2 - p.clientWidth / 2;
    p.y = workArea->top + workHeight / 2 - p.clientHeight / 2;
  }
  if (p.x < 0) p.x = 0;
  if (p.y < 0) p.y = 0;
  p.outerWidth = p.clientWidth + frame.left + frame.right;
  p.outerHeight = p.clientHeight + frame.top + frame.bottom;
  p.clientX = p.x + frame.left;
  p.clientY = p.y + frame.top;
  return p;
}

PlatformWindowId g_menuBarWindow = 0;
int32_t g_menuBarHeight = 19;
uint8_t g_layeredWindows = 0;

namespace {

// The menu-bar window's height until the menu renderer gives its own.
constexpr int32_t kMenuBarHeight = 19;
// Layered windows start at this opacity.
constexpr int32_t kLayeredStartAlpha = 160;

}  // namespace

uint32_t EngineWindowFlags(int32_t index, uint8_t mainWindowFramed, uint8_t resizable, uint8_t screenSaverBuild) {
  uint32_t flags = 0;
  if (index == 0 && mainWindowFramed == 0) return PLATFORM_WINDOW_BORDERLESS | PLATFORM_WINDOW_TOOL;
  if (index == 0 && resizable) {
    flags |= PLATFORM_WINDOW_RESIZABLE;
  } else {
    flags |= PLATFORM_WINDOW_MAXIMIZE_BOX;
  }
  if (mainWindowFramed == 1 && screenSaverBuild) flags |= PLATFORM_WINDOW_TOPMOST;
  return flags;
}

std::string EngineWindowClass(int32_t index) {
  if (index == 0) return g_programPathId;
  char buffer[ENGINE_PATH_MAX + 32];
  snprintf(buffer, sizeof buffer, "%s_sub_%d", g_programPathId, index);
  return buffer;
}

int32_t CreateEngineWindow(WindowRecord* record, const char* className, const char* title) {
  if (!record) return 0;
  record->classRegistered = 1;
  PlatformRect work{};
  const bool workKnown = PlatformWorkArea(&work);
  const ScreenRect area = {work.left, work.top, work.right, work.bottom};
  // The frame is not known before the window is mapped: it is added by the
  // desktop around the client placed here.
  const WindowPlacement p =
      PlaceEngineWindow(record->index, record->width, record->height, g_mainWindowFramed, workKnown ? &area : nullptr,
                        FrameExtents{0, 0, 0, 0});
  PlatformWindowParams params;
  params.title = title ? title : "";
  params.windowClass = className ? className : "";
  params.x = p.clientX;
  params.y = p.clientY;
  params.width = p.clientWidth;
  params.height = p.clientHeight;
  params.flags = EngineWindowFlags(record->index, g_mainWindowFramed, g_windowResizable, g_screenSaverBuild);
  const PlatformWindowId id = CreatePlatformWindow(params);
  if (id == 0) return 0;
  if (g_layeredWindows) SetPlatformWindowOpacity(id, kLayeredStartAlpha);
  record->hwnd = id;
  SetWindowProc(id, EngineWndProc);
  if (record->index == 0) {
    SetMainWindowId(id);
    // The desktop keeps the main window at the game's ratio while it is
    // resized.
    SetPlatformWindowAspect(id, record->width, record->height);
  }
  if (ReallocWindowImage(record->index, record->width, record->height) != 0) {
    SetWindowProc(id, nullptr);
    DestroyPlatformWindow(id);
    if (record->index == 0) SetMainWindowId(0);
    record->hwnd = 0;
    return 0;
  }
  return 1;
}

int32_t CreateMainWindow() {
  WindowRecord* record = g_windows[0];
  if (!record) return 0;
  const std::string className = EngineWindowClass(0);
  return CreateEngineWindow(record, className.c_str(), record->title);
}

void CreateMenuBarWindow() {
  g_menuBarHeight = kMenuBarHeight;
  const PlatformWindowId main = MainWindowHandle();
  if (main == 0) return;
  PlatformWindowParams params;
  params.title = "ktMncl";
  params.windowClass = "ktMncl";
  params.width = MainWindowWidth();
  params.height = g_menuBarHeight;
  params.flags = PLATFORM_WINDOW_BORDERLESS | PLATFORM_WINDOW_TOOL;
  params.owner = main;
  g_menuBarWindow = CreatePlatformWindow(params);
  if (g_menuBarWindow != 0) SetWindowProc(g_menuBarWindow, MenuBarWndProc);
}

void ShowMainWindow() {
  const PlatformWindowId main = MainWindowHandle();
  if (main != 0) ShowPlatformWindow(main, SW_SHOW);
}

void SetMainWindowCloseMode(int32_t mode) {
  if (g_windows[0]) g_windows[0]->closeMode = static_cast<uint8_t>(mode);
}

uint32_t MainWindowHandle() { return g_windows[0] ? g_windows[0]->hwnd : 0; }

void DestroyEngineWindows() {
  for (int32_t i = 0; i < WINDOW_COUNT; ++i) {
    WindowRecord* record = g_windows[i];
    if (!record || record->hwnd == 0) continue;
    SetWindowProc(record->hwnd, nullptr);
    DestroyPlatformWindow(record->hwnd);
    ForgetClosedWindow(i);
  }
  if (g_menuBarWindow != 0) {
    SetWindowProc(g_menuBarWindow, nullptr);
    DestroyPlatformWindow(g_menuBarWindow);
    g_menuBarWindow = 0;
  }
  SetMainWindowId(0);
}

bool MakeShapeRuns(const LayerRecord* layer, std::vector<PlatformRect>* runs) {
  runs->clear();
  if (!layer || !layer->pixels || layer->width <= 0 || layer->height <= 0) return true;
  const int32_t width = layer->width, height = layer->height;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* p = layer->pixels + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
    int32_t x = 0;
    while (x < width) {
      // Black (blue, green and red 0) is outside; alpha plays no part.
      while (x < width && (p[x * 4] | p[x * 4 + 1] | p[x * 4 + 2]) == 0) ++x;
      if (x >= width) break;
      const int32_t start = x;
      while (x < width && (p[x * 4] | p[x * 4 + 1] | p[x * 4 + 2]) != 0) ++x;
      if (runs->size() >= SHAPE_RUNS_MAX) {
        runs->clear();
        return false;
      }
      runs->push_back({start, row, x, row + 1});
    }
  }
  return true;
}

int32_t MakeRegionFromLayer(PlatformWindowId window, const LayerRecord* layer) {
  std::vector<PlatformRect> runs;
  if (!MakeShapeRuns(layer, &runs)) return -1;
  return SetPlatformWindowShape(window, runs) ? 0 : -1;
}

int32_t FlashEngineWindow(PlatformWindowId window, uint32_t, uint32_t) {
  FlashPlatformWindow(window);
  return 0;
}

int32_t BindMonitorFunctions() { return 1; }
int32_t IsWindowsNT() { return 1; }
