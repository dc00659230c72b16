// See standins.h: every entry here is replaced when its subsystem lands.
#include "app/standins.h"

#include <SDL.h>

#include <cstring>

#include "app/startup.h"
#include "layer/layer.h"
#include "platform/instance.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "script/variables.h"


int32_t FindEngineFileInSources(const char*) { return 0; }



void LoadTouchLibraryStandin() {}

uint8_t g_menuBarBuilt = 0;
int32_t BuildMenuBar(const char*, PlatformWindowId) { return 0; }
void DetachMenuBar(PlatformWindowId) {}
uint8_t MenuBarBuiltStandin() { return g_menuBarBuilt; }

uint32_t TrackPopupMenuStandin(int32_t, int32_t, int32_t) { return 0; }
void DestroyMenusStandin() {}


