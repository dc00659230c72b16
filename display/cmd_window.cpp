/*
 * The window commands: 105 makes a window on its first use and then sets its title, opacity,
 * visibility, position, z-order, flags, root layer, menu bar, shape, drag layer and its
 * full-screen, minimized, maximized and resizable states; 106 hides a sub-window; 107 writes one
 * property of a window into a script variable. Each handler binds its arguments with
 * BindCommandArgs first and then reads them by id. Windows are numbered 0 to WINDOW_COUNT - 1:
 * g_windows holds their records and g_windowState says whether each has been made. Window 0 is the
 * main window, and the logical size, full screen, close mode and z value 3 treat it apart. Command
 * 105 works through its arguments in a fixed order and returns at the first that fails, so the
 * steps after it are not applied.
 */
#include "display/cmd_window.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/present.h"
#include "display/screenmode.h"
#include "display/texts.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "layer/texts.h"
#include "platform/text.h"
#include "platform/window.h"
#include "script/cmd_common.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint32_t CMD_WINDOW_CONTROL = 105;
constexpr uint32_t CMD_WINDOW_HIDE = 106;
constexpr uint32_t CMD_WINDOW_QUERY = 107;
constexpr uint32_t ERROR_WINDOW_ARGUMENT = 101310;
constexpr uint32_t ERROR_NO_TITLE = 101320;
constexpr uint32_t ERROR_HIDE_MAIN_WINDOW = 101330;
// 101250 with a text of its own: the number's text (from the game's error
// file) speaks of a layer to share.
constexpr uint32_t ERROR_NO_LAYER = 101250;
constexpr uint32_t ERROR_TYPE_MISMATCH = 101140;
constexpr int32_t kDefaultSubWindowSize = 128;

// Argument ids of command 105.
enum : uint32_t {
  WC_WINDOW = 0, WC_TITLE, WC_OPACITY, WC_SHOWN, WC_X, WC_Y, WC_Z, WC_WIDTH, WC_HEIGHT, WC_CLIENT_WIDTH,
  WC_CLIENT_HEIGHT, WC_FOREGROUND, WC_MAXIMIZE_BOX, WC_FULLSCREEN, WC_MINIMIZE, WC_MAXIMIZE, WC_SYSTEM_MAXIMIZE,
  WC_MINIMIZE_ALLOWED, WC_CLOSE_MODE, WC_FLASH, WC_FLASH_TIME, WC_ROOT, WC_MENU, WC_SHAPE, WC_DRAG, WC_RESIZABLE,
};
// Argument ids of command 107.
enum : uint32_t {
  WQ_WINDOW = 0, WQ_TARGET, WQ_EXISTS, WQ_OPACITY, WQ_SHOWN, WQ_ACTIVE, WQ_TITLE, WQ_X, WQ_Y, WQ_UNUSED, WQ_WIDTH,
  WQ_HEIGHT, WQ_CLIENT_WIDTH, WQ_CLIENT_HEIGHT, WQ_DISPLAY, WQ_FULLSCREEN, WQ_MAXIMIZED, WQ_MINIMIZED,
};

// The argument's name for a report; an empty string when the id is past the table, there is no
// name table, or the entry is null.
const char* ArgName(uint32_t command, uint32_t id) {
  const CommandArgDefs& defs = GetCommandArgDefs(command);
  return id < defs.argCount && defs.argNames && defs.argNames[id] ? defs.argNames[id] : "";
}

// Saturates instead of wrapping: 5,000,000,000 becomes 2,147,483,647 and -5,000,000,000 becomes
// INT32_MIN.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The window number of id 0: -1 outside the four windows (no definition
// range, or data without it).
int32_t WindowNumber(int64_t value) { return value >= 0 && value < WINDOW_COUNT ? static_cast<int32_t>(value) : -1; }

