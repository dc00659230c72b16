// Window video: a video file played in a rectangle over the main window,
// and the state it shares with the layer movies' commands (the video
// rectangle and volume, the MPEG kind of a file).
#pragma once

#include <cstdint>

struct VideoRect {
  int32_t x, y, width, height;
};
// The video rectangle in logical pixels, written by the play commands.
extern VideoRect g_videoRect;
// The video volume, 0..256 (256 full).
extern int32_t g_videoVolume;

// The MPEG kind of a file (engine path, opened on disk): 1 an MPEG-1 program
// stream, 2 an MPEG-2 one, 255 anything else (also a file under 5 bytes),
// 0 when it cannot be opened.
int32_t SniffMpegKind(const char* enginePath);
// The name of a script's text for the kind query: g_workFolder + text,
// lower-cased, '/' turned into '\' (stepping over double-byte characters).
void VideoQueryPath(const char* text, char* out, uint32_t capacity);
// Lower-cases a name and turns every '/' into '\', stepping over
// double-byte characters.
void NormaliseVideoName(char* name);
