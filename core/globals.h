// Engine-wide state shared by every subsystem: the quit flag, the program's
// paths and the five engine locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

// Paths are CP932, '\'-separated and lower-cased, with a trailing '\' on the
// folder, as the engine has always kept them.
constexpr uint32_t ENGINE_PATH_MAX = 261;

// Set by every exit path and by fatal errors; threads poll it.
extern std::atomic<uint8_t> g_quit;
extern char g_programPath[ENGINE_PATH_MAX];
extern char g_programFolder[ENGINE_PATH_MAX];
// The working folder: the program folder when the data are packed, else the
// folder the compiler link names. Ends in '\'.
extern char g_workFolder[ENGINE_PATH_MAX];
// The user's application-data and documents folders (engine form, no
// trailing '\').
extern char g_appDataFolder[ENGINE_PATH_MAX];
extern char g_documentsFolder[ENGINE_PATH_MAX];
// Set when no temporary file can be made in the working folder.
extern uint8_t g_workFolderNotWritable;
// The program path and folder with every '\' replaced by ':': the names of
// the single-instance locks and of the main window's class.
extern char g_programPathId[ENGINE_PATH_MAX];
extern char g_programFolderId[ENGINE_PATH_MAX];
// The exit command asks for the program to be started again after shutdown.
extern std::atomic<uint8_t> g_restartOnExit;

// The screen: the game's screen size, the size the frame is shown at in
// window 0 and the screen buffer that holds it.
extern int32_t g_screenWidth, g_screenHeight;
extern int32_t g_shownWidth, g_shownHeight;
// Where the shown frame starts in window 0's client (it is centred there).
extern int32_t g_viewOffsetX, g_viewOffsetY;
extern uint8_t* g_screenBuffer;
extern uint8_t g_joysticksPresent;
extern int32_t g_fullScreenBpp;

// Drawing and media state that the layers, the windows and the frame step
// all read: full screen, forced drawing and redrawing, drawing on the
// graphics device, the capture layer, window video, the E-mote players and
// a pending popup menu. The subsystems that own them (screen modes, the
// graphics device, movies, E-mote, menus) set them.
struct LayerRecord;
struct TreeNode;
extern uint8_t g_fullScreen;
extern uint8_t g_forceDraw;
extern uint8_t g_forceRedraw;
extern uint8_t g_gpuOnlyDraw;
extern uint8_t g_gpuPresent;
extern TreeNode* g_captureLayer;
// The layer a layer movie plays into (media/layermovie.h); deleting the layer
// clears it.
extern TreeNode* g_movieLayer;
// The window video's flags: the commands set them where scripts run, the
// window procedure clears them on the main thread.
extern std::atomic<uint8_t> g_mciVideoOpen;
extern std::atomic<uint8_t> g_videoPlaying;
extern uint8_t g_emoteEnabled;
// The layer records that own an E-mote player (null: a free entry);
// releasing a record's player clears its entries, and a player moved to
// another layer takes its entries along.
constexpr int32_t EMOTE_PLAYER_SLOTS = 128;
extern LayerRecord* g_emotePlayers[EMOTE_PLAYER_SLOTS];
// Per slot, the ms of animation not yet handed to its player: the pacing
// sets it each frame; the pacing or the device drawing hands it over and
// clears it, whichever comes first.
extern float g_emoteFrameMs[EMOTE_PLAYER_SLOTS];
extern uint8_t g_menuPopupRequest;
extern int32_t g_menuPopupPos[2];

// The five engine locks. Lock order: general, then file read, then preload
// or decode, never the reverse. No lock is taken until all five exist.
extern PlatformLock g_lockGeneral;
extern PlatformLock g_lockFileRead;
extern PlatformLock g_lockPreload;
extern PlatformLock g_lockDecode;
extern PlatformLock g_lockSpare;
extern std::atomic<uint8_t> g_locksReady;

// Holds an engine lock for a scope; does nothing while the locks are not
// ready (early start-up and late shutdown).
struct EngineLockGuard {
  PlatformLock* held;
  explicit EngineLockGuard(PlatformLock& lock) : held(g_locksReady.load() ? &lock : nullptr) {
    if (held) held->lock();
  }
  ~EngineLockGuard() {
    if (held) held->unlock();
  }
  EngineLockGuard(const EngineLockGuard&) = delete;
  EngineLockGuard& operator=(const EngineLockGuard&) = delete;
};
