/*
 * Runs script commands 22, 23 and 24 for a Flash control placed in a child window over a rectangle
 * of the frame. An open records the movie file and rectangle, and only when its argument 1 is 1
 * does it swap in a new window and control. The host load is tried once per run. A failed load
 * makes every later create answer 0, while the open still marks the movie active. The query
 * command reads the control through g_flashHost only while g_flashControlCount and g_flashControl
 * agree that one is live.
 */
#include "media/flash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "core/globals.h"
#include "display/window.h"
#include "layer/window_records.h"
#include "media/texts.h"
#include "media/windowvideo.h"
#include "platform/childwindow.h"
#include "platform/fs.h"
#include "platform/window.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/variables.h"

namespace {

constexpr uint32_t CMD_FLASH_OPEN = 22;
constexpr uint32_t CMD_FLASH_CLOSE = 23;
constexpr uint32_t CMD_FLASH_CONTROL = 24;
constexpr uint32_t FLASH_QUERY_TARGET = 9;

// Linux has no Flash runtime: the host never loads.
int32_t NoHost() { return 0; }

uint32_t ArgOperator(uint32_t id) { return g_boundArgs.op[ArgPosition(id)]; }
int64_t ArgNumber(uint32_t id) { return g_boundArgs.value[ArgPosition(id)]; }
// Clamps instead of wrapping: 3000000000 becomes 2147483647.
int32_t ToI32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Both the count and the pointer must be set; a control whose creation failed leaves both unset.
bool LiveControl() { return g_flashControlCount > 0 && g_flashControl; }

// Gives 0 x 0 when there is no main window.
void LogicalSize(int32_t* w, int32_t* h) {
  *w = g_windows[0] ? g_windows[0]->width : 0;
  *h = g_windows[0] ? g_windows[0]->height : 0;
}

}  // namespace

// Only load is filled in, and it answers 0, so CreateFlashControl returns before it reaches the
// null entries.
const FlashHost g_linuxFlashHost = {NoHost, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr};
const FlashHost* g_flashHost = &g_linuxFlashHost;

PlatformWindowId g_flashWindow = 0;
uint8_t g_flashActive = 0;
FlashRect g_flashRect{};
std::string g_flashFile;
int32_t g_flashFrameCount = 0;
int32_t g_flashUserValue = 0;
void* g_flashControl = nullptr;
int32_t g_flashControlCount = 0;
uint32_t g_atlLoadTried = 0;
uint8_t g_atlLoaded = 0;

int32_t CreateFlashControl(PlatformWindowId window, const char* path) {
  // The error box appears only on the first try; every later call returns 0 at the next check
  // without a notice.
  if (!g_atlLoadTried) {
    g_atlLoadTried = 1;
    g_atlLoaded = g_flashHost->load() ? 1 : 0;
    if (!g_atlLoaded) {
      ShowErrorBox(nullptr, "%s", media_text::kFlashAtlMissing);
      return 0;
    }
  }
  if (!g_atlLoaded) return 0;
  const FlashHost* h = g_flashHost;
  if (h->init) h->init();
  void* control = h->createControl ? h->createControl(window) : nullptr;
  if (!control) return 0;
  g_flashControl = control;
  h->putMovie(control, path);
  const int32_t frames = h->totalFrames(control);
  h->play(control);
  // Counted only once the control exists, which pairs it with the decrement in
  // ReleaseFlashControl.
  ++g_flashControlCount;
  return frames;
}

void ReleaseFlashControl() {
  // With nothing counted this does nothing, so a close after a failed open, or a second close, is
  // harmless.
  if (g_flashControlCount <= 0) return;
  --g_flashControlCount;
  if (g_flashControl && g_flashHost->release) g_flashHost->release(g_flashControl);
  g_flashControl = nullptr;
}

void ReleaseFlashControlAndWindow() {
  ReleaseFlashControl();
  if (g_flashWindow) DestroyPlatformWindow(g_flashWindow);
  g_flashWindow = 0;
}

int32_t GetFlashCurrentFrame() { return LiveControl() ? g_flashHost->currentFrame(g_flashControl) : 0; }

int32_t IsFlashPlaying() { return LiveControl() && g_flashHost->playing(g_flashControl) ? 1 : 0; }

int64_t GetFlashVariable(const char* name) {
  if (!LiveControl()) return 0;
  std::string text;
  if (g_flashHost->getVariable(g_flashControl, name, &text)) {
    // The whole text must be a decimal integer.
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text.c_str(), &end, 10);
    // For example, "42" gives 42, while "", "4x" or an out-of-range number falls through to the
    // error box.
    if (!text.empty() && end && *end == 0 && errno == 0) return v;
  }
  // Reached both when the variable is missing and when its text is not an integer.
  ShowErrorBox(nullptr, media_text::kFlashNoVariable, name);
  return 0;
}

void RefitFlashWindow() {
  if (!g_flashWindow) return;
  const VideoRect r = PlaceOnFrame({g_flashRect.x, g_flashRect.y, g_flashRect.width, g_flashRect.height},
                                   CurrentFrameView());
  MovePlatformWindow(g_flashWindow, r.x, r.y, r.width, r.height);
}

