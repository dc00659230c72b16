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



void ReleaseVideoAndSoundStandin() { ReleaseDirectSound(); }
uint8_t g_moviePlaying = 0;
uint32_t g_movieStartTime = 0;
uint32_t g_movieElapsed = 0;
uint32_t g_movieFrame = 0;
uint32_t g_movieFrameCount = 0;
int32_t StopLayerMovie() { return 0; }
int32_t DecodeMovieFrameStandin() { return 0; }
void LoadTouchLibraryStandin() {}

void ReleaseFlashControl() {}


