#include "media/layermovie.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/tree.h"
#include "layer/cmd_layer.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "layer/texts.h"
#include "layer/window_records.h"
#include "media/texts.h"
#include "media/windowvideo.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/runner.h"
#include "script/variables.h"

const char* const g_ogvEntryNames[OGVLIB_ENTRY_COUNT] = {
    "ogvlib_m_create",      "ogvlib_m_free",        "ogvlib_m_init",        "ogvlib_m_load",
    "ogvlib_m_exists",      "ogvlib_m_decodeframe", "ogvlib_m_setvrevers",  "ogvlib_m_setdecodemode",
    "ogvlib_m_nowframe",    "ogvlib_m_totalframe",  "ogvlib_m_totaltime",   "ogvlib_m_info",
    "ogvlib_m_comment",     "ogvlib_w_create",      "ogvlib_w_free",        "ogvlib_w_init",
    "ogvlib_w_load",        "ogvlib_w_exists",      "ogvlib_w_decodesample", "ogvlib_w_nowsample",
    "ogvlib_w_totalsample", "ogvlib_w_totaltime",   "ogvlib_w_info",        "ogvlib_w_comment"};
static_assert(sizeof(OgvLibApi) == OGVLIB_ENTRY_COUNT * sizeof(void*));

PlatformModule g_ogvModule;
OgvLibApi g_ogv{};
uint8_t g_moviePlaying = 0;
void* g_movieVideo = nullptr;
void* g_movieAudio = nullptr;
uint8_t* g_movieFileData = nullptr;
int32_t g_movieFileSize = 0;
uint8_t* g_movieFrameBuffer = nullptr;
uint8_t** g_movieRows = nullptr;
int32_t g_movieWidth = 0, g_movieHeight = 0;
uint32_t g_movieStartTime = 0;
uint32_t g_movieElapsed = 0;
int32_t g_movieFrame = 0;
int32_t g_movieFrameCount = 0;

