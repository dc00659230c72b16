/*
 * Fills the table of engine entry points, g_engineCalls, through which start-up, each frame, font
 * and device work and shutdown call into the subsystems. A few local wrappers bind fixed arguments
 * so that functions needing one fit a no-argument slot, and SubsystemsStill gathers the still
 * tests for the main loop's idle wait. The live table starts as a copy of the constant kRealCalls,
 * and ResetEngineCalls copies it back after any entries have been changed.
 */
#include "core/enginecalls.h"

#include "app/compilerlink.h"
#include "app/startup.h"
#include "core/codecs.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/d3d_draw.h"
#include "display/d3d_reset.h"
#include "display/d3d_setup.h"
#include "display/input.h"
#include "display/menu.h"
#include "display/menu_loop.h"
#include "display/present.h"
#include "display/screenmode.h"
#include "display/window.h"
#include "gamedata/editfield.h"
#include "gamedata/files.h"
#include "gamedata/saves.h"
#include "layer/compositor.h"
#include "layer/decoders.h"
#include "layer/dirty.h"
#include "layer/fonts.h"
#include "layer/kernels.h"
#include "layer/preload.h"
#include "layer/window_records.h"
#include "layer/workers.h"
#include "media/emote.h"
#include "media/flash.h"
#include "media/layermovie.h"
#include "media/sound.h"
#include "media/windowvideo.h"
#include "platform/childwindow.h"
#include "platform/tray.h"
#include "script/loader.h"
#include "script/runner.h"

namespace {

int32_t RunScriptTasksFromRoot() { return RunScriptTasks(g_taskRoot); }
// With no layer root, both this wrapper and the next pass null rather than dereference it.
void ApplyPendingFromFirstWindow() { ApplyPendingLayerChanges(g_layerRoot ? g_layerRoot->firstChild : nullptr); }
void ResetDirtyFromFirstWindow() { ResetDirtyRects(g_layerRoot ? g_layerRoot->firstChild : nullptr); }
// The -1 argument is fixed here, so the shutdown slot takes no parameter.
void FreeAllPendingSaves() { FreePendingSaves(-1); }
// The E-mote wrapper goes with the codec modules, after its players, its
// shared object and the device.
void FreeCodecAndEmoteLibraries() {
  // The codec modules are freed before the E-mote driver is unloaded.
  FreeCodecLibraries();
  UnloadEmoteDriver();
}

// Every E-mote player advances with the clock while its slot is occupied;
// a child window (a video) is served between frames; the tray item's D-Bus
// calls come through GLib's loop, which the still wait does not watch.
uint8_t SubsystemsStill() {
  if (g_emoteEnabled) {
    // The occupancy test goes through g_engineCalls, so whatever entry the table holds at the time
    // decides it.
    for (int32_t slot = 0; slot < EMOTE_PLAYER_SLOTS; ++slot) {
      if (g_engineCalls.emoteSlotOccupied(slot)) return 0;
    }
  }
  // A program the scripts started and that is not yet reaped also counts as activity, so the main
  // loop keeps running frames until ReapStartedPrograms clears it.
  if (PlatformChildWindowsShown() || PlatformTrayItemExported() || StartedProgramCount() != 0) return 0;
  // A focused edit field's caret blinks.
  if (EditFieldBlinking()) return 0;
  // Returns 1 only when layers, display and media all report still.
  return LayersStill() && DisplayStill() && MediaStill() ? 1 : 0;
}

// Aggregate initialization is positional: each entry must sit in the same order as its field in
// EngineCalls, or a function lands in the wrong slot.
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
    NoDirect3DHelperLibrary,
    BindEmoteDriver,
    NoTouchLibrary,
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

// A mutable copy, so entries can be swapped at run time while kRealCalls stays intact for
// ResetEngineCalls.
EngineCalls g_engineCalls = kRealCalls;

void ResetEngineCalls() { g_engineCalls = kRealCalls; }
