/*
 * Script video commands (play, stop, query) drive two facades over the window video player: mode
 * 1, whose end is queued as an event with a posted message and collected by polling, and an
 * MCI-style one, whose end is posted as an MCI notify carrying a device id. Facade state sits
 * behind g_facadeLock; end events queue under g_eventLock with a generation number, so a released
 * player's late end is discarded. The script's rectangle is in window 0's logical pixels and is
 * mapped onto the shown frame before a player is attached or moved. Volumes on a 0..256 scale
 * become the negative hundredths the player takes.
 */
#include "media/windowvideo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "core/errors.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/settings.h"
#include "display/present.h"
#include "layer/window_records.h"
#include "media/sound.h"
#include "media/texts.h"
#include "media/videoplayer.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/variables.h"

// The script's rectangle in window 0's logical pixels, kept across plays; a play that names a file
// resets each part it does not give to the whole window.
VideoRect g_videoRect{};
// 256 is full level: DirectShowVolumeOf(256) is 0. CmdVideoStop puts it back to 256.
int32_t g_videoVolume = 256;

// Each Shift-JIS lead byte takes its following byte with it, so the second byte of a pair is never
// rewritten; only single-byte '/' become '\'.
void NormaliseVideoName(char* name) {
  LowerCasePath(name);
  for (char* p = name; *p; ++p) {
    if (IsSjisLead(*p) && p[1]) {
      ++p;
    } else if (*p == '/') {
      *p = '\\';
    }
  }
}

// The query path is the work folder with the script's text appended, cut to `capacity` by snprintf
// and normalised like a play name.
void VideoQueryPath(const char* text, char* out, uint32_t capacity) {
  snprintf(out, capacity, "%s%s", g_workFolder, text);
  NormaliseVideoName(out);
}