namespace {

constexpr uint32_t CMD_THEORA_PLAY = 73;
constexpr uint32_t CMD_THEORA_STOP = 74;
constexpr uint32_t CMD_THEORA_QUERY = 75;
constexpr uint32_t CMD_ARGS_ONLY_76 = 76;
constexpr uint32_t QUERY_TARGET = 5;
// The largest frame buffer made (a 8192 x 8192 picture).
constexpr int64_t kFrameBufferMax = int64_t{8192} * 8192 * 4;

// The movie file as loaded; g_movieFileData points into it.
std::unique_ptr<uint8_t[]> g_movieFile;

uint32_t ArgOperator(uint32_t id) { return g_boundArgs.op[ArgPosition(id)]; }
int64_t ArgNumber(uint32_t id) { return g_boundArgs.value[ArgPosition(id)]; }

int32_t ToI32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

void UnloadMovieLibrary() {
  g_ogv = OgvLibApi{};
  g_ogvModule.Unload();
}

int32_t BindOgvLib() {
  UnloadMovieLibrary();
  if (!LoadPlatformModule(g_programFolder, "OgvLib.dll", g_ogvModule, nullptr)) return 0;
  OgvLibApi api{};
  void** slots = reinterpret_cast<void**>(&api);
  for (uint32_t i = 0; i < OGVLIB_ENTRY_COUNT; ++i) {
    slots[i] = FindModuleEntry(g_ogvModule, g_ogvEntryNames[i]);
    // A library without every entry is not used at all.
    if (!slots[i]) {
      UnloadMovieLibrary();
      return 0;
    }
  }
  g_ogv = api;
  return 1;
}

int32_t AllocMovieFrame(int32_t w, int32_t h) {
  free(g_movieRows);
  g_movieRows = nullptr;
  g_movieWidth = w;
  g_movieHeight = h;
  if (h < 1) return 0;
  const int64_t bytes = int64_t{w} * 4 * h;
  uint8_t* buffer = nullptr;
  if (w >= 1 && bytes <= kFrameBufferMax) {
    buffer = static_cast<uint8_t*>(realloc(g_movieFrameBuffer, static_cast<size_t>(bytes)));
  }
  uint8_t** rows = buffer ? static_cast<uint8_t**>(malloc(sizeof(uint8_t*) * static_cast<size_t>(h))) : nullptr;
  if (!buffer || !rows) {
    // Without a buffer the library finds no rows and delivers no frames.
    free(rows);
    free(buffer ? buffer : g_movieFrameBuffer);
    g_movieFrameBuffer = nullptr;
    ShowErrorBox("", media_text::kMovieFrameAllocFailed, w, h);
    return -1;
  }
  g_movieFrameBuffer = buffer;
  for (int32_t y = 0; y < h; ++y) rows[y] = buffer + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
  g_movieRows = rows;
  return 0;
}

int32_t MovieMemRead(const uint8_t* data, uint8_t* dst, int32_t offset, int32_t length) {
  if (!data || data != g_movieFileData || !dst || offset < 0 || length <= 0) return 0;
  const int64_t end = std::min<int64_t>(int64_t{offset} + length, g_movieFileSize);
  if (end <= offset) return 0;
  memcpy(dst, data + offset, static_cast<size_t>(end - offset));
  return static_cast<int32_t>(end - offset);
}

int32_t MovieMemSize() { return g_movieFileSize; }

uint8_t* GetMovieRow(void*, int32_t y) {
  if (!g_movieRows || y < 0 || y >= g_movieHeight) return nullptr;
  return g_movieRows[y];
}

void ResizeMovieFrame(void*, int32_t w, int32_t h) {
  if (w == g_movieWidth && h == g_movieHeight) return;
  AllocMovieFrame(w, h);
}

int32_t LoadLayerMovie(const char* path) {
  if (!BindOgvLib()) {
    ShowErrorBox("", "%s", media_text::kMovieLibraryFailed);
    return -1;
  }
  AllocMovieFrame(1, 1);
  FileLocation loc;
  if (LoadFileData(loc, path, 0, 1) != 0 || !loc.data) {
    LogMovieOpenFailure(path, AV_OPEN_UNREADABLE);
    return -1;
  }
  g_movieFile = std::move(loc.data);
  g_movieFileData = g_movieFile.get();
  g_movieFileSize = static_cast<int32_t>(std::min<uint32_t>(loc.size, INT32_MAX));
  g_movieVideo = g_ogv.m_create();
  g_ogv.m_setvrevers(g_movieVideo, 1);
  const int32_t loaded = g_ogv.m_load(g_movieVideo, g_movieFileData, MovieMemRead, MovieMemSize, g_movieFrameBuffer,
                                      GetMovieRow, ResizeMovieFrame, nullptr);
  // A movie that does not open counts no frames and ends at the next frame
  // step, as its library leaves it; no error number covers it, so the
  // debug log says which file and why, and the game goes on.
  if (loaded != 1) {
    LogMovieOpenFailure(path, loaded < 0 && loaded > -AV_OPEN_ERROR_COUNT ? static_cast<AvOpenError>(-loaded)
                                                                          : AV_OPEN_NO_MEMORY);
  }
  g_movieAudio = g_ogv.w_create();
  g_ogv.w_load(g_movieAudio, g_movieFileData, MovieMemRead, MovieMemSize);
  g_movieFrameCount = g_ogv.m_totalframe(g_movieVideo);
  return 0;
}

int32_t DecodeMovieFrame(TreeNode* layer) {
  if (!g_ogv.m_decodeframe || !g_movieVideo) return 0;
  if (g_ogv.m_decodeframe(g_movieVideo, g_movieFrame) != 1) {
    // The frame buffer is gone (its allocation failed): the movie ends at
    // the next step.
    if (!g_movieRows) g_movieFrameCount = 0;
    return 0;
  }
  // The layer's record is read at every copy: command 1 may have given it
  // another size. Only the part both have is copied, each at its own rows.
  LayerRecord* rec = layer ? static_cast<LayerRecord*>(layer->data) : nullptr;
  if (!rec || !rec->pixels || rec->decodeBusy || !g_movieFrameBuffer) return 0;
  const int32_t w = std::min(rec->width, g_movieWidth);
  const int32_t h = std::min(rec->height, g_movieHeight);
  if (w <= 0 || h <= 0) return 0;
  for (int32_t y = 0; y < h; ++y) {
    memcpy(rec->pixels + static_cast<size_t>(y) * rec->width * 4,
           g_movieFrameBuffer + static_cast<size_t>(y) * g_movieWidth * 4, static_cast<size_t>(w) * 4);
  }
  MarkLayerDirty(layer);
  return 0;
}

int32_t StopLayerMovie() {
  // Only the handles held are freed: before the first movie the entries are
  // not bound, and after one the library is unloaded.
  if (g_movieVideo && g_ogv.m_free) g_ogv.m_free(g_movieVideo);
  g_movieVideo = nullptr;
  // The audio handle closes its stream (waiting for a running fill) before
  // the movie bytes go.
  if (g_movieAudio && g_ogv.w_free) g_ogv.w_free(g_movieAudio);
  g_movieAudio = nullptr;
  free(g_movieFrameBuffer);
  g_movieFrameBuffer = nullptr;
  free(g_movieRows);
  g_movieRows = nullptr;
  g_movieWidth = g_movieHeight = 0;
  g_movieFile.reset();
  g_movieFileData = nullptr;
  g_movieFileSize = 0;
  UnloadMovieLibrary();
  return 0;
}

int32_t CmdTheoraPlay() {
  if (BindCommandArgs(CMD_THEORA_PLAY) != 0) return -1;
  TreeNode* node = nullptr;
  if (ArgGiven(0)) {
    char path[OBJECT_PATH_MAX];
    if (FindArgLayer(0, 1, path, &node) < 0) return -1;
    if (!node) {
      // 101250's own text speaks of a layer to share.
      ReportScriptErrorTextF(101250, 1, layer_text::kNoLayerText, CommandName(CMD_THEORA_PLAY), path);
      return -1;
    }
  }
  if (ArgGiven(4)) g_videoRect.width = ToI32(ApplyArgOperator(ArgOperator(4), g_videoRect.width, ArgNumber(4)));
  if (ArgGiven(5)) g_videoRect.height = ToI32(ApplyArgOperator(ArgOperator(5), g_videoRect.height, ArgNumber(5)));
  if (!ArgGiven(2)) return 0;
  char name[ENGINE_PATH_MAX * 2];
  snprintf(name, sizeof name, "%s", ArgText(2));
  NormaliseVideoName(name);
  if (!ArgGiven(4)) g_videoRect.width = g_windows[0] ? g_windows[0]->width : 0;
  if (!ArgGiven(5)) g_videoRect.height = g_windows[0] ? g_windows[0]->height : 0;
  {
    // Only a file on disk plays.
    PlatformFile file;
    if (!OpenEngineFileRead(name, file)) return 0;
  }
  // A movie that plays is stopped first: loading the library again would
  // unload it under the movie's handles and its sound.
  if (g_moviePlaying || g_movieVideo || g_movieAudio) {
    StopLayerMovie();
    g_movieLayer = nullptr;
    g_moviePlaying = 0;
  }
  if (LoadLayerMovie(name) != 0) return 0;
  g_movieLayer = node;
  g_movieFrame = 0;
  g_movieStartTime = timeGetTime();
  DecodeMovieFrame(node);
  g_moviePlaying = 1;
  return 0;
}

int32_t CmdTheoraStop() {
  if (BindCommandArgs(CMD_THEORA_STOP) != 0) return -1;
  StopLayerMovie();
  g_movieLayer = nullptr;
  g_moviePlaying = 0;
  return 0;
}

int32_t CmdTheoraQuery() {
  if (BindCommandArgs(CMD_THEORA_QUERY) != 0) return -1;
  const uint32_t target = ArgPosition(QUERY_TARGET);
  if (!target) return 0;
  const uint32_t var = g_boundArgs.targetVar[target];
  const int64_t element = g_boundArgs.targetElement[target];
  for (uint32_t id = 0; id <= 4; ++id) {
    if (!ArgGiven(id)) continue;
    int64_t value = 0;
    switch (id) {
      case 0: value = g_videoPlaying; break;
      case 1:
        // Without a movie the library is not loaded: 0.
        value = g_movieAudio && g_ogv.w_nowsample ? g_ogv.w_nowsample(g_movieAudio) : 0;
        break;
      case 2: value = g_videoRect.height; break;
      case 3: value = g_videoVolume; break;
      default: {
        char path[ENGINE_PATH_MAX * 2];
        VideoQueryPath(ArgText(4), path, sizeof path);
        value = SniffMpegKind(path);
        break;
      }
    }
    SetVarElementNumber(var, element, value);
    return 0;
  }
  return 0;
}

int32_t CmdArgsOnly76() { return BindCommandArgs(CMD_ARGS_ONLY_76) != 0 ? -1 : 0; }
