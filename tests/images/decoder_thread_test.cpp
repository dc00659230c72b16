// The decoder thread's hand-off: every request is answered with its
// decoder's result and the next one is served; a type without a decoder is
// a failure, not a wait; after a fatal result the thread ends and later
// requests fail at once; one requester at a time.
#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "core/enginecalls.h"
#include "core/fileaccess.h"
#include "image_test_support.h"
#include "support/test_platform.h"

namespace {

// Makes a 2 x 1 image: one opaque pixel and one transparent one whose
// colour bytes the fill must replace.
int32_t FakeDecodeOk(const FileLocation& file, LayerRecord* layer, const char*) {
  if (!file.data) return -5;
  uint8_t* p = AllocImagePixels(layer, 2, 1, "fake");
  if (!p) return -1;
  const uint32_t pixels[2] = {0xFF112233u, 0x00ABCDEFu};
  memcpy(p, pixels, sizeof pixels);
  return 0;
}

template <int32_t R>
int32_t FakeDecodeFails(const FileLocation&, LayerRecord*, const char*) {
  return R;
}

std::atomic<int32_t> s_blockingStarted{0};
std::atomic<int32_t> s_blockingRelease{0};
std::atomic<uint32_t> s_idleSeenWhileDecoding{9};
int32_t FakeDecodeBlocks(const FileLocation& file, LayerRecord* layer, const char* path) {
  s_idleSeenWhileDecoding.store(g_decoderIdle.load());
  s_blockingStarted.store(1);
  while (!s_blockingRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return FakeDecodeOk(file, layer, path);
}

int32_t Request(LayerRecord* layer, FileLocation* loc, int32_t type) {
  return WithinLimit([&] { return RequestImageDecode("pic.bmp", loc, layer, type); });
}

void ExpectServedOk(LayerRecord* layer) {
  FileLocation loc;
  LoadBytes(loc, "xx");
  g_imageDecoders[FILE_TYPE_BMP] = FakeDecodeOk;
  ASSERT_EQ(Request(layer, &loc, FILE_TYPE_BMP), 0);
  EXPECT_EQ(loc.data, nullptr) << "the bytes are released by the decoder thread";
  EXPECT_EQ(layer->decodeBusy, 0);
  ASSERT_EQ(layer->width, 2);
  ASSERT_EQ(layer->height, 1);
  uint32_t p[2];
  memcpy(p, layer->pixels, sizeof p);
  EXPECT_EQ(p[0], 0xFF112233u);
  EXPECT_EQ(p[1], LAYER_TRANSPARENT_FILL);
}

}  // namespace

TEST(DecoderThread, ServesARequestAndFillsTransparentPixels) {
  FakePlatform fake;
  DecoderThreadScope thread;
  ScratchLayer layer;
  ExpectServedOk(layer.rec);
  EXPECT_EQ(layer.rec->logicalWidth, 2);
  EXPECT_TRUE(DecoderThreadRunning());
}

namespace {

int32_t FakeDecodeThrows(const FileLocation&, LayerRecord*, const char*) { throw std::bad_alloc(); }

}  // namespace

// A decoder that runs out of memory by an exception is answered as failed
// and reported as out of memory with the file's name; the thread serves on.
TEST(DecoderThread, ADecoderThatThrowsIsAnsweredAndReported) {
  FakePlatform fake;
  DecoderThreadScope thread;
  ScratchLayer layer;
  g_imageDecoders[FILE_TYPE_BMP] = FakeDecodeThrows;
  FileLocation loc;
  LoadBytes(loc, "xx");
  EXPECT_EQ(Request(layer.rec, &loc, FILE_TYPE_BMP), -1);
  EXPECT_EQ(layer.rec->decodeBusy, 0);
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 104030u);
  EXPECT_EQ(fake.errors[0].fatal, 1);
  EXPECT_NE(fake.errors[0].message.find("[pic.bmp]"), std::string::npos) << fake.errors[0].message;
  EXPECT_TRUE(DecoderThreadRunning());
  g_quit.store(0);
  ExpectServedOk(layer.rec);
  ResetImageDecoders();
}

