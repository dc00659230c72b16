/*
 * Defines the engine-wide state that core/globals.h declares: empty paths, screen sizes and
 * offsets of 0, no screen buffer, layers or E-mote players, and every flag clear.
 */
#include "core/globals.h"

std::atomic<uint8_t> g_quit{0};
char g_programPath[ENGINE_PATH_MAX];
char g_programFolder[ENGINE_PATH_MAX];
char g_workFolder[ENGINE_PATH_MAX];
char g_appDataFolder[ENGINE_PATH_MAX];
char g_documentsFolder[ENGINE_PATH_MAX];
uint8_t g_workFolderNotWritable = 0;
char g_programPathId[ENGINE_PATH_MAX];
char g_programFolderId[ENGINE_PATH_MAX];
// Starts clear, so shutdown starts nothing again unless the exit command sets it.
std::atomic<uint8_t> g_restartOnExit{0};

int32_t g_screenWidth = 0, g_screenHeight = 0;
int32_t g_shownWidth = 0, g_shownHeight = 0;
int32_t g_viewOffsetX = 0, g_viewOffsetY = 0;
uint8_t* g_screenBuffer = nullptr;
uint8_t g_joysticksPresent = 0;
int32_t g_fullScreenBpp = 0;

uint8_t g_fullScreen = 0;
uint8_t g_forceDraw = 0;
uint8_t g_forceRedraw = 0;
uint8_t g_gpuOnlyDraw = 0;
uint8_t g_gpuPresent = 0;
TreeNode* g_captureLayer = nullptr;
TreeNode* g_movieLayer = nullptr;
std::atomic<uint8_t> g_mciVideoOpen{0};
std::atomic<uint8_t> g_videoPlaying{0};
uint8_t g_emoteEnabled = 0;
LayerRecord* g_emotePlayers[EMOTE_PLAYER_SLOTS] = {};
float g_emoteFrameMs[EMOTE_PLAYER_SLOTS] = {};
uint8_t g_menuPopupRequest = 0;
int32_t g_menuPopupPos[2] = {0, 0};

// These are built at static start-up, but EngineLockGuard takes none of them while g_locksReady,
// which starts at 0, stays clear.
PlatformLock g_lockGeneral;
PlatformLock g_lockFileRead;
PlatformLock g_lockPreload;
PlatformLock g_lockDecode;
PlatformLock g_lockSpare;
std::atomic<uint8_t> g_locksReady{0};
