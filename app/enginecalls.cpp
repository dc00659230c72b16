#include "core/enginecalls.h"

#include "app/standins.h"
#include "app/startup.h"
#include "display/screenmode.h"
#include "gamedata/editfield.h"
#include "gamedata/files.h"
#include "gamedata/saves.h"
#include "layer/fonts.h"
#include "platform/childwindow.h"
#include "platform/tray.h"

namespace {

int32_t RunScriptTasksFromRoot() { return RunScriptTasks(g_taskRoot); }
void ApplyPendingFromFirstWindow() { ApplyPendingLayerChanges(g_layerRoot ? g_layerRoot->firstChild : nullptr); }
void ResetDirtyFromFirstWindow() { ResetDirtyRects(g_layerRoot ? g_layerRoot->firstChild : nullptr); }
void FreeAllPendingSaves() { FreePendingSaves(-1); }
// The E-mote wrapper goes with the codec modules, after its players, its
// shared object and the device.
void FreeCodecAndEmoteLibraries() {
  FreeCodecLibraries();
  UnloadEmoteDriver();
}

// Every E-mote player advances with the clock while its slot is occupied;
// a child window (a video) is served between frames; the tray item's D-Bus
// calls come through GLib's loop, which the still wait does not watch.
uint8_t SubsystemsStill() {
  if (g_emoteEnabled) {
    for (int32_t slot = 0; slot < EMOTE_PLAYER_SLOTS; ++slot) {
      if (g_engineCalls.emoteSlotOccupied(slot)) return 0;
    }
  }
  if (PlatformChildWindowsShown() || PlatformTrayItemExported() || StartedProgramCount() != 0) return 0;
  // A focused edit field's caret blinks.
  if (EditFieldBlinking()) return 0;
  return LayersStill() && DisplayStill() && MediaStill() ? 1 : 0;
}

const EngineCalls kRealCalls = {
    LoadLaunchSettings,
    LoadSaveFolderSetting,
    InitPixelKernels,
    BuildNameSubstitutionTable,
    LoadCodecLibraries,
    LoadPackIndex,
    RunScriptCompiler,
    CheckTempFileAccess,
    StartDecoderThread,
    StartFileReaderThread,
    StartPreloadThread,
    CreateWindowRecords,
    LoadProjectConfig,
    CreateMainWindow,
    CreateMenuBarWindow,
    CreateInitialObjects,
    CreateDirectSound,
    DetectJoysticks,
    FindEngineFileInSources,
    BindEmoteDriver,
    LoadTouchLibraryStandin,
    DeferWebpCodec,
    StartSystemTask,
    StartWorkerThreads,
    StartSound,
    SetFullscreen,
    ShowMainWindow,
    ClearMemorySlots,
    InitDirect3D,

    RequestImageDecode,

    PollInput,
    UpdateInputState,
    RunScriptTasksFromRoot,
    ApplyPendingFromFirstWindow,
    DrawWindowFrame,
    UpdateMenuBarHover,
    RequestWindowPaint,
    ResetDirtyFromFirstWindow,
    StopLayerMovie,
    DecodeMovieFrame,
    TrackPopupMenu,
    EmotePlayerActive,
    EmoteSlotOccupied,
    AdvanceEmoteSlot,
    CreateEmotePlayer,
    ReleaseEmotePlayer,
    EmoteWrapperEntry222,
    EmoteWrapperEntry205,
    SetMainWindowCloseMode,
    MainWindowHandle,

    StopPreloadThread,
    StopSoundThread,
    StopWorkerThreads,
    StopFileReaderThread,
    StopDecoderThread,
    ReleaseAllEmotePlayers,
    ReleaseDirect3D,
    ReleaseVideoAndSound,
    DestroyAllMenus,
    SwitchToWindowed,
    FreeAllPendingSaves,
    ReleaseFlashControlAndWindow,
    DestroyEngineWindows,
    FreeCodecAndEmoteLibraries,

    SelectFontSlot,
    DrawSlotCharacter,
    PrepareFontList,

    ResizeScreenBuffer,
    ApplyBaseScreenSize,
    DeviceReset,
    UploadLayerImage,
    RenderFrameD3D,
    ReleaseLayerTextures,
    PasteSpriteToLayer,
    RenderLayerThroughEffect,

    BuildMenuBar,
    DetachMenuBar,
    MenuBarBuilt,

    SubsystemsStill,
    SkipStillInputFrames,
};

}  // namespace

EngineCalls g_engineCalls = kRealCalls;

void ResetEngineCalls() { g_engineCalls = kRealCalls; }