// The title cut at a character boundary, as a new window's record takes it.
void StoreTitle(WindowRecord* r, const char* text) {
  // The loop stops before any character whose bytes would pass WINDOW_RECORD_TITLE_MAX, so a
  // two-byte character starting one byte before the limit is dropped whole, and the terminator is
  // written at n.
  const std::string_view t(text);
  size_t n = 0;
  while (n < t.size()) {
    const size_t len = SjisCharLength(t, n);
    if (n + len > WINDOW_RECORD_TITLE_MAX) break;
    n += len;
  }
  memmove(r->title, t.data(), n);
  r->title[n] = 0;
}

// Moves a window's outer rectangle to a place, keeping its size.
void MoveOuterTo(PlatformWindowId hwnd, int32_t x, int32_t y) {
  // When the rectangle cannot be read the window is not moved; the size is taken as a 64-bit
  // difference and clamped, so a very wide rectangle cannot overflow.
  PlatformRect outer{};
  if (!GetPlatformWindowRect(hwnd, &outer)) return;
  MovePlatformWindow(hwnd, x, y, Clamp32(int64_t{outer.right} - outer.left), Clamp32(int64_t{outer.bottom} - outer.top));
}

// Resolves a layer path argument: 0 with the node, -1 after a report (the
// resolver's own, or 101250 for a path naming no layer).
int32_t FindPathLayer(uint32_t id, TreeNode** node) {
  // A kind of 1 from the resolver means the path names a group, and the tree lookup is told so.
  char path[OBJECT_PATH_MAX];
  const int32_t kind = ResolveLayerName(path, ArgText(id));
  if (kind < 0) return -1;
  *node = FindTreeNode(g_layerRoot, path, kind == 1 ? 1 : 0);
  // A node that exists but carries no layer record counts as no layer.
  if (!*node || !(*node)->data) {
    ReportScriptErrorTextF(ERROR_NO_LAYER, 1, layer_text::kNoLayerText, CommandName(CMD_WINDOW_CONTROL), path);
    return -1;
  }
  return 0;
}

// A null node gives a null record.
LayerRecord* RecordOf(TreeNode* node) { return node ? static_cast<LayerRecord*>(node->data) : nullptr; }

// Nothing is marked when the window has no root layer or its node has no record.
void MarkWholeFrame(WindowRecord* r) {
  if (LayerRecord* root = RecordOf(r->rootLayer)) MarkWholeImageDirty(root);
}

// Id 21: the window's root layer set.
int32_t SetRootLayer(WindowRecord* r) {
  char path[OBJECT_PATH_MAX];
  const int32_t kind = ResolveLayerName(path, ArgText(WC_ROOT));
  if (kind < 0) return -1;
  // The old root loses its root flag before the new path is looked up.
  if (LayerRecord* old = RecordOf(r->rootLayer)) old->windowRoot = 0;
  TreeNode* node = FindTreeNode(g_layerRoot, path, kind == 1 ? 1 : 0);
  LayerRecord* record = RecordOf(node);
  if (!record) {
    ReportScriptErrorTextF(ERROR_NO_LAYER, 1, layer_text::kNoLayerText, CommandName(CMD_WINDOW_CONTROL), path);
    return -1;
  }
  r->rootLayer = node;
  record->windowRoot = 1;
  MarkLayerDirty(node);
  // A root layer with a zero side gets a box, is detached again, sets the quit flag and fails the
  // command.
  if (record->width == 0 || record->height == 0) {
    ShowErrorBox("", "%s", display_text::kEmptyRootLayerText);
    r->rootLayer = nullptr;
    g_quit.store(1);
    return -1;
  }
  MarkWholeImageDirty(record);
  return 0;
}

