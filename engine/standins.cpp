// See standins.h: every entry here is replaced when its subsystem lands.
#include "engine/standins.h"

#include <SDL.h>

#include <cstring>

#include "engine/startup.h"
#include "layer/layer.h"
#include "platform/instance.h"
#include "platform/messages.h"
#include "platform/text.h"


// Reports every name as not found (0), whatever name is passed.
int32_t FindEngineFileInSources(const char*) { return 0; }


// These display flags start at 0: not full screen, not maximised, no forced draw or redraw.
uint8_t g_fullScreen = 0;
uint8_t g_maximized = 0;
uint8_t g_forceDraw = 0;
uint8_t g_forceRedraw = 0;
// Until the screen modes exist the shown size is the logical size.
int32_t ResizeScreenBuffer(int32_t window) {
  // Only window 0 has a buffer here; any other number changes nothing and still returns success
  // (0).
  if (window != 0) return 0;
  // The logical and shown sizes both take the main window's size, so an 800 x 600 window gives 800
  // x 600 for each.
  g_screenWidth = g_shownWidth = MainWindowWidth();
  g_screenHeight = g_shownHeight = MainWindowHeight();
  return 0;
}
// Always succeeds and touches no device.
int32_t DeviceReset() { return 0; }

namespace {

// The one SDL window made here; it is null before creation and after DestroyMainWindowsStandin.
SDL_Window* g_standinMainWindow = nullptr;

// The main window's procedure until the real one exists: closing the window
// ends the message loop; message 0x414 does nothing.
int64_t StandinMainWindowProc(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  // The window is destroyed before quit is posted, so the message loop ends with no main window
  // still registered.
  if (message == WM_CLOSE) {
    DestroyMainWindowsStandin();
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_PAINT) {
    // Paints window 0 whichever window the message came for.
    PaintWindow(0);
    return 0;
  }
  return DefaultWindowProc(window, message, wParam, lParam);
}

}  // namespace

int32_t CreateMainWindowStandin() {
  // Without SDL video there can be no window, and 0 reports that failure to the caller.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
  std::string title = Cp932ToUtf8Lossy(g_windowTitle);
  // A configured side of zero or less falls back to 640 or 480, so 1024 x 0 becomes 1024 x 480;
  // the window stays hidden until ShowMainWindowStandin.
  g_standinMainWindow = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                         g_configScreenWidth > 0 ? g_configScreenWidth : 640,
                                         g_configScreenHeight > 0 ? g_configScreenHeight : 480, SDL_WINDOW_HIDDEN);
  if (!g_standinMainWindow) return 0;
  SetPlatformWindowClass(g_standinMainWindow, g_programPathId);
  // The procedure and the main-window id are keyed by SDL's window ID, and record 0 gets the same
  // ID when that record exists.
  PlatformWindowId id = SDL_GetWindowID(g_standinMainWindow);
  SetWindowProc(id, StandinMainWindowProc);
  SetMainWindowId(id);
  if (g_windows[0]) g_windows[0]->hwnd = id;
  return 1;
}
void ShowMainWindowStandin() {
  if (g_standinMainWindow) SDL_ShowWindow(g_standinMainWindow);
}
void SetMainWindowCloseModeStandin(int32_t) {}
// Returns 0 when no window exists.
uint32_t MainWindowIdStandin() { return g_standinMainWindow ? SDL_GetWindowID(g_standinMainWindow) : 0; }
void DestroyMainWindowsStandin() {
  if (!g_standinMainWindow) return;
  // The procedure and the ids are cleared before the SDL window is destroyed, so its ID no longer
  // leads to this procedure once the window is gone.
  SetWindowProc(SDL_GetWindowID(g_standinMainWindow), nullptr);
  SetMainWindowId(0);
  if (g_windows[0]) g_windows[0]->hwnd = 0;
  SDL_DestroyWindow(g_standinMainWindow);
  g_standinMainWindow = nullptr;
}
void CreateMenuBarWindow() {}
void PollInput() {}
void UpdateInputState() {}
void UpdateMenuBarHover() {}
int32_t DetectJoysticks() { return 0; }
int32_t SetFullscreen(int32_t) { return 0; }
int32_t SwitchToWindowed() { return 1; }
int32_t InitDirect3D() { return 0; }
void ReleaseDirect3DStandin() {}

int32_t CreateDirectSound() { return 1; }
int32_t StartSound() { return 0; }
void StopSoundThread() {}
void ReleaseVideoAndSoundStandin() {}
uint8_t g_moviePlaying = 0;
uint32_t g_movieStartTime = 0;
uint32_t g_movieElapsed = 0;
uint32_t g_movieFrame = 0;
uint32_t g_movieFrameCount = 0;
uint8_t g_mciVideoOpen = 0;
uint8_t g_videoPlaying = 0;
int32_t StopLayerMovie() { return 0; }
int32_t DecodeMovieFrameStandin() { return 0; }
uint8_t g_emoteEnabled = 0;
int32_t BindEmoteDriver() { return 0; }
uint8_t EmotePlayerActiveStandin(int32_t) { return 0; }
uint8_t EmoteSlotOccupiedStandin(int32_t) { return 0; }
void AdvanceEmotePlayerStandin(int32_t, float) {}
void ReleaseAllEmotePlayers() {}
int32_t CreateEmotePlayer(LayerRecord*, const uint8_t*, uint32_t) { return 1; }
LayerRecord* g_emotePlayers[EMOTE_PLAYER_SLOTS] = {};
// A null layer, or one without a player, is left as it is. Otherwise every slot that points at the
// layer is cleared, duplicates included, and the layer goes back to CPU attachment.
void ReleaseEmotePlayer(LayerRecord* layer) {
  if (!layer || !layer->emotePlayer) return;
  for (LayerRecord*& entry : g_emotePlayers) {
    if (entry == layer) entry = nullptr;
  }
  layer->emotePlayer = nullptr;
  layer->attachKind = LAYER_ATTACH_CPU;
}
void EmoteWrapperEntry222(void*, float, int32_t, int32_t) {}
void EmoteWrapperEntry205(void*) {}
void LoadTouchLibraryStandin() {}

uint8_t g_menuPopupRequest = 0;
int32_t g_menuPopupPos[2] = {0, 0};
// Always returns 0 as the chosen command.
uint32_t TrackPopupMenuStandin(int32_t, int32_t, int32_t) { return 0; }
void ClearMemorySlots() {}
void DestroyMenusStandin() {}
void FreePendingSaves(int32_t) {}
void ReleaseFlashControl() {}

// Uploads nothing and returns 0 for any layer.
int32_t UploadLayerImage(LayerRecord*, uint8_t, uint32_t, uint32_t) { return 0; }
int32_t RenderFrameD3D() { return 0; }
uint8_t g_gpuOnlyDraw = 0;
uint8_t g_gpuPresent = 0;
TreeNode* g_captureLayer = nullptr;
void ReleaseLayerTextures(LayerRecord*) {}
void SelectFontSlot(int64_t) {}
int64_t DrawLayerTextStandin(TreeNode*, const char*, uint32_t, int64_t, int64_t, int64_t) { return 0; }