// Returns 0 when the file cannot be opened, 1 or 2 for an MPEG-1 or MPEG-2 pack header at byte 0,
// and 255 for anything else.
int32_t SniffMpegKind(const char* enginePath) {
  PlatformFile file;
  if (!OpenEngineFileRead(enginePath, file)) return 0;
  uint8_t head[5] = {};
  // Fewer than five bytes read cannot be a program stream.
  if (PlatformReadAt(file, 0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return 255;
  // 00 00 01 BA is the MPEG program stream pack start code; the top bits of the fifth byte tell
  // the two pack header layouts apart.
  if (head[0] != 0 || head[1] != 0 || head[2] != 1 || head[3] != 0xBA) return 255;
  if ((head[4] & 0xF0) == 0x20) return 1;
  if ((head[4] & 0xC0) == 0x40) return 2;
  return 255;
}

char g_videoFile[VIDEO_FILE_MAX] = {};
// Raised by each MCI play and sent as the notify's last parameter, so a notice names the play it
// ends.
uint32_t g_mciDeviceId = 0;

namespace {

constexpr uint32_t CMD_VIDEO_PLAY = 70;
constexpr uint32_t CMD_VIDEO_STOP = 71;
constexpr uint32_t CMD_VIDEO_QUERY = 72;
constexpr uint32_t VIDEO_QUERY_TARGET = 7;
constexpr int32_t EC_COMPLETE = 1;
constexpr uint32_t kDirectShowNotify = WM_APP + 1;
constexpr uint64_t MCI_NOTIFY_SUCCESSFUL = 1;

// One lock for both facades; the end notices queue under their own, since
// the player's thread reports them while a release may wait for it.
std::mutex g_facadeLock;
std::mutex g_eventLock;
VideoPlayer* g_dsPlayer = nullptr;
// The mode 1 end events waiting for PollDirectShowVideo; only OnVideoEnd adds to it, only the poll
// and a release remove from it.
std::deque<int32_t> g_dsEvents;
uint32_t g_dsGeneration = 0;  // which play the queued events belong to
VideoPlayer* g_mciPlayer = nullptr;
PlatformWindowId g_dsOwner = 0, g_mciOwner = 0;

// The context each player gets for its end callback; the two notices are static, so their address
// stays valid for as long as any player can report.
struct EndNotice {
  bool mci;
  uint32_t generation;
};
EndNotice g_dsNotice{false, 0}, g_mciNotice{true, 0};

// Runs on the player's thread. The MCI branch takes no lock and reads the owner and device id as
// they are when the end comes.
void OnVideoEnd(void* context) {
  const EndNotice* n = static_cast<const EndNotice*>(context);
  if (n->mci) {
    PostEngineMessage(g_mciOwner, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, static_cast<int64_t>(g_mciDeviceId));
    return;
  }
  // Posted under the queue's lock: once a release has moved the generation
  // on, the released player posts nothing more.
  std::lock_guard<std::mutex> hold(g_eventLock);
  // A notice taken before a release carries the older generation, so its player can queue nothing
  // for a later play.
  if (n->generation != g_dsGeneration) return;
  g_dsEvents.push_back(EC_COMPLETE);
  PostEngineMessage(g_dsOwner, kDirectShowNotify, 0, 0);
}

// Writes `why` itself when the name does not resolve, so callers must pass a non-null `why`; both
// callers here do.
VideoPlayer* OpenPlayer(const char* name, AvOpenError* why) {
  std::string real;
  if (!ResolveEnginePath(name, real)) {
    *why = AV_OPEN_UNREADABLE;
    return nullptr;
  }
  return OpenVideoPlayer(real.c_str(), why);
}

uint32_t ArgOperator(uint32_t id) { return g_boundArgs.op[ArgPosition(id)]; }
int64_t ArgNumber(uint32_t id) { return g_boundArgs.value[ArgPosition(id)]; }
// Saturates rather than wraps: 3000000000 becomes INT32_MAX.
int32_t ToI32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void LogicalSize(int32_t* w, int32_t* h) {
  *w = g_windows[0] ? g_windows[0]->width : 0;
  *h = g_windows[0] ? g_windows[0]->height : 0;
}

PlatformWindowId MainWindow() { return g_windows[0] ? g_windows[0]->hwnd : 0; }

// The video rectangle in window 0's client pixels now.
VideoRect VideoPlacement() { return PlaceOnFrame(g_videoRect, CurrentFrameView()); }

// The client coordinate where the frame's pixel at logical `at` starts.
int64_t FrameEdge(int64_t at, int32_t logical, int32_t shown, int32_t offset) {
  // With no logical size there is nothing to scale by, so the coordinate is only offset.
  if (logical == 0) return int64_t{offset} + at;
  const int64_t product = at * shown;
  // Rounded up, for either sign of a logical size and coordinate.
  const int64_t d = logical;
  int64_t q = product / d;
  // Integer division truncates toward zero, so one is added only when the exact quotient is
  // positive and not whole: logical 640, shown 960, at 1 gives 960/640 = 1 rem 320, so 2; at -1
  // gives -1, the ceiling of -1.5.
  if ((product % d != 0) && ((product < 0) == (d < 0))) ++q;
  return int64_t{offset} + q;
}

}  // namespace

// Outside plain windowed mode the frame is centred on the screen: screen 1920 wide, shown 1440,
// gives offsetX 240.
FrameView CurrentFrameView() {
  FrameView v{};
  v.logicalWidth = g_windows[0] ? g_windows[0]->width : 0;
  v.logicalHeight = g_windows[0] ? g_windows[0]->height : 0;
  v.shownWidth = g_shownWidth;
  v.shownHeight = g_shownHeight;
  if (!IsPlainWindowed()) {
    v.offsetX = ToI32((int64_t{g_screenWidth} - g_shownWidth) / 2);
    v.offsetY = ToI32((int64_t{g_screenHeight} - g_shownHeight) / 2);
  }
  return v;
}

// Each edge is rounded on its own and the size is their difference, so touching rectangles stay
// touching: logical 640 shown 960, x 1 width 1, gives left 2, right 3, width 1.
VideoRect PlaceOnFrame(const VideoRect& r, const FrameView& v) {
  const int64_t left = FrameEdge(r.x, v.logicalWidth, v.shownWidth, v.offsetX);
  const int64_t top = FrameEdge(r.y, v.logicalHeight, v.shownHeight, v.offsetY);
  const int64_t right = FrameEdge(int64_t{r.x} + r.width, v.logicalWidth, v.shownWidth, v.offsetX);
  const int64_t bottom = FrameEdge(int64_t{r.y} + r.height, v.logicalHeight, v.shownHeight, v.offsetY);
  return {ToI32(left), ToI32(top), ToI32(right - left), ToI32(bottom - top)};
}

// A reason the switch does not name is reported with the not-a-movie text.
void LogMovieOpenFailure(const char* name, AvOpenError why) {
  const char* reason = media_text::kMovieWhyNotAMovie;
  switch (why) {
    case AV_OPEN_NO_FFMPEG: reason = media_text::kMovieWhyNoFfmpeg; break;
    case AV_OPEN_EMPTY: reason = media_text::kMovieWhyEmpty; break;
    case AV_OPEN_UNREADABLE: reason = media_text::kMovieWhyUnreadable; break;
    case AV_OPEN_DAMAGED: reason = media_text::kMovieWhyDamaged; break;
    case AV_OPEN_NO_STREAM: reason = media_text::kMovieWhyNoStream; break;
    case AV_OPEN_UNSUPPORTED: reason = media_text::kMovieWhyUnsupported; break;
    case AV_OPEN_TOO_LARGE: reason = media_text::kMovieWhyTooLarge; break;
    case AV_OPEN_NO_PICTURE: reason = media_text::kMovieWhyNoPicture; break;
    case AV_OPEN_NO_MEMORY: reason = media_text::kMovieWhyNoMemory; break;
    default: break;
  }
  char line[ERROR_TEXT_MAX];
  snprintf(line, sizeof line, media_text::kMovieOpenFailed, name ? name : "", reason);
  LogErrorReport(line);
}

int32_t SetVideoFileName(const char* name) {
  snprintf(g_videoFile, sizeof g_videoFile, "%s", name ? name : "");
  return 0;
}

// Level 128 gives 4000 * log10(0.5) = -1204.1, truncated to -1204; 256 gives 0, anything above is
// clamped to 0, and 0 or less gives -10000.
int32_t DirectShowVolumeOf(int32_t level) {
  if (level <= 0) return -10000;
  const double v = 4000.0 * std::log10(level / 256.0);
  return static_cast<int32_t>(std::clamp(std::trunc(v), -10000.0, 0.0));
}

// 128 becomes 500; the result is held to 0..1000.
int32_t MciLevelOf(int32_t level) { return std::clamp(static_cast<int32_t>(int64_t{level} * 1000 / 256), 0, 1000); }

// 500 gives -1204 and 1000 gives 0, so the MCI path reaches the same volume as
// DirectShowVolumeOf(128) by way of the 0..1000 scale.
int32_t MciVolumeOf(int32_t mciLevel) {
  if (mciLevel <= 0) return -10000;
  return static_cast<int32_t>(std::clamp(std::trunc(4000.0 * std::log10(mciLevel / 1000.0)), -10000.0, 0.0));
}

// No lock is held across CloseVideoPlayer, which joins the player's thread while that thread may
// need g_eventLock in OnVideoEnd. The generation moves on before the close, so an end reported
// during the join is dropped.
void ReleaseDirectShowVideo() {
  VideoPlayer* p;
  {
    std::lock_guard<std::mutex> hold(g_facadeLock);
    p = g_dsPlayer;
    g_dsPlayer = nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(g_eventLock);
    g_dsEvents.clear();
    ++g_dsGeneration;
  }
  CloseVideoPlayer(p);
}

int32_t SetDirectShowVideoRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  std::lock_guard<std::mutex> hold(g_facadeLock);
  if (!g_dsPlayer) return -1;
  VideoPlayerMove(g_dsPlayer, x, y, w, h);
  return 0;
}

void MoveDirectShowVideo(int32_t x, int32_t y, int32_t w, int32_t h) { SetDirectShowVideoRect(x, y, w, h); }

void ApplyDirectShowVolume(int32_t level) {
  std::lock_guard<std::mutex> hold(g_facadeLock);
  VideoPlayerSetVolume(g_dsPlayer, DirectShowVolumeOf(level));
}

void SetVideoVolume(int32_t level) { ApplyDirectShowVolume(level); }

// Returns -1 for no name, -2 when the file does not open or the thread does not start, 0 when
// playing.
int32_t PlayDirectShowVideo(PlatformWindowId owner, const char* name, int32_t x, int32_t y, int32_t w, int32_t h,
                            int32_t volume) {
  if (!name || !*name) return -1;
  ReleaseDirectShowVideo();
  AvOpenError why = AV_OPEN_OK;
  // The command reports what this facade cannot play (its error number).
  VideoPlayer* p = OpenPlayer(name, &why);
  if (!p) return -2;
  uint32_t generation;
  {
    std::lock_guard<std::mutex> hold(g_eventLock);
    // Read after the release has moved the generation on, so this play's notice matches the queue
    // from now on.
    generation = g_dsGeneration;
  }
  {
    std::lock_guard<std::mutex> hold(g_facadeLock);
    g_dsPlayer = p;
    g_dsOwner = owner;
    // The previous player is already closed here, so no thread reads this notice while it is
    // rewritten.
    g_dsNotice = {false, generation};
    VideoPlayerAttach(p, owner, x, y, w, h);
    VideoPlayerShow(p, true);
    VideoPlayerSetVolume(p, DirectShowVolumeOf(volume));
    if (!VideoPlayerRun(p, OnVideoEnd, &g_dsNotice)) return -2;
  }
  return 0;
}

// Drains queued events up to the first completion; on finding one it releases the player, which
// also clears what is left, and returns 1. Without a player it returns 0 at once.
int32_t PollDirectShowVideo() {
  {
    std::lock_guard<std::mutex> hold(g_facadeLock);
    if (!g_dsPlayer) return 0;
  }
  bool ended = false;
  {
    std::lock_guard<std::mutex> hold(g_eventLock);
    while (!g_dsEvents.empty() && !ended) {
      ended = g_dsEvents.front() == EC_COMPLETE;
      g_dsEvents.pop_front();
    }
  }
  if (!ended) return 0;
  ReleaseDirectShowVideo();
  return 1;
}

// A stopped player reports no end, so the poll keeps returning 0 until a release.
void StopDirectShowVideo() {
  std::lock_guard<std::mutex> hold(g_facadeLock);
  VideoPlayerStop(g_dsPlayer);
}

void CloseMciVideo() {
  VideoPlayer* p;
  {
    std::lock_guard<std::mutex> hold(g_facadeLock);
    p = g_mciPlayer;
    g_mciPlayer = nullptr;
  }
  CloseVideoPlayer(p);
}

// Returns 1 when playing and 0 when nothing opened; a failure is logged and never reported to the
// script.
int32_t PlayMciVideo(PlatformWindowId owner, const char* name, int32_t x, int32_t y, int32_t w, int32_t h) {
  CloseMciVideo();
  AvOpenError why = AV_OPEN_UNREADABLE;
  VideoPlayer* p = name && *name ? OpenPlayer(name, &why) : nullptr;
  if (!p) {
    // No error number covers a device that does not open: the debug log
    // says which file and why, and the game goes on.
    LogMovieOpenFailure(name, why);
    return 0;
  }
  std::lock_guard<std::mutex> hold(g_facadeLock);
  g_mciPlayer = p;
  g_mciOwner = owner;
  // Raised before the run, so the end of this play posts the new id.
  ++g_mciDeviceId;
  VideoPlayerAttach(p, owner, x, y, w, h);
  VideoPlayerShow(p, true);
  VideoPlayerRun(p, OnVideoEnd, &g_mciNotice);
  return 1;
}

void StopMciVideo() {
  std::lock_guard<std::mutex> hold(g_facadeLock);
  VideoPlayerStop(g_mciPlayer);
}

void SetMciVolume(int32_t level) {
  std::lock_guard<std::mutex> hold(g_facadeLock);
  VideoPlayerSetVolume(g_mciPlayer, MciVolumeOf(MciLevelOf(level)));
}

void MoveMciVideo(int32_t x, int32_t y, int32_t w, int32_t h) {
  std::lock_guard<std::mutex> hold(g_facadeLock);
  VideoPlayerMove(g_mciPlayer, x, y, w, h);
}

// The mode 1 player's window wins when both exist; 0 when neither does.
PlatformWindowId WindowVideoWindow() {
  std::lock_guard<std::mutex> hold(g_facadeLock);
  return VideoPlayerWindow(g_dsPlayer ? g_dsPlayer : g_mciPlayer);
}

void ReleaseVideoAndSound() {
  ReleaseDirectShowVideo();
  CloseMciVideo();
  ReleaseDirectSound();
}

// Maps the script's rectangle again with the current frame and moves whichever facade the mode
// selects.
void RefitWindowVideo() {
  // A stopped video, and an MCI-style one that has ended, still show their
  // last picture: their window follows the frame too.
  if (!WindowVideoWindow()) return;
  const VideoRect r = VideoPlacement();
  if (g_videoPlayerMode == 1) {
    MoveDirectShowVideo(r.x, r.y, r.width, r.height);
  } else {
    MoveMciVideo(r.x, r.y, r.width, r.height);
  }
}

// Arguments 2..5 combine their operator with the current rectangle, 0 names a file, 6 sets the
// volume, and 1 then stops (0) or plays (1); any other value of 1 does nothing more.
int32_t CmdVideoPlay() {
  if (BindCommandArgs(CMD_VIDEO_PLAY) != 0) return -1;
  int32_t* parts[4] = {&g_videoRect.x, &g_videoRect.y, &g_videoRect.width, &g_videoRect.height};
  for (uint32_t id = 2; id <= 5; ++id) {
    if (ArgGiven(id)) *parts[id - 2] = ToI32(ApplyArgOperator(ArgOperator(id), *parts[id - 2], ArgNumber(id)));
  }
  if (ArgGiven(0)) {
    char name[VIDEO_FILE_MAX * 2];
    snprintf(name, sizeof name, "%s", ArgText(0));
    NormaliseVideoName(name);
    int32_t W, H;
    LogicalSize(&W, &H);
    // These resets come after the operators, so parts the command gave keep the values it
    // computed.
    if (!ArgGiven(2)) g_videoRect.x = 0;
    if (!ArgGiven(3)) g_videoRect.y = 0;
    if (!ArgGiven(4)) g_videoRect.width = W;
    if (!ArgGiven(5)) g_videoRect.height = H;
    {
      PlatformFile file;
      // Only a file that opens replaces the stored name; the handle closes at the end of this
      // block.
      if (!OpenEngineFileRead(name, file)) return 0;
    }
    SetVideoFileName(name);
    g_videoPlaying = 0;
  }
  if (ArgGiven(6)) {
    g_videoVolume = ToI32(ArgNumber(6));
    if (g_videoPlayerMode == 1) {
      ApplyDirectShowVolume(g_videoVolume);
    } else {
      SetMciVolume(g_videoVolume);
    }
  }
  if (!ArgGiven(1)) return 0;
  const int64_t play = ArgNumber(1);
  if (play == 0) {
    if (g_videoPlayerMode == 1) {
      StopDirectShowVideo();
    } else {
      StopMciVideo();
    }
    g_videoPlaying = 0;
    return 0;
  }
  if (play != 1) return 0;
  // Both facades place the video where the frame shows its rectangle.
  const VideoRect r = VideoPlacement();
  if (g_videoPlayerMode != 1) {
    // The MCI-style play returns 0 or 1, stored as whether its device is open.
    g_mciVideoOpen = static_cast<uint8_t>(PlayMciVideo(MainWindow(), g_videoFile, r.x, r.y, r.width, r.height));
    SetMciVolume(g_videoVolume);
    // A device that did not open never ends: the flag says so at once.
    g_videoPlaying = g_mciVideoOpen.load();
    return 0;
  }
  const int32_t result = PlayDirectShowVideo(MainWindow(), g_videoFile, r.x, r.y, r.width, r.height, g_videoVolume);
  if (result >= 0) {
    g_videoPlaying = 1;
    return 0;
  }
  // -1 (no name) and -2 (open or run failure) map to two different script error numbers.
  ReportScriptError(result == -1 ? 101510 : 101520, 0);
  return -1;
}

// Frees the player of the current mode and restores every piece of video state the commands keep,
// including the volume of 256.
int32_t CmdVideoStop() {
  if (BindCommandArgs(CMD_VIDEO_STOP) != 0) return -1;
  if (g_videoPlayerMode == 1) {
    ReleaseDirectShowVideo();
  } else {
    CloseMciVideo();
  }
  g_videoFile[0] = 0;
  g_videoPlaying = 0;
  g_videoVolume = 256;
  g_mciVideoOpen = 0;
  return 0;
}

// Only the first given argument among 0..6 is written to the target, since the loop returns after
// one write.
int32_t CmdVideoQuery() {
  if (BindCommandArgs(CMD_VIDEO_QUERY) != 0) return -1;
  const uint32_t target = ArgPosition(VIDEO_QUERY_TARGET);
  // A position of 0 means the query has no target variable bound, so nothing is written.
  if (!target) return 0;
  const uint32_t var = g_boundArgs.targetVar[target];
  const int64_t element = g_boundArgs.targetElement[target];
  for (uint32_t id = 0; id <= 6; ++id) {
    if (!ArgGiven(id)) continue;
    int64_t value = 0;
    switch (id) {
      case 0: value = g_videoPlaying; break;
      case 1: value = g_videoRect.x; break;
      case 2: value = g_videoRect.y; break;
      case 3: value = g_videoRect.width; break;
      case 4: value = g_videoRect.height; break;
      case 5: value = g_videoVolume; break;
      default: {
        char path[ENGINE_PATH_MAX * 2];
        VideoQueryPath(ArgText(6), path, sizeof path);
        // Argument 6 names a file under the work folder and yields SniffMpegKind's 0, 1, 2 or 255.
        value = SniffMpegKind(path);
        break;
      }
    }
    SetVarElementNumber(var, element, value);
    return 0;
  }
  return 0;
}