TEST(DecoderThread, EveryFailureIsAnsweredAndTheNextRequestServed) {
  struct Case {
    int32_t type;
    ImageDecoderFn decoder;  // put in the type's slot; null: leave the table
    int32_t result;
    uint32_t error;  // reported by the thread, not fatal; 0: none
  } cases[] = {
      {FILE_TYPE_BMP, FakeDecodeFails<-1>, -1, 0},
      {FILE_TYPE_BMP, FakeDecodeFails<-2>, -2, 0},
      {FILE_TYPE_JPG, FakeDecodeFails<-3>, -3, 0},
      {FILE_TYPE_JPG, FakeDecodeFails<1>, 1, 0},
      {FILE_TYPE_PNG, FakeDecodeFails<4>, 4, 0},
      // A file the decoder could not read: the thread names it.
      {FILE_TYPE_PNG, FakeDecodeFails<DECODE_DAMAGED>, DECODE_DAMAGED, 100200},
      // The real GIF decoder: bytes that are no GIF end at an unknown
      // block before any image.
      {FILE_TYPE_GIF, nullptr, DECODE_DAMAGED, 100200},
      // The real kim decoder: too short for its header, refused with its
      // box.
      {FILE_TYPE_KIM, nullptr, -1, 0},
      // Types no decoder takes: a pack entry's type byte or a registered
      // file's type 0 can bring any of them.
      {FILE_TYPE_NONE, nullptr, -1, 0},
      {FILE_TYPE_WAV, nullptr, -1, 0},
      {FILE_TYPE_OGG, nullptr, -1, 0},
      {11, nullptr, -1, 0},
      {255, nullptr, -1, 0},
      {-1, nullptr, -1, 0},
  };
  FakePlatform fake;
  DecoderThreadScope thread;
  ScratchLayer layer;
  layer.Fill(3, 2, 0xFF445566u);
  for (const Case& c : cases) {
    SCOPED_TRACE(Numbered("type ", c.type) + Numbered(" result ", c.result));
    fake.errors.clear();
    ResetImageDecoders();
    if (c.decoder) g_imageDecoders[c.type] = c.decoder;
    FileLocation loc;
    LoadBytes(loc, "bytes");
    const uint8_t* before = layer.rec->pixels;
    EXPECT_EQ(Request(layer.rec, &loc, c.type), c.result);
    EXPECT_EQ(loc.data, nullptr);
    EXPECT_EQ(layer.rec->decodeBusy, 0);
    EXPECT_EQ(layer.rec->pixels, before);
    EXPECT_EQ(layer.rec->width, 3);
    EXPECT_EQ(layer.rec->height, 2);
    EXPECT_TRUE(DecoderThreadRunning());
    if (c.error) {
      ASSERT_EQ(fake.errors.size(), 1u);
      EXPECT_EQ(fake.errors[0].number, c.error);
      EXPECT_EQ(fake.errors[0].fatal, 0);
      EXPECT_NE(fake.errors[0].message.find("[pic.bmp]"), std::string::npos) << fake.errors[0].message;
    } else {
      EXPECT_EQ(fake.errors.size(), 0u);
    }
  }
  EXPECT_EQ(g_quit.load(), 0);
  ScratchLayer next;
  ExpectServedOk(next.rec);
}

