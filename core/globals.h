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
