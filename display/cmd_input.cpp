#include "display/cmd_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/frameclock.h"
#include "core/globals.h"
#include "core/tree.h"
#include "display/input.h"
#include "display/texts.h"
#include "display/window.h"
#include "layer/layer.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "script/cmd_common.h"
#include "script/runner.h"

uint8_t g_cursorMode = 1;

namespace {

constexpr uint32_t CMD_FRAME_RATE = 28;
constexpr uint32_t CMD_INPUT_SETTINGS = 49;
constexpr uint32_t CMD_CURSOR = 69;

enum : uint32_t {
  CURSOR_ARG_MODE = 0, CURSOR_ARG_DELAY, CURSOR_ARG_RESHOW_MOVE, CURSOR_ARG_RESHOW_BUTTON, CURSOR_ARG_RESHOW_WHEEL,
  CURSOR_ARG_X, CURSOR_ARG_Y, CURSOR_ARG_SYSTEM, CURSOR_ARG_HOT_X, CURSOR_ARG_HOT_Y, CURSOR_ARG_LAYER,
};

// The last cursor made from a layer: freed when the next one replaces it.
PlatformCursor g_layerCursor = 0;

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// value x shown / logical, rounded up: the input mapping rounds down, so a
// script reads back the value it moved the cursor to whenever the frame is
// shown at least at its own size.
int64_t ScaleUp(int64_t value, int64_t shown, int64_t logical) {
  const int64_t product = value * shown;
  return product >= 0 ? (product + logical - 1) / logical : product / logical;
}

// Moves the pointer to a logical coordinate of window 0 on one axis; the
// other keeps where the pointer is. The client position is the inverse of
// the input mapping: offset + value x shown / logical.
void MoveCursorAxis(WindowRecord* w, bool vertical, int64_t value) {
  int32_t px = 0, py = 0;
  g_platform.cursorPosition(&px, &py);
  int32_t ox = 0, oy = 0;
  if (w->hwnd == 0 || !PlatformClientOrigin(w->hwnd, &ox, &oy)) return;
  int64_t cx = int64_t{px} - ox, cy = int64_t{py} - oy;
  if (vertical) {
    w->mouseY.store(Clamp32(value), std::memory_order_relaxed);
    if (w->height > 0) cy = g_viewOffsetY + ScaleUp(Clamp32(value), g_shownHeight, w->height);
  } else {
    w->mouseX.store(Clamp32(value), std::memory_order_relaxed);
    if (w->width > 0) cx = g_viewOffsetX + ScaleUp(Clamp32(value), g_shownWidth, w->width);
  }
  g_cursorServices.warp(Clamp32(cx + ox), Clamp32(cy + oy));
}

void SetCursorMode(WindowRecord* w, int64_t mode) {
  switch (mode) {
    case 0:
      if (g_cursorShown == 1) {
        g_cursorRequest = 2;
        g_cursorShown = 0;
      }
      if (w) w->autoHideArmed = 0;
      g_cursorAutoHide = 0;
      g_cursorMode = 0;
      break;
    case 1:
      if ((!w || !w->autoHideArmed) && !g_cursorShown) RequestCursorShow();
      g_cursorAutoHide = 1;
      g_cursorMode = 1;
      break;
    case 2:
      RequestCursorShow();
      if (w) w->autoHideArmed = 0;
      g_cursorAutoHide = 0;
      g_cursorMode = 2;
      break;
    default:
      break;
  }
}

}  // namespace

PlatformCursor CreateCursorFromLayer(const LayerRecord* layer, int32_t width, int32_t height, int32_t hotX,
                                     int32_t hotY) {
  if (!layer) return 0;
  if (width != layer->width || height != layer->height) {
    ShowErrorBox("", display_text::kCursorSizeText, width, height);
    return 0;
  }
  const uint64_t bytes = width > 0 && height > 0 ? uint64_t{static_cast<uint32_t>(width)} * 4u *
                                                       static_cast<uint32_t>(height)
                                                 : 0;
  uint8_t* copy = bytes && layer->pixels ? static_cast<uint8_t*>(malloc(bytes)) : nullptr;
  if (!copy) {
    ShowErrorBox("", "%s", display_text::kCursorCopyFailedText);
    return 0;
  }
  memcpy(copy, layer->pixels, bytes);
  // An empty mask leaves such a picture opaque: all-zero alpha means no
  // transparency was drawn at all.
  bool anyAlpha = false;
  for (uint64_t i = 3; i < bytes && !anyAlpha; i += 4) anyAlpha = copy[i] != 0;
  if (!anyAlpha) {
    for (uint64_t i = 3; i < bytes; i += 4) copy[i] = 0xFF;
  }
  // The system refuses a hot spot outside the picture.
  const int32_t hx = std::clamp(hotX, 0, width - 1), hy = std::clamp(hotY, 0, height - 1);
  const PlatformCursor cursor = g_cursorServices.makeColor(copy, width, height, hx, hy);
  free(copy);
  if (cursor == 0) ShowErrorBox("", "%s", display_text::kCursorRefusedText);
  return cursor;
}

