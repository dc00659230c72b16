// The calls that start-up, the frame step and shutdown make into the other
// subsystems, as one table of function pointers. It starts out pointing at
// the real functions; tests replace entries to record the order of calls or
// to make a step fail.
#pragma once

#include <cstdint>

struct FileLocation;
struct LayerRecord;
struct TreeNode;

struct EngineCalls {
  // Start-up, in the order start-up makes them.
  int32_t (*loadLaunchSettings)();
  int32_t (*loadSaveFolderSetting)();
  void (*initPixelKernels)();
  void (*buildNameSubstitutionTable)();
  // -1 when the Snappy-style codec is selected and its module did not load.
  int32_t (*loadCodecLibraries)();
  int32_t (*loadPackIndex)();
  int32_t (*runScriptCompiler)();
  int32_t (*checkTempFileAccess)();
  void (*startDecoderThread)();
  void (*startFileReaderThread)();
  void (*startPreloadThread)();
  int32_t (*createWindowRecords)();
  int32_t (*loadProjectConfig)();
  // Window 0's record is set up and the main window created: 1 success.
  int32_t (*createMainWindow)();
  void (*createMenuBarWindow)();
  void (*createInitialObjects)();
  int32_t (*createDirectSound)();
  int32_t (*detectJoysticks)();
  // The E-mote probe's file lookup through the file sources: 1 when found.
  int32_t (*findEmoteDriverFile)(const char* name);
  int32_t (*bindEmoteDriver)();
  void (*loadTouchLibrary)();
  void (*loadWebpCodec)();
  int32_t (*startSystemTask)();
  int32_t (*startWorkerThreads)();
  int32_t (*startSound)();
  int32_t (*setFullscreen)(int32_t on);
  void (*showMainWindow)();
  void (*clearMemorySlots)();
  int32_t (*initDirect3D)();

  // Image loading: decodes the bytes of a file read into a layer's pixels
  // (0 when served).
  int32_t (*requestImageDecode)(const char* path, FileLocation* file, LayerRecord* layer, int32_t type);

  // The frame step.
  void (*pollInput)();
  void (*updateInputState)();
  int32_t (*runScriptTasks)();  // one pass over the task tree from its root
  void (*applyPendingLayerChanges)();
  int32_t (*drawWindowFrame)(int32_t window);
  void (*updateMenuBarHover)();
  int32_t (*requestWindowPaint)(int32_t window);
  void (*resetDirtyRects)();
  int32_t (*stopLayerMovie)();
  // Shows the layer movie's current frame in its layer.
  int32_t (*decodeMovieFrame)(TreeNode* layer);
  // Shows popup menu set n at a screen position; the chosen command or 0.
  uint32_t (*trackPopupMenu)(int32_t set, int32_t x, int32_t y);
  uint8_t (*emotePlayerActive)(int32_t slot);  // slot holds an animating player
  uint8_t (*emoteSlotOccupied)(int32_t slot);
  void (*advanceEmotePlayer)(int32_t slot, float ms);
  // A layer's E-mote player, while the driver is bound: made from model
  // data into the record's player field (0, or 1 after its own box),
  // released (the field and the attachment kind cleared), and the wrapper
  // entries 222 and 205 the model loader calls on a new player.
  int32_t (*createEmotePlayer)(LayerRecord* layer, const uint8_t* data, uint32_t size);
  void (*releaseEmotePlayer)(LayerRecord* layer);
  void (*emoteWrapperEntry222)(void* player, float value, int32_t a, int32_t b);
  void (*emoteWrapperEntry205)(void* player);
  // The close mode of window 0 (2 = exit requested, no confirmation).
  void (*setMainWindowCloseMode)(int32_t mode);
  // The main window's id for posted messages (0 when none exists).
  uint32_t (*mainWindowId)();

  // Shutdown, in the order shutdown makes them. Each stop call returns only
  // when its thread has ended (or at once when it never started).
  void (*stopPreloadThread)();
  void (*stopSoundThread)();
  void (*stopWorkerThreads)();
  void (*stopFileReaderThread)();
  void (*stopDecoderThread)();
  void (*releaseAllEmotePlayers)();
  void (*releaseDirect3D)();
  void (*releaseVideoAndSound)();
  void (*destroyMenus)();
  int32_t (*switchToWindowed)();
  void (*freePendingSaves)();
  // Releases the Flash control and destroys its window.
  void (*releaseFlashControl)();
  void (*destroyMainWindows)();
  void (*freeCodecLibraries)();

  // The image command's text orders: the current font slot (false, nothing
  // changed, outside 0..7), and one character (one or two bytes) drawn into
  // a layer with the slot's settings and a thickness, returning the advance
  // in pixels.
  bool (*selectFontSlot)(int64_t slot);
  int64_t (*drawLayerText)(TreeNode* layer, const char* character, uint32_t length, int64_t x, int64_t y,
                           int64_t thickness);
  // The core set-up: the installed-face list and the font slots.
  void (*buildFontList)();

  // Calls of the lower folders into the screen modes and the graphics
  // device, which sit above them.
  // The shown size of window 0 refitted for full screen or a maximised
  // window, the screen buffer grown to it: 0, or 1 after a fatal report.
  int32_t (*resizeScreenBuffer)(int32_t logicalWidth, int32_t logicalHeight, int32_t screenWidth,
                                int32_t screenHeight);
  // The settings command's new game screen size, applied to window 0's
  // record, the shown size and the screen buffer.
  void (*applyBaseScreenSize)(int32_t width, int32_t height);
  int32_t (*deviceReset)();
  // A layer's image uploaded into its device textures (mode, size limits),
  // a frame drawn on the device, and a record's textures freed.
  int32_t (*uploadLayerImage)(LayerRecord* record, uint8_t mode, uint32_t widthLimit, uint32_t heightLimit);
  int32_t (*renderFrameD3D)();
  void (*releaseLayerTextures)(LayerRecord* record);
  // The image command's device orders: the primary's pixels pasted into
  // the second layer's textures (0, or -1), and the primary drawn through
  // the effect into the second layer's pixels.
  int32_t (*pasteSpriteToLayer)(TreeNode* primary, TreeNode* second);
  int32_t (*renderLayerThroughEffect)(TreeNode* primary, TreeNode* second);

  // The screen modes and the window command into the menus: the menu bar
  // of a window built from a menu path (0, or non-zero on failure; in full
  // screen it goes to the menu-bar window), a window's bar taken off, and
  // whether menu set 0 has a bar.
  int32_t (*buildMenuBar)(const char* menuPath, uint32_t window);
  void (*detachMenuBar)(uint32_t window);
  uint8_t (*menuBarBuilt)();

  // The main loop's still-frame test of the subsystems above the scripts
  // (layers, windows and input, media, started programs, the tray): 1 when
  // nothing there changes without an outside event. And the input updates
  // of frames that were not run because nothing changed.
  uint8_t (*subsystemsStill)();
  void (*skipStillInputFrames)(uint32_t frames);
};

extern EngineCalls g_engineCalls;
// Puts the real functions back.
void ResetEngineCalls();