TEST(DecoderThread, FatalResultsEndTheThreadAndLaterRequestsFailAtOnce) {
  struct Case {
    const char* name;
    int32_t type;
    ImageDecoderFn decoder;  // null: the real decoder of the type
    int32_t result;
    uint32_t error;
  } cases[] = {
      {"PSD", FILE_TYPE_PSD, nullptr, -1, 100220},
      {"result 101", FILE_TYPE_BMP, FakeDecodeFails<101>, 101, 100200},
      {"result 102", FILE_TYPE_JPG, FakeDecodeFails<102>, 102, 100091},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    ScratchLayer layer;
    {
      DecoderThreadScope thread;
      if (c.decoder) g_imageDecoders[c.type] = c.decoder;
      FileLocation loc;
      LoadBytes(loc, "8BPS");
      EXPECT_EQ(Request(layer.rec, &loc, c.type), c.result);
      EXPECT_EQ(loc.data, nullptr);
      ASSERT_EQ(fake.errors.size(), 1u);
      EXPECT_EQ(fake.errors[0].number, c.error);
      EXPECT_EQ(fake.errors[0].fatal, 1);
      EXPECT_FALSE(DecoderThreadRunning());
      EXPECT_EQ(g_decoderIdle.load(), 1u) << "an ended decoder counts as idle";

      // The next request is not served and does not wait (Request's limit
      // ends the program on a request left waiting).
      ResetImageDecoders();
      FileLocation later;
      LoadBytes(later, "xx");
      g_imageDecoders[FILE_TYPE_BMP] = FakeDecodeOk;
      EXPECT_EQ(Request(layer.rec, &later, FILE_TYPE_BMP), -1);
      EXPECT_NE(later.data, nullptr) << "an unserved request leaves its bytes to the caller";
      EXPECT_EQ(layer.rec->decodeBusy, 0);
    }  // shutdown joins the ended thread
  }
}

TEST(DecoderThread, TheQuitFlagEndsTheThreadOnItsNextRequest) {
  FakePlatform fake;
  DecoderThreadScope thread;
  ScratchLayer layer;
  g_imageDecoders[FILE_TYPE_BMP] = FakeDecodeOk;
  g_quit.store(1);
  FileLocation loc;
  LoadBytes(loc, "xx");
  EXPECT_EQ(Request(layer.rec, &loc, FILE_TYPE_BMP), -1);
  EXPECT_EQ(layer.rec->pixels, nullptr) << "no decoder ran";
  EXPECT_FALSE(DecoderThreadRunning());
  g_quit.store(0);
}

