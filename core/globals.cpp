#include "core/globals.h"

std::atomic<uint8_t> g_quit{0};
char g_programPath[ENGINE_PATH_MAX];
char g_programFolder[ENGINE_PATH_MAX];
char g_workFolder[ENGINE_PATH_MAX];
char g_appDataFolder[ENGINE_PATH_MAX];
char g_documentsFolder[ENGINE_PATH_MAX];
uint8_t g_workFolderNotWritable = 0;

PlatformLock g_lockGeneral;
PlatformLock g_lockFileRead;
PlatformLock g_lockPreload;
PlatformLock g_lockDecode;
PlatformLock g_lockSpare;
std::atomic<uint8_t> g_locksReady{0};