// Id 22: the window's menu bar.
int32_t SetMenuBar(WindowRecord* r) {
  // An empty argument clears the menu path, and the bar is still rebuilt with that empty path.
  r->menuPath[0] = 0;
  const char* text = ArgText(WC_MENU);
  if (text[0]) {
    char path[OBJECT_PATH_MAX];
    if (ResolveObjectPath(path, text, g_menuPath, 0) < 0) return -1;
    // The resolved path is cut to the record's buffer, leaving room for the terminator.
    const size_t n = std::min(strlen(path), sizeof r->menuPath - 1);
    memcpy(r->menuPath, path, n);
    r->menuPath[n] = 0;
  }
  // Any nonzero answer from the menu-bar builder becomes -1.
  return g_engineCalls.buildMenuBar(r->menuPath, r->hwnd) != 0 ? -1 : 0;
}

// 1 makes the window topmost. Any other value first takes topmost away, then 0 raises it to the
// top, 2 sends it to the bottom and 3 puts it behind the main window; any other value only takes
// topmost away.
void SetZOrder(const WindowRecord* r, int64_t value) {
  if (value == 1) {
    SetPlatformWindowZOrder(r->hwnd, PLATFORM_Z_TOPMOST, 0);
    return;
  }
  SetPlatformWindowZOrder(r->hwnd, PLATFORM_Z_NOTOPMOST, 0);
  if (value == 0) SetPlatformWindowZOrder(r->hwnd, PLATFORM_Z_TOP, 0);
  if (value == 2) SetPlatformWindowZOrder(r->hwnd, PLATFORM_Z_BOTTOM, 0);
  if (value == 3) SetPlatformWindowZOrder(r->hwnd, PLATFORM_Z_BEHIND, MainWindowHandle());
}

}  // namespace

