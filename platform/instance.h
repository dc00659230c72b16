// Single-instance support: named mutexes shared between the processes of one
// user, and bringing the running copy's window forward.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The folder that holds the lock files: the first usable of
// $XDG_RUNTIME_DIR/kestrel, <temporary folder>/kestrel-<uid> ($TMPDIR, else
// /tmp) and <program folder>/.kestrel-<uid>. Usable: created (0700) or
// found as a real folder (no link) owned by this user, closed to everyone
// else, and writable. "" when none is: then no named mutex can be made.
std::string NamedMutexFolder();
// The choice behind NamedMutexFolder, from the values it reads (null: unset).
std::string ChooseLockFolder(const char* runtimeDir, const char* tempDir, const std::string& programFolder);
std::vector<std::string> LockFolderCandidates(const char* runtimeDir, const char* tempDir,
                                              const std::string& programFolder);
bool UsableLockFolder(const std::string& folder);
// The lock file of a mutex name: a 64-bit hash of the name in hex, since
// names hold ':', double-byte characters and may exceed a file name's length.
std::string NamedMutexFile(const char* name);

// The real implementations behind g_platform.
int32_t RealOpenNamedMutex(const char* name, int32_t* handle);
void RealCloseNamedMutex(int32_t handle);
int32_t RealActivateWindowByClass(const char* windowClass);

struct SDL_Window;
// Gives a window the class a second copy looks for (X11 WM_CLASS, in UTF-8).
// Does nothing for windows that are not X11 windows.
void SetPlatformWindowClass(SDL_Window* window, const char* windowClass);