TEST(DecoderThread, OneRequesterAtATimeWhileADecodeRuns) {
  FakePlatform fake;
  DecoderThreadScope thread;
  s_blockingStarted.store(0);
  s_blockingRelease.store(0);
  g_imageDecoders[FILE_TYPE_BMP] = FakeDecodeBlocks;
  g_imageDecoders[FILE_TYPE_PNG] = FakeDecodeOk;
  ScratchLayer first, second;
  std::atomic<int32_t> secondDone{0};
  auto a = std::async(std::launch::async, [&] {
    FileLocation loc;
    LoadBytes(loc, "xx");
    return RequestImageDecode("a.bmp", &loc, first.rec, FILE_TYPE_BMP);
  });
  while (!s_blockingStarted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(s_idleSeenWhileDecoding.load(), 0u);
  auto b = std::async(std::launch::async, [&] {
    FileLocation loc;
    LoadBytes(loc, "xx");
    int32_t r = RequestImageDecode("b.png", &loc, second.rec, FILE_TYPE_PNG);
    secondDone.store(1);
    return r;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(secondDone.load(), 0) << "the second requester waits for the first decode";
  s_blockingRelease.store(1);
  EXPECT_EQ(WithinLimit([&] { return a.get(); }), 0);
  EXPECT_EQ(WithinLimit([&] { return b.get(); }), 0);
  EXPECT_EQ(first.rec->width, 2);
  EXPECT_EQ(second.rec->width, 2);
}

// A requester waiting behind another requester's decode gives up once the
// program is ending, without handing anything over; the running decode is
// still answered to its own requester.
TEST(DecoderThread, ARequesterBehindARunningDecodeLeavesOnTheQuitFlag) {
  FakePlatform fake;
  DecoderThreadScope thread;
  s_blockingStarted.store(0);
  s_blockingRelease.store(0);
  g_imageDecoders[FILE_TYPE_BMP] = FakeDecodeBlocks;
  g_imageDecoders[FILE_TYPE_PNG] = FakeDecodeOk;
  ScratchLayer first, second;
  auto a = std::async(std::launch::async, [&] {
    FileLocation loc;
    LoadBytes(loc, "xx");
    return RequestImageDecode("a.bmp", &loc, first.rec, FILE_TYPE_BMP);
  });
  while (!s_blockingStarted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  FileLocation behind;
  LoadBytes(behind, "xx");
  std::atomic<int32_t> waiting{0};
  auto b = std::async(std::launch::async, [&] {
    waiting.store(1);
    return RequestImageDecode("b.png", &behind, second.rec, FILE_TYPE_PNG);
  });
  while (!waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_quit.store(1);
  EXPECT_EQ(WithinLimit([&] { return b.get(); }), -1);
  EXPECT_NE(behind.data, nullptr) << "nothing was handed over";
  EXPECT_EQ(second.rec->pixels, nullptr);
  EXPECT_EQ(second.rec->decodeBusy, 0);
  s_blockingRelease.store(1);
  EXPECT_EQ(WithinLimit([&] { return a.get(); }), 0);
  EXPECT_EQ(first.rec->width, 2);
  g_quit.store(0);
}

TEST(DecoderThread, ManyRequestersAreEachServed) {
  FakePlatform fake;
  DecoderThreadScope thread;
  g_imageDecoders[FILE_TYPE_BMP] = FakeDecodeOk;
  g_imageDecoders[FILE_TYPE_GIF] = nullptr;
  std::atomic<int32_t> failures{0};
  auto requester = [&](int32_t seed) {
    for (int32_t i = 0; i < 40; ++i) {
      ScratchLayer layer;
      FileLocation loc;
      LoadBytes(loc, "xx");
      // Every third request has no decoder: answered as a failure.
      const int32_t type = (i + seed) % 3 == 0 ? FILE_TYPE_GIF : FILE_TYPE_BMP;
      const int32_t want = type == FILE_TYPE_GIF ? -1 : 0;
      if (RequestImageDecode("many.bmp", &loc, layer.rec, type) != want || loc.data) failures.fetch_add(1);
    }
  };
  WithinLimit([&] {
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 4; ++t) threads.emplace_back(requester, t);
    for (auto& t : threads) t.join();
    return 0;
  });
  EXPECT_EQ(failures.load(), 0);
}

TEST(DecoderThread, StopReturnsWithoutAThreadAndRequestsAfterItFail) {
  StopDecoderThread();  // never started: returns at once
  FakePlatform fake;
  ScratchLayer layer;
  {
    DecoderThreadScope thread;
    ExpectServedOk(layer.rec);
  }
  EXPECT_FALSE(DecoderThreadRunning());
  FileLocation loc;
  LoadBytes(loc, "xx");
  EXPECT_EQ(Request(layer.rec, &loc, FILE_TYPE_BMP), -1);
  EXPECT_EQ(layer.rec->decodeBusy, 0);
}

TEST(DecoderThread, TheEngineCallsReachTheRealHandOff) {
  ResetEngineCalls();
  EXPECT_EQ(g_engineCalls.requestImageDecode, &RequestImageDecode);
  EXPECT_EQ(g_engineCalls.startDecoderThread, &StartDecoderThread);
  EXPECT_EQ(g_engineCalls.stopDecoderThread, &StopDecoderThread);
}

TEST(TransparentFill, EveryAlphaZeroPixelAndNoOther) {
  ScratchLayer layer;
  // 37 pixels: the vector body and its tail.
  layer.Fill(37, 1, 0);
  const uint32_t in[] = {0x00FFFFFFu, 0x00000000u, 0x01000000u, 0xFF000000u, 0x80ABCDEFu, 0x00808080u, 0x7F010203u};
  for (int32_t i = 0; i < 37; ++i) memcpy(layer.rec->pixels + i * 4, &in[i % 7], 4);
  FillTransparentPixels(layer.rec);
  for (int32_t i = 0; i < 37; ++i) {
    const uint32_t want = (in[i % 7] >> 24) == 0 ? LAYER_TRANSPARENT_FILL : in[i % 7];
    EXPECT_EQ(layer.At(i, 0), want) << i;
  }
}