int32_t CmdWindowControl() {
  if (BindCommandArgs(CMD_WINDOW_CONTROL) != 0) return -1;
  // A number outside the windows, or a slot without a record, ends the command quietly with 0.
  const int32_t n = WindowNumber(ArgInt(WC_WINDOW, 0));
  if (n < 0 || !g_windows[n]) return 0;
  WindowRecord* r = g_windows[n];
  // Both flags are globals, so full screen or maximized blocks client and logical sizing for every
  // window.
  const bool plain = !g_fullScreen && !g_maximized;

  // Client sizes at the window's ratio (none to go by for a window never
  // made: its record is 0 x 0).
  if (plain && ArgGiven(WC_CLIENT_WIDTH) && r->width != 0 && r->hwnd != 0) {
    // Taken in 32 bits first, so that the ratio's product stays in range.
    const int64_t cw = std::min<int64_t>(Clamp32(ArgInt(WC_CLIENT_WIDTH, 0)), g_desktopWidth);
    // The other side follows the record's ratio: with a 640 x 480 record, a client width of 800
    // gives a height of 480 * 800 / 640 = 600; a width above the desktop's is first cut to the
    // desktop width.
    SizeWindowClient(r->hwnd, Clamp32(cw), Clamp32(int64_t{r->height} * cw / r->width));
  }
  if (plain && ArgGiven(WC_CLIENT_HEIGHT) && r->height != 0 && r->hwnd != 0) {
    const int64_t ch = std::min<int64_t>(Clamp32(ArgInt(WC_CLIENT_HEIGHT, 0)), g_desktopHeight);
    SizeWindowClient(r->hwnd, Clamp32(int64_t{r->width} * ch / r->height), Clamp32(ch));
  }
  // The logical size counts only for a plain window 0.
  const bool widthGiven = plain && ArgGiven(WC_WIDTH);
  const bool heightGiven = plain && ArgGiven(WC_HEIGHT);
  // A window counts as existing only when its state says made and it has a platform handle.
  const bool exists = g_windowState[n] != WINDOW_STATE_NONE && r->hwnd != 0;
  if (exists && (widthGiven || heightGiven)) {
    const int32_t w = widthGiven ? Clamp32(ArgInt(WC_WIDTH, 0)) : r->width;
    const int32_t h = heightGiven ? Clamp32(ArgInt(WC_HEIGHT, 0)) : r->height;
    const bool changed = w != r->width || h != r->height;
    r->width = w;
    r->height = h;
    // The window procedure's size handling settles the rest; window 0's
    // ratio and limits follow too.
    if (changed && n == 0) {
      // For window 0 the logical size is applied through FollowMainWindowLogicalSize instead of a
      // plain client resize.
      FollowMainWindowLogicalSize();
    } else if (changed) {
      SizeWindowClient(r->hwnd, w, h);
    }
  }
  // First use of a window number: the record is set up and the platform window made.
  if (g_windowState[n] == WINDOW_STATE_NONE) {
    r->x = r->y = 0;
    // A window is at least 1 x 1 and at most as tall as the largest client
    // (a width above the largest has its own report); a size outside made
    // its image fail as if memory had run out.
    r->width = widthGiven ? std::max(Clamp32(ArgInt(WC_WIDTH, 0)), 1) : kDefaultSubWindowSize;
    r->height = heightGiven ? std::clamp(Clamp32(ArgInt(WC_HEIGHT, 0)), 1, LAYER_WIDTH_MAX) : kDefaultSubWindowSize;
    // The title is required for a new window; without it the command fails after the size has been
    // written into the record.
    if (!ArgGiven(WC_TITLE)) {
      ReportScriptErrorF(ERROR_NO_TITLE, 1, CommandName(CMD_WINDOW_CONTROL));
      return -1;
    }
    // The record's current title is what the window is made with; a title argument is stored and
    // applied at the title step further down.
    const std::string className = EngineWindowClass(n);
    const std::string title = r->title;
    if (!CreateEngineWindow(r, className.c_str(), title.c_str())) return -1;
    // Only sub-windows are shown here; window 0 is made but not shown by this call.
    if (n > 0) ShowPlatformWindow(r->hwnd, SW_SHOW);
    InitWindowRecord(r, title.c_str());
    // Once the state is set, later calls skip this block.
    g_windowState[n] = WINDOW_STATE_CREATED;
  }
  const PlatformWindowId hwnd = r->hwnd;

  if (ArgGiven(WC_TITLE)) {
    const char* text = ArgText(WC_TITLE);
    // An empty title is stored as a single space.
    StoreTitle(r, text[0] ? text : " ");
    if (hwnd != 0) SetPlatformWindowTitle(hwnd, r->title);
  }
  if (ArgGiven(WC_OPACITY)) {
    const int64_t value = ArgInt(WC_OPACITY, 0);
    // The record keeps the whole clamped value, while the platform gets at most 255: 300 is sent
    // as 255.
    r->opacity = Clamp32(value);
    // Handed on as a byte: a negative value wraps.
    if (g_layeredWindows && hwnd != 0) SetPlatformWindowOpacity(hwnd, static_cast<uint8_t>(std::min<int64_t>(value, 255)));
  }
  if (ArgGiven(WC_SHOWN)) {
    // Kept as a signed byte, so 255 reads as -1 and hides the window, like 0; the platform is
    // called only when the value changes.
    const int8_t shown = static_cast<int8_t>(ArgInt(WC_SHOWN, 0));
    const bool changed = shown != static_cast<int8_t>(r->shown);
    r->shown = static_cast<uint8_t>(shown);
    if (changed && hwnd != 0) ShowPlatformWindow(hwnd, shown <= 0 ? SW_HIDE : SW_SHOW);
  }
  if (ArgGiven(WC_X)) {
    r->x = Clamp32(ArgInt(WC_X, 0));
    // X and Y each move the window to both stored coordinates, so a call with only X keeps the
    // last stored Y.
    if (hwnd != 0) MoveOuterTo(hwnd, r->x, r->y);
  }
  if (ArgGiven(WC_Y)) {
    r->y = Clamp32(ArgInt(WC_Y, 0));
    if (hwnd != 0) MoveOuterTo(hwnd, r->x, r->y);
  }
  if (ArgGiven(WC_Z)) {
    const int64_t value = ArgInt(WC_Z, 0);
    // Value 3 places a window behind the main window, which window 0 itself is refused.
    if (n == 0 && value == 3) {
      ReportScriptErrorF(ERROR_WINDOW_ARGUMENT, 1, CommandName(CMD_WINDOW_CONTROL),
                         ArgName(CMD_WINDOW_CONTROL, WC_Z), static_cast<long long>(value));
      return -1;
    }
    if (hwnd != 0) SetZOrder(r, value);
  }
  if (ArgGiven(WC_SYSTEM_MAXIMIZE)) r->systemMaximize = static_cast<uint8_t>(ArgInt(WC_SYSTEM_MAXIMIZE, 0));
  if (ArgGiven(WC_MINIMIZE_ALLOWED)) r->minimizeAllowed = static_cast<uint8_t>(ArgInt(WC_MINIMIZE_ALLOWED, 0));
  if (ArgGiven(WC_CLOSE_MODE)) {
    const int64_t value = ArgInt(WC_CLOSE_MODE, 0);
    // The byte is stored before the range check, so on window 0 an out-of-range value is kept even
    // though the command fails; for sub-windows any value is taken.
    r->closeMode = static_cast<uint8_t>(value);
    if (n == 0 && (value < 0 || value > 2)) {
      ReportScriptErrorF(ERROR_WINDOW_ARGUMENT, 1, CommandName(CMD_WINDOW_CONTROL),
                         ArgName(CMD_WINDOW_CONTROL, WC_CLOSE_MODE), static_cast<long long>(value));
      return -1;
    }
  }
  if (ArgGiven(WC_FLASH) && hwnd != 0) {
    // The flash time is passed before the flash value, and is 0 when only the flash argument is
    // given.
    FlashEngineWindow(hwnd, static_cast<uint32_t>(ArgInt(WC_FLASH_TIME, 0)), static_cast<uint32_t>(ArgInt(WC_FLASH, 0)));
  }
  // Root layer, menu bar, shape and drag layer are set in this order; a failure in one skips the
  // others and every step after them.
  if (ArgGiven(WC_ROOT) && SetRootLayer(r) != 0) return -1;
  if (ArgGiven(WC_MENU) && SetMenuBar(r) != 0) return -1;
  if (ArgGiven(WC_SHAPE)) {
    TreeNode* node = nullptr;
    if (FindPathLayer(WC_SHAPE, &node) != 0) return -1;
    // A shape that cannot be made stops the task for this frame.
    if (MakeRegionFromLayer(hwnd, RecordOf(node)) != 0) return 1;
  }
  if (ArgGiven(WC_DRAG)) {
    TreeNode* node = nullptr;
    if (FindPathLayer(WC_DRAG, &node) != 0) return -1;
    // The drag layer is a single global, not one per window.
    g_dragLayer = node;
  }
  // The maximize box is left alone in full screen.
  if (ArgGiven(WC_MAXIMIZE_BOX) && !g_fullScreen && hwnd != 0) {
    SetPlatformWindowMaximizeBox(hwnd, ArgInt(WC_MAXIMIZE_BOX, 0) == 1);
  }
  if (ArgGiven(WC_FOREGROUND) && ArgInt(WC_FOREGROUND, 0) == 1 && hwnd != 0) ActivatePlatformWindow(hwnd);
  if (ArgGiven(WC_FULLSCREEN) && n == 0) {
    // Only a result of 1 from SetFullscreen has the whole root layer redrawn.
    if (SetFullscreen(static_cast<int32_t>(ArgInt(WC_FULLSCREEN, 0) != 0)) == 1) MarkWholeFrame(r);
  }
  if (ArgGiven(WC_MINIMIZE) && hwnd != 0) {
    // Without a usable value the default -1 matches no case and nothing happens; 2 minimizes and
    // then hides.
    switch (ArgInt(WC_MINIMIZE, -1)) {
      case 1:
        ShowPlatformWindow(hwnd, SW_MINIMIZE);
        break;
      case 2:
        ShowPlatformWindow(hwnd, SW_MINIMIZE);
        ShowPlatformWindow(hwnd, SW_HIDE);
        break;
      case 0:
        ShowPlatformWindow(hwnd, SW_RESTORE);
        // A restore clears the pending restore and the maximized flag and asks for a device reset
        // before the repaint.
        g_restorePending = 0;
        g_maximized = 0;
        g_deviceResetRequest.store(1);
        // The paint is the window procedure's: on the main thread at once,
        // from the frame thread through a paint message.
        if (OnMainThread()) {
          PaintWindow(n);
        } else {
          InvalidatePlatformWindow(hwnd, false);
        }
        break;
      default:
        break;
    }
  }
  if (ArgGiven(WC_MAXIMIZE) && hwnd != 0) {
    // Posted, not run here: it toggles by the current maximized flag, restoring a maximized window
    // and maximizing any other.
    PostEngineMessage(hwnd, WM_SYSCOMMAND, g_maximized ? SC_RESTORE : SC_MAXIMIZE, 0);
  }
  if (ArgGiven(WC_RESIZABLE)) {
    // Kept as a byte, and the window is made as the byte kept says.
    const uint8_t value = static_cast<uint8_t>(ArgInt(WC_RESIZABLE, 0));
    // Work is done only when the byte changes; the border size is saved before the style change,
    // and a device reset is asked only with a GPU present.
    if (value != g_windowResizable) {
      g_windowResizable = value;
      if (!g_fullScreen && hwnd != 0) {
        FrameBorderSize(hwnd, &g_savedBorderWidth, &g_savedBorderHeight);
        g_styleChangePending = 1;
        SetPlatformWindowResizable(hwnd, value != 0);
        if (g_gpuPresent) g_deviceResetRequest.store(1);
      }
    }
  }
  return 0;
}

