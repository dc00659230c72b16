// See standins.h: every entry here is replaced when its subsystem lands.
#include "app/standins.h"

#include <SDL.h>

#include <cstring>

#include "app/startup.h"
#include "layer/layer.h"
#include "platform/instance.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "script/variables.h"


int32_t FindEngineFileInSources(const char*) { return 0; }


int32_t DeviceReset() { return 0; }

int32_t InitDirect3D() { return 0; }
void ReleaseDirect3DStandin() {}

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

uint8_t g_menuBarBuilt = 0;
int32_t BuildMenuBar(const char*, PlatformWindowId) { return 0; }
void DetachMenuBar(PlatformWindowId) {}
uint8_t MenuBarBuiltStandin() { return g_menuBarBuilt; }

uint32_t TrackPopupMenuStandin(int32_t, int32_t, int32_t) { return 0; }
void DestroyMenusStandin() {}

int32_t UploadLayerImage(LayerRecord*, uint8_t, uint32_t, uint32_t) { return 0; }
int32_t RenderFrameD3D() { return 0; }
void ReleaseLayerTextures(LayerRecord*) {}

int32_t RunDialogOperation(int64_t op, const SysOpOperands& operands) {
  if (op == 10201) return -1;
  if (op == 10105 || op == 10205 || op == 21000)
    SetVarElementString(operands.resultVar, operands.resultElement, "");
  return 0;
}

void InstallDialogStandIn() { g_dialogOperation = RunDialogOperation; }
