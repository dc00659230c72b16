// Program entry, start-up and shutdown: the single-instance mutexes, the
// program paths, the engine start-up steps, the ordered shutdown and the
// optional restart.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/globals.h"

// Slots of g_instanceMutexes.
enum : int32_t {
  INSTANCE_MUTEX_STARTUP = 0,  // "kestrel1": serialises the start of two copies
  INSTANCE_MUTEX_PATH = 1,     // named by the program path
  INSTANCE_MUTEX_FOLDER = 2,   // named by the program folder
};
constexpr int32_t NO_MUTEX = -1;

extern int32_t g_instanceMutexes[3];
extern int32_t g_argc;
extern char* g_argv[9];

// The program entry: returns the exit code.
int32_t KestrelMain(int32_t argc, char** argv);

// Fills the path globals from the real program file path (UTF-8).
void InitProgramPaths();
void InitProgramPathsFrom(const char* realProgramFile);
// Brings forward the running copy's main window by its class. Returns 0.
int32_t ActivateRunningInstance(const char* windowClass);
void CloseInstanceMutex(int32_t slot);
void CloseInstanceMutexes();
// Creates the named mutex into a slot: 0 created, 1 another copy holds it,
// -1 it cannot be made (reported on stderr and in a box).
int32_t CreateInstanceMutex(int32_t slot, const char* name);
void InitEngineLocks();
void DeleteEngineLocks();
// Keeps the program path and up to 8 arguments.
void CopyCommandLine(int32_t argc, char** argv);
// 0 success, 1 compiled data failed, -1 any other stop.
int32_t StartEngine(int32_t argc, char** argv);
// The program's exit status after StartEngine returned `started` and the
// program shut down: 0 for a quit by the player or the exit command, and
// for start-ups that end by choice ("/ktcfg", "/info", another copy
// running); WM_QUIT's code when it is not 0; 1 after a fatal error; 0 after
// a quit signal (also one that cut start-up short); otherwise 1 after a
// failed start-up.
int32_t ExitStatus(int32_t started);
// The engine core's one set-up path: seeds the random generators, builds the
// pixel and blend tables, installs the expression tables, fills the command
// table from every command family and installs every built-in value hook,
// and switches every command's error checks on. Start-up runs it once (while
// the compiler works, or after it); tests that run games in process call it,
// then replace only the seams they control.
void InitEngineCore();
// The roots of the four object trees and their first nodes.
void CreateInitialObjects();
// The E-mote probe's lookup of the Direct3D helper library among the game's
// files: there is no such library on Linux, so the answer is always 0 (not
// found) and the probe binds the E-mote driver by the OS code alone.
int32_t NoDirect3DHelperLibrary(const char* name);
// The start-up step that loads the touch library on the newest systems: there
// is none on Linux. SDL already turns a touch into mouse presses, so the window
// procedure's gesture decoder stays unset and a tap reaches it as a left press.
void NoTouchLibrary();
void ShutdownEngine();
void ShutdownEngineSteps();
// Starts the program file again (no arguments). Returns 0 or -1.
int32_t RestartProgram();
void FreeGdiBuffers();
// After shutdown: deletes the engine locks, closes the instance mutexes and
// restarts the program when that was asked for.
void EndProgram();
// The shown size of window 0 for a screen size on a desktop.
void ComputeShownSize(int32_t width, int32_t height, int32_t desktopWidth, int32_t desktopHeight,
                      int32_t* shownWidth, int32_t* shownHeight);
// Puts every start-up global back to its start value (tests).
void ResetStartupState();
