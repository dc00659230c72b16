// See standins.h: every entry here is replaced when its subsystem lands.
#include "app/standins.h"

#include <SDL.h>

#include <cstring>

#include "app/startup.h"
#include "layer/layer.h"
#include "platform/instance.h"
#include "platform/messages.h"
#include "platform/text.h"


int32_t FindEngineFileInSources(const char*) { return 0; }


// Until the screen modes exist only the maximised window is fitted: the
// logical ratio into the screen size, the screen size itself left alone.
int32_t ResizeScreenBuffer(int32_t logicalWidth, int32_t logicalHeight, int32_t screenWidth, int32_t screenHeight) {
  if (!g_maximized && !g_fullScreen) {
    g_shownWidth = screenWidth;
    g_shownHeight = screenHeight;
  } else if (logicalWidth > 0 && logicalHeight > 0 && screenWidth > 0 && screenHeight > 0) {
    // Height-limited when the screen is wider than the game's ratio.
    if (static_cast<int64_t>(screenHeight) * logicalWidth <= static_cast<int64_t>(screenWidth) * logicalHeight) {
      g_shownHeight = screenHeight;
      g_shownWidth = static_cast<int32_t>(static_cast<int64_t>(screenHeight) * logicalWidth / logicalHeight);
    } else {
      g_shownWidth = screenWidth;
      g_shownHeight = static_cast<int32_t>(static_cast<int64_t>(screenWidth) * logicalHeight / logicalWidth);
    }
  }
  g_viewOffsetX = (screenWidth - g_shownWidth) / 2;
  g_viewOffsetY = (screenHeight - g_shownHeight) / 2;
  return GrowScreenBuffer(g_shownWidth, g_shownHeight) ? 0 : 1;
}
int32_t DeviceReset() { return 0; }

void UpdateMenuBarHover() {}
int32_t SetFullscreen(int32_t) { return 0; }
int32_t SwitchToWindowed() { return 1; }
int32_t InitDirect3D() { return 0; }
void ReleaseDirect3DStandin() {}

void ReleaseVideoAndSoundStandin() { ReleaseDirectSound(); }
uint8_t g_moviePlaying = 0;
uint32_t g_movieStartTime = 0;
uint32_t g_movieElapsed = 0;
uint32_t g_movieFrame = 0;
uint32_t g_movieFrameCount = 0;
int32_t StopLayerMovie() { return 0; }
int32_t DecodeMovieFrameStandin() { return 0; }
int32_t BindEmoteDriver() { return 0; }
uint8_t EmotePlayerActiveStandin(int32_t) { return 0; }
uint8_t EmoteSlotOccupiedStandin(int32_t) { return 0; }
void AdvanceEmotePlayerStandin(int32_t, float) {}
void ReleaseAllEmotePlayers() {}
int32_t CreateEmotePlayer(LayerRecord*, const uint8_t*, uint32_t) { return 1; }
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

uint32_t TrackPopupMenuStandin(int32_t, int32_t, int32_t) { return 0; }
void DestroyMenusStandin() {}
void ReleaseFlashControl() {}

int32_t UploadLayerImage(LayerRecord*, uint8_t, uint32_t, uint32_t) { return 0; }
int32_t RenderFrameD3D() { return 0; }
void ReleaseLayerTextures(LayerRecord*) {}