int32_t CmdWindowHide() {
  if (BindCommandArgs(CMD_WINDOW_HIDE) != 0) return -1;
  // A missing argument or a number outside the windows does nothing; window 0 cannot be hidden and
  // is reported.
  if (!ArgGiven(0)) return 0;
  const int64_t value = ArgInt(0, 0);
  const int32_t n = WindowNumber(value);
  if (n < 0) return 0;
  if (n == 0) {
    ReportScriptErrorF(ERROR_HIDE_MAIN_WINDOW, 1, CommandName(CMD_WINDOW_HIDE), ArgName(CMD_WINDOW_HIDE, 0),
                       static_cast<long long>(value));
    return -1;
  }
  // `shown` stays as it is.
  if (g_windows[n] && g_windows[n]->hwnd != 0) ShowPlatformWindow(g_windows[n]->hwnd, SW_HIDE);
  return 0;
}

namespace {

bool ElementInside(const VariableRecord* v, int64_t element) {
  // The element is cut to 32 bits first: 4,294,967,297 is checked as 1.
  const int64_t index = static_cast<int32_t>(element);
  return v && index >= 0 && index < v->count;
}

}  // namespace

int32_t CmdWindowQuery() {
  if (BindCommandArgs(CMD_WINDOW_QUERY) != 0) return -1;
  const int32_t n = WindowNumber(ArgInt(WQ_WINDOW, 0));
  const uint32_t target = ArgPosition(WQ_TARGET);
  // Without a target variable there is nothing to write.
  if (target == 0) return 0;
  const uint32_t var = g_boundArgs.targetVar[target];
  const int64_t element = g_boundArgs.targetElement[target];
  const VariableRecord* v = GetVariable(var);
  // A number that names none of the four windows names a window that does
  // not exist.
  WindowRecord* r = n >= 0 ? g_windows[n] : nullptr;
  // For a window that is not there, an in-range element gets its type's empty value: 0, 0.0 or an
  // empty text.
  if (!r || g_windowState[n] == WINDOW_STATE_NONE || r->hwnd == 0) {
    if (!ElementInside(v, element)) return 0;
    if (v->type == VAR_TYPE_INT) SetVarElementNumber(var, element, 0);
    if (v->type == VAR_TYPE_FLOAT) SetVarElementFloat(var, element, 0.0);
    if (v->type == VAR_TYPE_TEXT) SetVarElementString(var, element, "");
    return 0;
  }
  // A yes-or-no answer: 1 or 1.0; a text variable cannot hold it.
  auto flag = [&](bool yes) {
    if (v && v->type == VAR_TYPE_TEXT) {
      ReportScriptErrorF(ERROR_TYPE_MISMATCH, 1);
      return;
    }
    if (!ElementInside(v, element)) return;
    if (v->type == VAR_TYPE_FLOAT) {
      SetVarElementFloat(var, element, yes ? 1.0 : 0.0);
    } else {
      SetVarElementNumber(var, element, yes ? 1 : 0);
    }
  };
  auto number = [&](int64_t value) { SetVarElementNumber(var, element, value); };
  // Only one answer is written: the first given id in this order, after which the loop returns;
  // with both X and width given, X is answered.
  static const uint32_t kOrder[] = {WQ_EXISTS,      WQ_OPACITY,      WQ_SHOWN,      WQ_ACTIVE,     WQ_TITLE,
                                    WQ_X,           WQ_Y,            WQ_WIDTH,      WQ_HEIGHT,     WQ_CLIENT_WIDTH,
                                    WQ_CLIENT_HEIGHT, WQ_FULLSCREEN, WQ_MAXIMIZED,  WQ_DISPLAY,    WQ_MINIMIZED};
  for (uint32_t id : kOrder) {
    if (!ArgGiven(id)) continue;
    PlatformRect rect{};
    switch (id) {
      case WQ_EXISTS: flag(true); break;
      case WQ_OPACITY: number(r->opacity); break;
      case WQ_SHOWN: number(static_cast<int8_t>(r->shown)); break;
      case WQ_ACTIVE: number(r->active.load(std::memory_order_relaxed)); break;
      case WQ_TITLE:
        if (v && v->type == VAR_TYPE_TEXT) SetVarElementString(var, element, r->title);
        break;
      case WQ_X:
        // The fresh position is written back into the record; when it cannot be read, the zeroed
        // rectangle gives 0.
        if (GetPlatformWindowRect(r->hwnd, &rect)) r->x = rect.left;
        number(rect.left);
        break;
      case WQ_Y:
        if (GetPlatformWindowRect(r->hwnd, &rect)) r->y = rect.top;
        number(rect.top);
        break;
      case WQ_WIDTH: number(r->width); break;
      case WQ_HEIGHT: number(r->height); break;
      case WQ_CLIENT_WIDTH:
        GetPlatformClientRect(r->hwnd, &rect);
        number(rect.right - rect.left);
        break;
      case WQ_CLIENT_HEIGHT:
        GetPlatformClientRect(r->hwnd, &rect);
        number(rect.bottom - rect.top);
        break;
      case WQ_FULLSCREEN: number(g_fullScreen); break;
      case WQ_MAXIMIZED: number(g_maximized); break;
      case WQ_DISPLAY: number(g_displayNumber); break;
      // The remaining id, minimized, is answered as a flag from the platform's iconic state.
      default: flag(IsPlatformWindowIconic(r->hwnd)); break;
    }
    return 0;
  }
  return 0;
}

// Stores the three handlers in the command table.
void InstallWindowCommands() {
  SetCommandHandler(CMD_WINDOW_CONTROL, CmdWindowControl);
  SetCommandHandler(CMD_WINDOW_HIDE, CmdWindowHide);
  SetCommandHandler(CMD_WINDOW_QUERY, CmdWindowQuery);
}
