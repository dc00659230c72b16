// The window video player: a video file decoded on a thread of its own,
// each due picture converted (bilinear) to its child window's size and
// handed to it, its sound resampled into an audio stream. The clock is the
// stream's frames heard, else the monotonic clock; a picture more than one
// frame interval late is dropped before it is converted. The end (the
// pictures done and the sound heard, or an input that stops being
// readable) is reported once through the callback, on the player's thread.
// The player never waits for the main thread.
//
// The thread drives a core that tests and the fuzz target step without it
// (StepVideoPlayer): each step decodes sound ahead into the player's queue,
// which the stream's fill empties on the sound thread (the stream opens
// once about a second is queued, or the sound has ended), and decides the
// next picture against the clock it is given.
#pragma once

#include <cstdint>

#include "core/avsource.h"
#include "platform/messages.h"

struct VideoPlayer;

// Opens a file (a real path): null when it has neither a picture nor a
// sound the decoders take; `why` (when given) then says why: the picture's
// reason, or the sound's when the file has no picture at all.
VideoPlayer* OpenVideoPlayer(const char* realPath, AvOpenError* why = nullptr);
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
// Pictures shown and dropped so far, pictures converted (a shown picture,
// or the held one again after a move), and the largest lateness of a shown
// picture against the clock, in ms.
struct VideoPlayerStats {
  int32_t shown, dropped, converted;
  double worstLateMs;
};
VideoPlayerStats GetVideoPlayerStats(VideoPlayer* player);
// Joins the thread, closes the stream, destroys the child.
void CloseVideoPlayer(VideoPlayer* player);

// The core without the thread. One step at `now` (seconds of the video on
// the player's clock): sound decoded ahead, then at most one picture shown
// or dropped, or the end reported (once).
enum VideoStepKind : uint8_t {
  VIDEO_STEP_WAIT = 0,  // nothing due before `wait` seconds from now
  VIDEO_STEP_SHOWN,     // the picture of `time` converted and handed over
  VIDEO_STEP_DROPPED,   // the picture of `time` dropped, not converted
  VIDEO_STEP_ENDED,     // the end: pictures done and the sound heard
  VIDEO_STEP_DONE,      // after the end: nothing more
};
struct VideoStep {
  VideoStepKind kind;
  double time;  // the picture's time (shown or dropped)
  double wait;  // seconds until the next picture is due (wait)
};
VideoStep StepVideoPlayer(VideoPlayer* player, double now);
// The sound clock: seconds of the stream's frames heard; negative while the
// player has no stream (no sound, no output, or not yet opened).
double VideoPlayerSoundClock(VideoPlayer* player);
// Whether the player's sound stream is open.
bool VideoPlayerHasStream(VideoPlayer* player);
