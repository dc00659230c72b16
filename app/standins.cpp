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



