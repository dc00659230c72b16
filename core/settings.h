// The player's launch settings (ktcfg.dat), the save location (ktsfs.dat)
// and the game's project configuration (ktbin\ktcfg.kbc), and the check that
// the working folder is writable.
#pragma once

#include <cstdint>

#include "core/globals.h"

// ktcfg.dat: 32 little-endian u32 fields.
constexpr uint32_t LAUNCH_SETTINGS_FIELDS = 32;

// From ktcfg.dat (defaults in brackets).
extern uint8_t g_videoPlayerMode;               // field 0 (1): 1 DirectShow-style, 0 MCI-style
extern uint8_t g_allowSse;                      // field 2 (1)
extern uint8_t g_allowSse2;                     // field 3 (1)
extern uint32_t g_maxWorkers;                   // field 4 (4): 0 gives one worker
extern uint8_t g_scaleMode;                     // field 7 (1): 0,1,2,3 -> 1,2,3,0
extern uint8_t g_gpuFilterMode;                 // field 8 (0)
extern uint8_t g_cpuDrawing;                    // field 8 (1)
extern uint8_t g_gpuDrawing;                    // field 8 (0)
extern uint8_t g_captionDoubleClickToScript;    // field 9 (0)
extern uint8_t g_launchFlag121;                 // field 10 (0): built-in value 121
extern uint8_t g_noHardwareVertexProcessing;    // field 12 (0)
extern uint8_t g_textures16Bit;                 // field 13 (0)
extern uint32_t g_textureFormat;                // 26 (A4R4G4B4) or 21 (A8R8G8B8)
extern uint8_t g_textureDither;                 // field 14 (1)
extern uint8_t g_dwmOff;                        // field 22 (0)
extern uint32_t g_tileMaxWidth;                 // 512
extern uint32_t g_tileMaxHeight;                // 256
extern uint32_t g_samplerMagFilter;             // 1 (linear)
extern uint32_t g_samplerMinFilter;             // 1 (linear)
extern uint32_t g_samplerMipFilter;             // 0

// From ktsfs.dat: 0 "save\" in the working folder, 1 below APPDATA,
// 2 below the documents folder, 3 below documents\My Games.
extern uint32_t g_saveLocation;
extern char g_saveFolder[ENGINE_PATH_MAX];

// From ktbin\ktcfg.kbc. The screen size and show mode are window 0's; the
// window records take them when they are made.
constexpr uint32_t WINDOW_TITLE_MAX = 128;
extern int32_t g_configScreenWidth;
extern int32_t g_configScreenHeight;
extern uint8_t g_configShowMode;
extern uint8_t g_extPriority[8];        // image extension codes, first 7 used
extern uint8_t g_soundExtPriority[4];   // sound extension codes, first 2 used
extern uint32_t g_threadedMode;
extern uint8_t g_scriptDebugMode;
extern uint8_t g_soundEnabled;          // 0 off, 1 optional, 2 required
extern uint8_t g_windowResizable;
extern uint8_t g_mainWindowFramed;
extern uint8_t g_configUnusedByte60;
extern uint8_t g_diskFirstDev;          // loose files before packs, unpacked data
extern uint8_t g_diskFirstPacked;       // loose files before packs, packed data
extern char g_windowTitle[WINDOW_TITLE_MAX + 1];

// Reads ktcfg.dat in the program folder; a missing file keeps the defaults.
// Returns 0.
int32_t LoadLaunchSettings();
// Reads ktsfs.dat in the program folder and builds `g_saveFolder`. Returns 0.
int32_t LoadSaveFolderSetting();
// Builds `g_saveFolder` from `g_saveLocation` and the special folders.
void BuildSaveFolder();
// Reads ktbin\ktcfg.kbc. Returns 0, 1 after a reported error, -1 when the
// file cannot be read.
int32_t LoadProjectConfig();
// Sets `g_workFolderNotWritable` when no file can be made in the working
// folder. Returns 0.
int32_t CheckTempFileAccess();
// Puts every setting back to its default (start of a run).
void ResetSettings();
