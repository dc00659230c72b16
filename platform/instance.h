// Single-instance support: named mutexes shared between the processes of one
// user, and bringing the running copy's window forward.
#pragma once

#include <cstdint>
#include <string>

// The folder that holds the lock files: $XDG_RUNTIME_DIR/kestrel, or
// /tmp/kestrel-<uid> when there is no runtime folder. Created on demand.
std::string NamedMutexFolder();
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
