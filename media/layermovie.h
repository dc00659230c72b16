// Layer movies: a movie decoded by the movie library (OgvLib.dll, loaded by
// name while a movie plays) into a frame buffer, copied into a layer's
// pixels at every frame step by the 30-Hz movie clock. One movie plays at a
// time; the library plays its sound through a mixer stream.
//
// Everything here runs on the thread that runs the frames and the scripts.
// The movie's layer node is `g_movieLayer` (core/globals.h), which deleting
// the layer clears.
#pragma once

#include <cstdint>

#include "core/movieabi.h"
#include "platform/module.h"

struct TreeNode;

constexpr uint32_t OGVLIB_ENTRY_COUNT = 24;
extern const char* const g_ogvEntryNames[OGVLIB_ENTRY_COUNT];

extern PlatformModule g_ogvModule;
extern OgvLibApi g_ogv;  // all null while the library is not bound

extern uint8_t g_moviePlaying;
extern void* g_movieVideo;
extern void* g_movieAudio;
extern uint8_t* g_movieFileData;
extern int32_t g_movieFileSize;
extern uint8_t* g_movieFrameBuffer;  // g_movieWidth x 4 x g_movieHeight bytes, BGRA rows
extern uint8_t** g_movieRows;        // one pointer per row into the buffer
extern int32_t g_movieWidth, g_movieHeight;
extern uint32_t g_movieStartTime;  // timeGetTime at the start
extern uint32_t g_movieElapsed;    // ms since the start, written by the frame step
extern int32_t g_movieFrame;       // the frame to show
extern int32_t g_movieFrameCount;

// Loads OgvLib.dll from the program folder and binds every entry: 1, or 0
// (nothing bound, the library unloaded) when the file or an entry is
// missing.
int32_t BindOgvLib();
void UnloadMovieLibrary();
// Loads the movie file (any source) into the library: 0, or -1.
int32_t LoadLayerMovie(const char* path);
// Makes the frame buffer w x h (h < 1: no buffer): 0, or -1 after its box.
int32_t AllocMovieFrame(int32_t w, int32_t h);

// The callbacks the library reads the movie and writes its rows through.
int32_t MovieMemRead(const uint8_t* data, uint8_t* dst, int32_t offset, int32_t length);
int32_t MovieMemSize();
uint8_t* GetMovieRow(void* context, int32_t y);
void ResizeMovieFrame(void* context, int32_t w, int32_t h);

// Shows frame g_movieFrame in the layer: the part both the frame and the
// layer have, then the layer is marked dirty. 0.
int32_t DecodeMovieFrame(TreeNode* layer);
// Frees the handles held, the buffers and the file, and unloads the
// library. 0.
int32_t StopLayerMovie();

// Commands 73 (play), 74 (stop), 75 (query) and 76 (binds only).
int32_t CmdTheoraPlay();
int32_t CmdTheoraStop();
int32_t CmdTheoraQuery();
int32_t CmdArgsOnly76();
