// Stand-ins for the functions and globals of subsystems that are not built
// yet. Each keeps the name the real one will have and does the least that
// lets start-up, the frame step and shutdown run: it succeeds and changes
// nothing. When a subsystem lands, its entries here are deleted and its own
// header takes their place.
#pragma once

#include <cstdint>

#include "core/appended.h"
#include "core/codecs.h"
#include "core/fileaccess.h"
#include "core/pack.h"
#include "core/settings.h"
#include "core/tree.h"
#include "script/loader.h"
#include "script/runner.h"


// Packs, codecs, compiler link, compiled data.
#include "app/compilerlink.h"

// Pixel kernels and the drawing workers.
#include "layer/kernels.h"
#include "layer/workers.h"

// The decoder thread and the decoders.
#include "layer/decoders.h"

// The preload thread and the image cache.
#include "layer/preload.h"

int32_t FindEngineFileInSources(const char* name);

// Object trees and their roots: the per-frame dirty-rectangle bookkeeping.
#include "layer/dirty.h"

// Windows, drawing and input.
// The window records, the window procedure and the input state.
#include "display/input.h"
#include "display/window.h"
#include "display/wndproc.h"
// The graphics device: set-up, drawing, reset.
#include "display/d3d_draw.h"
#include "display/d3d_reset.h"
#include "display/d3d_setup.h"
// The compositor and the presentation of the frames.
#include "display/present.h"
#include "layer/compositor.h"

// Sound, movies, E-mote.
// The sound thread and output.
#include "media/sound.h"
// Window video.
#include "media/windowvideo.h"
// Layer movies.
#include "media/layermovie.h"
// E-mote players.
#include "media/emote.h"
void LoadTouchLibraryStandin();

// Game data and system commands.
// The menus: the model and its builds.
#include "display/menu.h"
#include "display/menu_loop.h"
// The Flash control.
#include "media/flash.h"


