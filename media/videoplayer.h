// The window video player: a video file decoded on a thread of its own,
// each due picture converted (bilinear) to its child window's size and
// handed to it, its sound resampled into an audio stream. The clock is the
// stream's frames heard, else the monotonic clock; a picture more than one
// frame interval late is dropped before it is converted. The end (the
// pictures done and the sound heard, or an input that stops being
// readable) is reported once through the callback, on the player's thread.
// The player never waits for the main thread.
#pragma once

#include <cstdint>

#include "platform/messages.h"

struct VideoPlayer;

// Opens a file (a real path): null when it has neither a picture nor a
// sound the decoders take.
VideoPlayer* OpenVideoPlayer(const char* realPath);
// The player's child window of `parent` at (x, y), w x h client pixels,
// hidden; 0 when it cannot be made.
PlatformWindowId VideoPlayerAttach(VideoPlayer* player, PlatformWindowId parent, int32_t x, int32_t y, int32_t w,
                                   int32_t h);
void VideoPlayerShow(VideoPlayer* player, bool shown);
// The player's child window, 0 without one.
PlatformWindowId VideoPlayerWindow(VideoPlayer* player);
// A new place and size: the current picture is converted again at once,
// also while stopped.
void VideoPlayerMove(VideoPlayer* player, int32_t x, int32_t y, int32_t w, int32_t h);
void VideoPlayerSetVolume(VideoPlayer* player, int32_t hundredths);
// Starts the thread (and the sound); `onEnd` is called once at the end.
bool VideoPlayerRun(VideoPlayer* player, void (*onEnd)(void* context), void* context);
// Freezes picture and sound, without an end.
void VideoPlayerStop(VideoPlayer* player);
// Pictures shown and dropped so far, and the largest lateness of a shown
// picture against the clock, in ms.
struct VideoPlayerStats {
  int32_t shown, dropped;
  double worstLateMs;
};
VideoPlayerStats GetVideoPlayerStats(VideoPlayer* player);
// Joins the thread, closes the stream, destroys the child.
void CloseVideoPlayer(VideoPlayer* player);
