// The decoder thread's hand-off: one request at a time under the decode
// lock, three manual-reset events (request, taken, done), and an answer for
// every request whatever its result, so no requester waits for a thread
// that no longer serves it.
#include <cstring>
#include <thread>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/oom.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "platform/sync.h"

namespace {

// The one pending request.
struct ImageDecodeRequest {
  char path[FILE_NAME_MAX];
  FileLocation* file;
  LayerRecord* layer;
  int32_t type;
};

ImageDecodeRequest g_decodeRequest;
int32_t g_decodeResult = 0;
// Request: set by the requester, reset by the thread once answered. Taken:
// set by the thread when it takes the request. Done: set while no decode
// runs (created set).
PlatformEvent g_decodeRequestEvent;
PlatformEvent g_decodeTakenEvent;
PlatformEvent g_decodeDoneEvent;
std::thread g_decoderThread;
std::atomic<bool> g_decoderRunning{false};
std::atomic<bool> g_decoderStop{false};

constexpr ImageDecoderFn kRealDecoders[IMAGE_DECODER_TYPES] = {
    nullptr,     // 0: no type
    DecodeBmp,   // 1
    DecodePng,   // 2
    DecodeJpeg,  // 3
    DecodeGif,   // 4
    nullptr,     // 5: sound
    nullptr,     // 6: sound
    RejectPsd,   // 7
    DecodeKim,   // 8
    LoadEmoteModel,  // 9: E-mote model
    DecodeWebp,  // 10
};

// Waits for a hand-off event, giving up once the thread has ended, and
// with `quitToo` once the program is ending. Only a requester that has not
// handed its request over may leave on the quit flag: a handed request
// names the requester's file and record, which the decoder uses until it
// answers (and a decoder stops early on the quit flag itself).
bool WaitForDecoder(PlatformEvent& e, bool quitToo) {
  for (;;) {
    if (WaitEvent(e, quitToo ? 10 : 100) == WAIT_RESULT_SIGNALED) return true;
    if (!g_decoderRunning.load()) return false;
    if (quitToo && g_quit.load() != 0) return false;
  }
}

// Set (auto-reset) whenever a turn gives the decode lock back.
PlatformEvent g_decodeTurnFree;

// The decode lock for one request. A requester behind another's decode
// waits for the turn to be given back, looking at the quit flag every
// 20 ms, so that it gives up once the program is ending instead of waiting
// for that decode.
struct DecodeTurn {
  bool taken = false;   // the request may go ahead
  bool locked = false;  // this turn holds the lock
  DecodeTurn() {
    if (!g_locksReady.load()) {
      taken = true;  // early start-up and late shutdown take no locks
      return;
    }
    while (!g_lockDecode.try_lock()) {
      if (g_quit.load() != 0) return;
      WaitEvent(g_decodeTurnFree, 20);
    }
    taken = locked = true;
  }
  ~DecodeTurn() {
    if (!locked) return;
    g_lockDecode.unlock();
    SetEvent(g_decodeTurnFree);
  }
  DecodeTurn(const DecodeTurn&) = delete;
  DecodeTurn& operator=(const DecodeTurn&) = delete;
};

// Results after which the program is ending: the thread answers and ends.
bool IsFatalDecode(int32_t type, int32_t result) {
  return result == 101 || result == 102 || (type == FILE_TYPE_PSD && result != 0);
}

void RunImageDecoderThread() {
  for (;;) {
    g_decoderIdle.store(1);
    WaitEvent(g_decodeRequestEvent, WAIT_FOREVER);
    g_decoderIdle.store(0);
    ResetEvent(g_decodeDoneEvent);
    if (g_quit.load() || g_decoderStop.load()) break;
    ImageDecodeRequest& r = g_decodeRequest;
    const ImageDecoderFn decoder =
        r.type >= 0 && r.type < IMAGE_DECODER_TYPES ? g_imageDecoders[r.type] : nullptr;
    // Taken is set here for every request, also one no decoder takes.
    SetEvent(g_decodeTakenEvent);
    int32_t result = -1;
    // A decoder that throws (an allocation failure) is reported with the
    // file's name and answered as failed.
    if (decoder && !RunContained(
                       [&] {
                         result = decoder(*r.file, r.layer, r.path);
                         FillTransparentPixels(r.layer);
                       },
                       r.path))
      result = -1;
    r.file->data.reset();
    if (result == 101) ReportError(100200, 1);
    if (result == 102) ReportScriptErrorF(100091, 1, r.path);
    if (result == DECODE_DAMAGED) ReportDamagedImage(r.path);
    const bool fatal = IsFatalDecode(r.type, result);
    g_decodeResult = result;
    r.layer->decodeBusy = 0;
    ResetEvent(g_decodeRequestEvent);
    if (fatal) break;
    SetEvent(g_decodeDoneEvent);
  }
  // Ended: requests fail at once from now on. Running is cleared before
  // done is set, so a requester woken by done sees it.
  g_decoderRunning.store(false);
  g_decoderIdle.store(1);
  SetEvent(g_decodeTakenEvent);
  SetEvent(g_decodeDoneEvent);
}

}  // namespace

ImageDecoderFn g_imageDecoders[IMAGE_DECODER_TYPES] = {
    kRealDecoders[0], kRealDecoders[1], kRealDecoders[2], kRealDecoders[3], kRealDecoders[4],  kRealDecoders[5],
    kRealDecoders[6], kRealDecoders[7], kRealDecoders[8], kRealDecoders[9], kRealDecoders[10],
};
std::atomic<uint32_t> g_decoderIdle{1};

void ResetImageDecoders() { memcpy(g_imageDecoders, kRealDecoders, sizeof g_imageDecoders); }

void StartDecoderThread() {
  if (g_decoderThread.joinable()) return;
  InitEvent(g_decodeRequestEvent, true, false);
  InitEvent(g_decodeTakenEvent, true, false);
  InitEvent(g_decodeDoneEvent, true, true);
  g_decoderStop.store(false);
  g_decoderRunning.store(true);
  g_decoderThread = std::thread(RunImageDecoderThread);
}

void StopDecoderThread() {
  if (!g_decoderThread.joinable()) return;
  g_decoderStop.store(true);
  SetEvent(g_decodeRequestEvent);
  g_decoderThread.join();
}

bool DecoderThreadRunning() { return g_decoderRunning.load(); }

int32_t RequestImageDecode(const char* path, FileLocation* file, LayerRecord* layer, int32_t type) {
  if (!file || !layer) return -1;
  DecodeTurn turn;
  if (!turn.taken || !g_decoderRunning.load()) return -1;
  layer->decodeBusy = 1;
  // A request the thread leaves unserved (it ended meanwhile) stays a
  // failure and the record is not busy any more.
  int32_t result = -1;
  if (WaitForDecoder(g_decodeDoneEvent, true)) {
    ImageDecodeRequest& r = g_decodeRequest;
    const size_t length = path ? strnlen(path, sizeof r.path - 1) : 0;
    if (length) memcpy(r.path, path, length);
    r.path[length] = 0;
    r.file = file;
    r.layer = layer;
    r.type = type;
    g_decodeResult = -1;
    SetEvent(g_decodeRequestEvent);
    if (WaitForDecoder(g_decodeTakenEvent, false)) {
      ResetEvent(g_decodeTakenEvent);
      if (WaitForDecoder(g_decodeDoneEvent, false)) result = g_decodeResult;
    }
  }
  layer->decodeBusy = 0;
  return result;
}