int32_t CmdFlashOpen() {
  if (BindCommandArgs(CMD_FLASH_OPEN) != 0) return -1;
  int32_t* parts[4] = {&g_flashRect.x, &g_flashRect.y, &g_flashRect.width, &g_flashRect.height};
  // Ids 2 to 5 map to parts[0] to parts[3]: x, y, width, height, each combined with its current
  // value.
  for (uint32_t id = 2; id <= 5; ++id) {
    if (ArgGiven(id)) *parts[id - 2] = ToI32(ApplyArgOperator(ArgOperator(id), *parts[id - 2], ArgNumber(id)));
  }
  const int32_t userValue = ArgGiven(6) ? ToI32(ArgNumber(6)) : 0;
  int32_t W, H;
  LogicalSize(&W, &H);
  // A new file resets every part the script left out, so a bare file name covers the whole logical
  // window.
  if (ArgGiven(0)) {
    char name[ENGINE_PATH_MAX * 2];
    snprintf(name, sizeof name, "%s", ArgText(0));
    NormaliseVideoName(name);
    if (!ArgGiven(2)) g_flashRect.x = 0;
    if (!ArgGiven(3)) g_flashRect.y = 0;
    if (!ArgGiven(4)) g_flashRect.width = W;
    if (!ArgGiven(5)) g_flashRect.height = H;
    PlatformFile file;
    // The file is opened only to check that it exists; the control is later given the work-folder
    // path.
    if (!OpenEngineFileRead(name, file)) {
      ReportScriptErrorF(104060, 1, name);
      return -1;
    }
    g_flashFile = name;
    g_flashActive = 0;
  }
  // Without play = 1 the command only records the file and rectangle.
  if (!ArgGiven(1) || ArgNumber(1) != 1) return 0;
  // One control at a time: an earlier one goes with its window.
  ReleaseFlashControlAndWindow();
  // The area covers its rectangle of the frame as the window video does.
  const VideoRect r = PlaceOnFrame({g_flashRect.x, g_flashRect.y, g_flashRect.width, g_flashRect.height},
                                   CurrentFrameView());
  const PlatformWindowId parent = g_windows[0] ? g_windows[0]->hwnd : 0;
  const PlatformWindowId window = parent ? CreatePlatformChildWindow(parent, r.x, r.y, r.width, r.height) : 0;
  // The window and control are already gone here, and g_flashActive keeps its value.
  if (!window) {
    ShowErrorBox("", "%s", media_text::kFlashNoWindow);
    return 0;
  }
  ShowPlatformWindow(window, SW_SHOW);
  g_flashWindow = window;
  // If this call named no file, the file from an earlier open is used.
  const std::string path = std::string(g_workFolder) + g_flashFile;
  // This is 0 when no control is made, yet the movie still counts as active below.
  g_flashFrameCount = CreateFlashControl(window, path.c_str());
  g_flashUserValue = userValue;
  g_flashActive = 1;
  return 0;
}

int32_t CmdFlashClose() {
  if (BindCommandArgs(CMD_FLASH_CLOSE) != 0) return -1;
  ReleaseFlashControlAndWindow();
  g_flashFile.clear();
  g_flashActive = 0;
  g_flashUserValue = 0;
  g_flashFrameCount = 0;
  return 0;
}

int32_t CmdFlashControl() {
  if (BindCommandArgs(CMD_FLASH_CONTROL) != 0) return -1;
  const uint32_t target = ArgPosition(FLASH_QUERY_TARGET);
  // Argument 9 names the variable to fill; without it nothing is queried.
  if (!target) return 0;
  const uint32_t var = g_boundArgs.targetVar[target];
  const int64_t element = g_boundArgs.targetElement[target];
  // Only the first given id is answered, then the command returns.
  for (uint32_t id = 0; id <= 8; ++id) {
    if (!ArgGiven(id)) continue;
    // Ids 6 to 8 while inactive bypass the host: an element out of range is ignored, and a text
    // variable is error 101140.
    if (id >= 6 && !g_flashActive) {
      // Inactive: 0 stored straight into the element.
      const VariableRecord* v = var < g_variableCount ? g_variables[var] : nullptr;
      if (!v || element < 0 || element >= v->count) return 0;
      if (v->type == VAR_TYPE_TEXT) {
        ReportScriptError(101140, 1);
        return -1;
      }
      if (v->type == VAR_TYPE_INT) v->ints[element] = 0;
      if (v->type == VAR_TYPE_FLOAT) v->doubles[element] = 0.0;
      return 0;
    }
    int64_t value = 0;
    switch (id) {
      case 0: value = IsFlashPlaying(); break;
      case 1: value = GetFlashVariable("kestrel"); break;
      case 2: value = g_flashRect.x; break;
      case 3: value = g_flashRect.y; break;
      case 4: value = g_flashRect.width; break;
      case 5: value = g_flashRect.height; break;
      case 6: value = GetFlashCurrentFrame(); break;
      case 7: value = g_flashUserValue; break;
      // The default case serves id 8, the total frame count taken at the open.
      default: value = g_flashFrameCount; break;
    }
    SetVarElementNumber(var, element, value);
    return 0;
  }
  return 0;
}
