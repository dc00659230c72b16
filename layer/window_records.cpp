#include "layer/window_records.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "core/errors.h"
#include "layer/layer.h"
#include "platform/text.h"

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
  uint8_t* pixels = NewZeroedLayerImageBlock(width, height, "");
  if (!pixels) {
    if (width <= LAYER_WIDTH_MAX) ReportError(ERROR_OUT_OF_MEMORY, 1);
    // Without its buffer the record would let the window be drawn from
    // nothing; the window is left without one.
    FreeLayerRecord(image);
    return 1;
  }
  image->allocation = image->pixels = pixels;
  window->frameImage = image;
  return 0;
}

int32_t MainWindowWidth() { return g_windows[0] ? g_windows[0]->width : 0; }
int32_t MainWindowHeight() { return g_windows[0] ? g_windows[0]->height : 0; }
