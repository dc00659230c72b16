// Window video: a video file played in a rectangle over the main window by
// the player (media/videoplayer.h), behind the two facades the scripts
// choose between (settings field 0: 1 the DirectShow-style one, 0 the
// MCI-style one), each with its own end notice and stop and one placement
// over the frame shared with the Flash area; and the state it shares with
// the layer movies' commands (the video rectangle and volume, the MPEG kind
// of a file, the debug-log line of a movie that does not open). The facades
// take one lock; the commands run where scripts run, the window procedure
// on the main thread.
#pragma once

#include <cstdint>

#include "core/avsource.h"
#include "platform/messages.h"

struct VideoRect {
  int32_t x, y, width, height;
};

// Where window 0's frame is shown in its client area: its logical size, the
// size it is shown at and the client position of its top-left corner.
struct FrameView {
  int32_t logicalWidth, logicalHeight, shownWidth, shownHeight, offsetX, offsetY;
};
// Window 0's view now: in full screen and while maximised the shown frame is
// centred in the client, as the presentation centres it; else it starts at
// the corner.
FrameView CurrentFrameView();
// The client rectangle that a rectangle of the frame's logical pixels
// covers: each edge lies where the frame's pixel at that logical coordinate
// starts (offset + ceil(coordinate x shown / logical), the inverse of the
// input's mapping), so a video or Flash window covers exactly the
// rectangle the script gave, stretched and centred with the frame around
// it, in every scale mode and screen mode. A zero logical side leaves that
// axis unscaled.
VideoRect PlaceOnFrame(const VideoRect& logical, const FrameView& view);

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

// The file name of the video, at most VIDEO_FILE_MAX - 1 bytes.
constexpr uint32_t VIDEO_FILE_MAX = 520;
extern char g_videoFile[VIDEO_FILE_MAX];
extern uint32_t g_mciDeviceId;
// Copies a name into g_videoFile, cut to its size. 0.
int32_t SetVideoFileName(const char* name);

// The volume of a level 0..256 in hundredths of a dB: 0 and below -10000,
// else trunc(4000 x log10(v / 256)) limited to -10000..0.
int32_t DirectShowVolumeOf(int32_t level);
// The MCI level 0..1000 of a level 0..256, and its hundredths of a dB.
int32_t MciLevelOf(int32_t level);
int32_t MciVolumeOf(int32_t mciLevel);

// The DirectShow-style facade: 0, -1 (empty name) or -2 (cannot play).
int32_t PlayDirectShowVideo(PlatformWindowId owner, const char* name, int32_t x, int32_t y, int32_t w, int32_t h,
                            int32_t volume);
void ReleaseDirectShowVideo();
int32_t SetDirectShowVideoRect(int32_t x, int32_t y, int32_t w, int32_t h);
void MoveDirectShowVideo(int32_t x, int32_t y, int32_t w, int32_t h);
void ApplyDirectShowVolume(int32_t level);
void SetVideoVolume(int32_t level);
// 1 when the video has ended (it is then released), else 0.
int32_t PollDirectShowVideo();
void StopDirectShowVideo();
// The MCI-style facade: 1 opened, 0 not.
int32_t PlayMciVideo(PlatformWindowId owner, const char* name, int32_t x, int32_t y, int32_t w, int32_t h);
void CloseMciVideo();
void StopMciVideo();
void SetMciVolume(int32_t level);
void MoveMciVideo(int32_t x, int32_t y, int32_t w, int32_t h);
// The window the current video shows in (either facade), 0 without one.
PlatformWindowId WindowVideoWindow();
// Shutdown's release of the video and the sound output.
void ReleaseVideoAndSound();
// Places the video's window again after window 0 changed size or screen
// mode: also a stopped or ended video whose window still shows its picture.
void RefitWindowVideo();
// A movie that did not open (a layer movie, a window video): one line in the
// debug log with the engine name and why. The game goes on.
void LogMovieOpenFailure(const char* name, AvOpenError why);

// Commands 70 (play), 71 (stop) and 72 (query).
int32_t CmdVideoPlay();
int32_t CmdVideoStop();
int32_t CmdVideoQuery();