int32_t CmdFrameRate() {
  if (BindCommandArgs(CMD_FRAME_RATE) != 0) return -1;
  if (ArgGiven(0)) SetFrameRate(Clamp32(ArgInt(0, 0)));
  if (ArgGiven(1)) g_frameSkipAllowed = static_cast<uint32_t>(ArgInt(1, 0));
  return 0;
}

int32_t CmdInputSettings() {
  if (BindCommandArgs(CMD_INPUT_SETTINGS) != 0) return -1;
  if (ArgGiven(0)) g_keyboardPolling = static_cast<uint8_t>(ArgInt(0, 0));
  if (ArgGiven(1)) g_joystickPolling = static_cast<uint8_t>(ArgInt(1, 0));
  if (ArgGiven(2)) {
    const uint8_t value = static_cast<uint8_t>(ArgInt(2, 0));
    if (g_mouseSetting == 1 && value == 0) {
      g_cursorRequest = 2;
      g_cursorShown = 0;
    } else if (g_mouseSetting == 0 && value == 1) {
      g_cursorRequest = 1;
      g_cursorShown = 1;
    }
    g_mouseSetting = value;
  }
  return 0;
}

int32_t CmdCursor() {
  if (BindCommandArgs(CMD_CURSOR) != 0) return -1;
  WindowRecord* w = g_windows[0];
  if (ArgGiven(CURSOR_ARG_MODE)) SetCursorMode(w, ArgInt(CURSOR_ARG_MODE, 0));
  if (ArgGiven(CURSOR_ARG_DELAY)) g_cursorHideDelay = static_cast<uint32_t>(ArgInt(CURSOR_ARG_DELAY, 0));
  if (w) {
    if (ArgGiven(CURSOR_ARG_RESHOW_MOVE)) w->reshowOnMove = static_cast<uint8_t>(ArgInt(CURSOR_ARG_RESHOW_MOVE, 0));
    if (ArgGiven(CURSOR_ARG_RESHOW_BUTTON)) {
      w->reshowOnButton = static_cast<uint8_t>(ArgInt(CURSOR_ARG_RESHOW_BUTTON, 0));
    }
    if (ArgGiven(CURSOR_ARG_RESHOW_WHEEL)) w->reshowOnWheel = static_cast<uint8_t>(ArgInt(CURSOR_ARG_RESHOW_WHEEL, 0));
    if (ArgGiven(CURSOR_ARG_X)) MoveCursorAxis(w, false, ArgInt(CURSOR_ARG_X, 0));
    if (ArgGiven(CURSOR_ARG_Y)) MoveCursorAxis(w, true, ArgInt(CURSOR_ARG_Y, 0));
  }
  if (ArgGiven(CURSOR_ARG_SYSTEM)) {
    const int64_t value = ArgInt(CURSOR_ARG_SYSTEM, 0);
    // 1 to 13 are the table's shapes in order; anything else the arrow. A
    // shape that cannot be made leaves the cursor as it was.
    const PlatformCursorShape shape =
        value >= 1 && value < CURSOR_SHAPE_COUNT ? static_cast<PlatformCursorShape>(value) : CURSOR_ARROW;
    g_cursorServices.setStandard(shape);
  }
  const int32_t hotX = static_cast<uint16_t>(ArgInt(CURSOR_ARG_HOT_X, 0));
  const int32_t hotY = static_cast<uint16_t>(ArgInt(CURSOR_ARG_HOT_Y, 0));
  if (ArgGiven(CURSOR_ARG_LAYER)) {
    char path[OBJECT_PATH_MAX];
    const int32_t kind = ResolveLayerName(path, ArgText(CURSOR_ARG_LAYER));
    if (kind < 0) return -1;
    TreeNode* node = FindTreeNode(g_layerRoot, path, kind == 1 ? 1 : 0);
    const auto* layer = node ? static_cast<const LayerRecord*>(node->data) : nullptr;
    if (!layer) return 0;
    const PlatformCursor cursor = CreateCursorFromLayer(layer, layer->width, layer->height, hotX, hotY);
    if (cursor != 0) {
      // The new one is current before the old one goes.
      g_cursorServices.setColor(cursor);
      if (g_layerCursor != 0) g_cursorServices.freeColor(g_layerCursor);
      g_layerCursor = cursor;
    }
  }
  return 0;
}

void InstallInputCommands() {
  SetCommandHandler(CMD_FRAME_RATE, CmdFrameRate);
  SetCommandHandler(CMD_INPUT_SETTINGS, CmdInputSettings);
  SetCommandHandler(CMD_CURSOR, CmdCursor);
}

void ResetCursorCommandState() {
  g_cursorMode = 1;
  g_layerCursor = 0;
}
